import { describe, expect, it } from 'vitest';
import { MAX_REMINDERS, parseReminders, parseSchedule, startText, toggleReminder, type Programme } from './schedule';

const T = 1_800_000_000; // 2027-01-15T08:00:00Z

function entry(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 3,
    type: 'playlist',
    name: 'Dhamma Talk',
    title: 'Dhamma Talk',
    description: '',
    start_timestamp: T,
    start: '2027-01-15T13:30:00+05:30',
    end_timestamp: T + 3600,
    end: '2027-01-15T14:30:00+05:30',
    is_now: false,
    ...over,
  };
}

describe('parseSchedule', () => {
  it.each([
    ['null', null],
    ['an object', { rows: [] }],
    ['a text', '[]'],
    ['a number', 5],
  ])('answers null for %s (the list hides)', (_what, doc) => {
    expect(parseSchedule(doc)).toBeNull();
  });

  it.each([
    ['no title nor name', entry({ title: undefined, name: undefined })],
    ['a title of another type', entry({ title: 42, name: 42 })],
    ['a blank title', entry({ title: '  ', name: '' })],
    ['no start at all', entry({ start_timestamp: undefined, start: undefined })],
    ['an unreadable start', entry({ start_timestamp: 'soon', start: 'tomorrow-ish' })],
    ['an end before its start', entry({ end_timestamp: T - 1, end: undefined })],
    ['an end equal to its start', entry({ end_timestamp: T, end: undefined })],
  ])('skips an entry with %s', (_what, bad) => {
    const list = parseSchedule([bad, entry({ id: 9 })]);
    expect(list?.map((p) => p.key)).toEqual([`9@${T}`]);
  });

  it('skips entries that are not objects and keeps the good ones soonest first', () => {
    const list = parseSchedule([
      null,
      'x',
      3,
      [],
      entry({ id: 2, start_timestamp: T + 7200, end_timestamp: T + 9000 }),
      entry({ id: 1, is_now: true }),
    ]);
    expect(list).toEqual<Programme[]>([
      { key: `1@${T}`, title: 'Dhamma Talk', start: T, end: T + 3600, isNow: true },
      { key: `2@${T + 7200}`, title: 'Dhamma Talk', start: T + 7200, end: T + 9000, isNow: false },
    ]);
  });

  it('reads the ISO times (with their offset) when the timestamps are missing', () => {
    const [p] = parseSchedule([entry({ start_timestamp: undefined, end_timestamp: null })])!;
    expect(p.start).toBe(T);
    expect(p.end).toBe(T + 3600);
  });

  it('falls back to the name, keeps markup as text and strips control characters', () => {
    const [a, b] = parseSchedule([
      entry({ id: 1, title: undefined, name: 'Pirith' }),
      entry({ id: 2, start_timestamp: T + 1, title: '<img src=x onerror=alert(1)>\u0007Talk\n' }),
    ])!;
    expect(a.title).toBe('Pirith');
    expect(b.title).toBe('<img src=x onerror=alert(1)> Talk');
  });

  it('counts is_now only when it is true', () => {
    expect(parseSchedule([entry({ is_now: 'true' })])![0].isNow).toBe(false);
  });
});

describe('startText', () => {
  it.each([
    // now, start, zone, locale, text
    [T, T + 3600, 'UTC', 'en-GB', 'Today 9:00'],
    [T, T + 3600, 'Asia/Colombo', 'en-GB', 'Today 14:30'],
    [T, T + 3600, 'America/New_York', 'en-US', 'Today 4:00\u202fAM'],
    [T, T + 20 * 3600, 'UTC', 'en-GB', 'Tomorrow 4:00'],
    // 18:30 UTC is midnight in Colombo: already tomorrow there, still today in UTC
    [T, T + 10.5 * 3600, 'Asia/Colombo', 'en-GB', 'Tomorrow 0:00'],
    [T, T + 10.5 * 3600, 'UTC', 'en-GB', 'Today 18:30'],
    [T, T + 10.5 * 3600, 'UTC', 'en-US', 'Today 6:30 PM'],
    [T, T + 3 * 86400, 'UTC', 'en-GB', 'Mon 18 Jan 8:00'],
  ])('at %i, %i in %s (%s) reads %j', (now, start, zone, locale, text) => {
    expect(startText(start, now * 1000, locale, zone).replace(/\s/g, ' ')).toBe(text.replace(/\s/g, ' '));
  });
});

describe('reminders', () => {
  const programme = (key: string, start: number): Programme => ({ key, title: 'P ' + key, start, end: start + 3600, isNow: false });

  it('adds, takes away, and drops the ones that are over', () => {
    let list = toggleReminder([], programme('a', T + 600), true, T * 1000);
    list = toggleReminder(list, programme('b', T + 60), true, T * 1000);
    expect(list.map((r) => r.key)).toEqual(['b', 'a']);
    list = toggleReminder(list, programme('b', T + 60), false, T * 1000);
    expect(list.map((r) => r.key)).toEqual(['a']);
    // An hour and a half later "a" is over; a new bell drops it.
    list = toggleReminder(list, programme('c', T + 9000), true, (T + 5400) * 1000);
    expect(list.map((r) => r.key)).toEqual(['c']);
  });

  it('keeps the soonest fifty', () => {
    let list = Array.from({ length: MAX_REMINDERS }, (_, i) => ({
      key: `k${i}`,
      title: 't',
      start: T + 3600 * (i + 2),
      end: T + 3600 * (i + 3),
    }));
    list = toggleReminder(list, programme('first', T + 60), true, T * 1000);
    expect(list).toHaveLength(MAX_REMINDERS);
    expect(list[0].key).toBe('first');
    expect(list.some((r) => r.key === `k${MAX_REMINDERS - 1}`)).toBe(false);
  });

  it('reads what it writes and nothing broken', () => {
    const good = { key: 'k', title: 'T', start: T, end: T + 1 };
    expect(parseReminders(JSON.stringify([good, null, { key: 'x' }, { ...good, start: 'now' }]))).toEqual([good]);
    for (const bad of [null, undefined, 5, '', 'not json', '{}']) expect(parseReminders(bad)).toEqual([]);
  });
});
