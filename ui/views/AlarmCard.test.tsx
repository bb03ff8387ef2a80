import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import type { ElectronAPI } from '../core/bridge';
import { AlarmCard, DEFAULT_ALARM, awakeNote, nextRing, parseAlarm, type Alarm } from './AlarmCard';

const zone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'Europe/London';
});
afterAll(() => {
  process.env.TZ = zone;
});
afterEach(cleanup);

// Friday 15 January 2027, 22:00 in London (GMT).
const FRI_22 = new Date(2027, 0, 15, 22, 0).getTime();
const alarm = (over: Partial<Alarm> = {}): Alarm => ({ ...DEFAULT_ALARM, on: true, time: '06:30', ...over });

describe('parseAlarm', () => {
  it.each([
    [null, DEFAULT_ALARM],
    ['not json', DEFAULT_ALARM],
    ['[]', DEFAULT_ALARM],
    ['{"on":true,"time":"6:30","days":"all","volume":"loud"}', { ...DEFAULT_ALARM, on: true }],
    ['{"on":1,"time":"24:00","days":[1,1,9,-1,2.5,3],"volume":7}', { ...DEFAULT_ALARM, days: [1, 3], volume: 1 }],
    ['{"on":true,"time":"23:59","days":[],"volume":0}', { on: true, time: '23:59', days: [], volume: 0 }],
  ])('%j reads as %j', (text, expected) => {
    expect(parseAlarm(text)).toEqual(expected);
  });
});

describe('nextRing and the awake note', () => {
  it.each([
    ['every day: tomorrow morning', alarm(), new Date(2027, 0, 16, 6, 30)],
    ['weekdays only: Monday', alarm({ days: [1, 2, 3, 4, 5] }), new Date(2027, 0, 18, 6, 30)],
    ['later tonight', alarm({ time: '23:15' }), new Date(2027, 0, 15, 23, 15)],
    ['this very minute has passed: a week on', alarm({ time: '22:00', days: [5] }), new Date(2027, 0, 22, 22, 0)],
    ['off', alarm({ on: false }), null],
    ['no days', alarm({ days: [] }), null],
  ])('%s', (_what, a, at) => {
    expect(nextRing(a, FRI_22)).toEqual(at);
  });

  it.each([
    ['8.5 hours ahead', alarm(), 'The computer must be awake at 06:30 for the alarm to ring'],
    ['exactly 12 hours ahead', alarm({ time: '10:00' }), 'The computer must be awake at 10:00 for the alarm to ring'],
    ['12 hours and a minute ahead', alarm({ time: '10:01' }), null],
    ['on Monday only', alarm({ days: [1] }), null],
    ['off', alarm({ on: false }), null],
  ])('%s', (_what, a, note) => {
    expect(awakeNote(a, FRI_22)).toBe(note);
  });

  it('counts the hour the clocks go forward', () => {
    // On Sunday 28 March 2027 01:00 GMT becomes 02:00 BST: from 00:30 to 06:30 is five hours, not six.
    const before = new Date(2027, 2, 28, 0, 30).getTime();
    expect(nextRing(alarm(), before)!.getTime() - before).toBe(5 * 3600_000);
  });
});

function hostBridge(stored: string | null) {
  const store = new Map<string, string>();
  if (stored !== null) store.set('alarm', stored);
  const api: ElectronAPI = {
    getItem: vi.fn(async (key: string) => store.get(key) ?? null),
    setItem: vi.fn(async (key: string, value: unknown) => {
      store.set(key, String(value));
      return null;
    }),
  };
  return { api, store, saved: () => parseAlarm(store.get('alarm') ?? null) };
}

async function renderCard(stored: string | null, now = FRI_22) {
  const host = hostBridge(stored);
  const view = render(<AlarmCard bridge={host.api} now={() => now} />);
  await act(async () => {});
  const q = (sel: string) => view.container.querySelector(sel) as HTMLElement | null;
  return { ...view, ...host, q };
}

describe('AlarmCard', () => {
  it('is off at first; the switch stores it on and the note says the computer must be awake', async () => {
    const c = await renderCard(null);
    const sw = c.q('[role="switch"][aria-label="Wake-up alarm"]')!;
    expect(sw.getAttribute('aria-checked')).toBe('false');
    expect(c.q('.alarm-note')).toBeNull();
    await act(async () => {
      fireEvent.click(sw);
    });
    expect(sw.getAttribute('aria-checked')).toBe('true');
    expect(c.saved()).toEqual({ ...DEFAULT_ALARM, on: true });
    // 07:00 is nine hours after Friday 22:00.
    expect(c.q('.alarm-note')!.textContent).toBe('The computer must be awake at 07:00 for the alarm to ring');
  });

  it('stores a time only once it is a whole HH:MM', async () => {
    const c = await renderCard(JSON.stringify(alarm()));
    const time = c.q('input[aria-label="Alarm time"]') as HTMLInputElement;
    expect(time.value).toBe('06:30');
    for (const partial of ['0', '07', '07:', '07:4', '25:00', '7:45']) {
      await act(async () => {
        fireEvent.input(time, { target: { value: partial } });
      });
      expect(c.saved().time).toBe('06:30');
      expect(time.getAttribute('aria-invalid')).toBe('true');
    }
    await act(async () => {
      fireEvent.input(time, { target: { value: '07:45' } });
    });
    expect(c.saved().time).toBe('07:45');
    expect(time.getAttribute('aria-invalid')).toBe('false');
  });

  it('days switch one by one, and the volume is its own', async () => {
    const c = await renderCard(JSON.stringify(alarm()));
    const saturday = c.q('button[aria-label="Saturday"]')!;
    expect(saturday.getAttribute('aria-pressed')).toBe('true');
    await act(async () => {
      fireEvent.click(saturday);
    });
    expect(saturday.getAttribute('aria-pressed')).toBe('false');
    expect(c.saved().days).toEqual([0, 1, 2, 3, 4, 5]);
    // The next ring is Sunday now: more than 12 hours away.
    expect(c.q('.alarm-note')).toBeNull();
    await act(async () => {
      fireEvent.change(c.q('input[aria-label="Alarm volume"]')!, { target: { value: '35' } });
    });
    expect(c.saved().volume).toBe(0.35);
  });

  it('without the host store there is no card', async () => {
    const view = render(<AlarmCard bridge={{}} />);
    await act(async () => {});
    expect(view.container.innerHTML).toBe('');
  });
});
