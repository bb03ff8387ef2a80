// The station server's public schedule (GET /api/station/sunavella-fm/schedule?rows=N):
// programmes laid out around the current time, so that one is on now and the
// next starts within minutes. A test may ask for a programme that starts a
// given number of seconds from now, and for broken answers.

export const SCHEDULE_PATH = '/api/station/sunavella-fm/schedule';
export const SCHEDULE_MODES = ['ok', '503', 'notjson', 'malformed', 'empty'];

const PROGRAMMES = [
  { name: 'Morning Pirith', description: 'Protective chants to open the day.' },
  { name: 'Dhamma Talk', description: 'A talk on the teachings, with questions from listeners.' },
  { name: 'Guided Meditation', description: 'Twenty minutes of breathing meditation.' },
  { name: 'Jataka Stories', description: 'Stories of the Buddha\u2019s former lives.' },
  { name: 'Evening Bodhi Puja', description: 'Offerings and chanting at the Bodhi tree.' },
  { name: 'Silent Hour', description: 'Bells and quiet music.' },
];

const HOUR = 3600;

/** ISO 8601 with the local offset of this machine, as the station server writes it. */
export function isoWithOffset(seconds) {
  const d = new Date(seconds * 1000);
  const offset = -d.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  const local = new Date(d.getTime() + offset * 60_000).toISOString().slice(0, 19);
  return `${local}${sign}${String(Math.floor(abs / 60)).padStart(2, '0')}:${String(abs % 60).padStart(2, '0')}`;
}

function entry(id, programme, start, end, nowSeconds, type = 'playlist') {
  return {
    id,
    type,
    name: programme.name,
    title: programme.name,
    description: programme.description,
    start_timestamp: start,
    start: isoWithOffset(start),
    end_timestamp: end,
    end: isoWithOffset(end),
    is_now: start <= nowSeconds && nowSeconds < end,
  };
}

/**
 * The schedule at `nowMs`: one programme on now (began 20 minutes ago), the
 * next in 7 minutes, then one an hour apart. With `soon` ({ title, seconds }),
 * a programme of that title starts `seconds` from now, after the one on now.
 */
export function scheduleDocument(nowMs, rows = 5, soon = null) {
  const now = Math.floor(nowMs / 1000);
  const list = [];
  const current = now - 20 * 60;
  list.push(entry(1, PROGRAMMES[0], current, now + 7 * 60, now));
  if (soon) {
    const start = now + Math.max(0, Math.round(soon.seconds));
    list.push(entry(100, { name: soon.title, description: 'A programme a test asked for.' }, start, start + HOUR, now, 'streamer'));
  }
  for (let i = 1; list.length < rows && i < 24; i++) {
    const start = now + 7 * 60 + (i - 1) * HOUR;
    list.push(entry(i + 1, PROGRAMMES[i % PROGRAMMES.length], start, start + HOUR, now));
  }
  list.sort((a, b) => a.start_timestamp - b.start_timestamp);
  return list.slice(0, rows);
}

/** Entries of every broken kind beside two good ones, as a careless server might send. */
export function malformedSchedule(nowMs) {
  const good = scheduleDocument(nowMs, 2);
  return [
    null,
    'Dhamma Talk',
    { id: 7, title: 42, start_timestamp: 'soon' },
    { id: 8, title: 'No times at all' },
    good[0],
    { ...good[1], title: '<img src=x onerror="window.__scheduleInjected=1">Evening <b>Talk</b>' },
    { id: 9, title: 'Ends before it starts', start_timestamp: 2_000_000_000, end_timestamp: 1_000_000_000 },
  ];
}
