// The station server's programme schedule ("Coming up" in the Schedule tab)
// and the listener's programme reminders, which the host keeps in its store
// under REMINDERS_KEY and announces with a desktop notification at the lead
// the listener chose (REMINDER_LEAD_KEY, in minutes).
import { stationAddresses } from './station';

export const SCHEDULE_PATH = '/api/station/sunavella-fm/schedule?rows=10';
/** How often the list is fetched again while the Schedule tab is open. */
export const SCHEDULE_REFRESH_MS = 10 * 60 * 1000;
export const REMINDERS_KEY = 'reminders';
export const REMINDER_LEAD_KEY = 'reminder_lead';
export const MAX_REMINDERS = 50;
const MAX_TITLE = 200;

export interface Programme {
  /** The reminder's key: the server's id with the start, as one id repeats on every day it airs. */
  key: string;
  title: string;
  /** Seconds since the epoch. */
  start: number;
  end: number;
  isNow: boolean;
}

export interface Reminder {
  key: string;
  title: string;
  start: number;
  end: number;
}

export function scheduleUrl(): string {
  return new URL(stationAddresses().stationServer).origin + SCHEDULE_PATH;
}

/** A text without control characters, trimmed and bounded; '' when it is not a text. */
function cleanText(value: unknown): string {
  if (typeof value !== 'string') return '';
  // eslint-disable-next-line no-control-regex
  return value
    .replace(/[\u0000-\u001f\u007f]+/g, ' ')
    .trim()
    .slice(0, MAX_TITLE);
}

function seconds(stamp: unknown, iso: unknown): number | null {
  if (typeof stamp === 'number' && Number.isFinite(stamp) && stamp > 0) return Math.floor(stamp);
  if (typeof iso === 'string') {
    const ms = Date.parse(iso);
    if (Number.isFinite(ms)) return Math.floor(ms / 1000);
  }
  return null;
}

/**
 * The programmes of a schedule answer, soonest first. Anything that is not a
 * list gives null (the list hides); entries without a title, without times or
 * that end before they start are skipped.
 */
export function parseSchedule(doc: unknown): Programme[] | null {
  if (!Array.isArray(doc)) return null;
  const out: Programme[] = [];
  for (const item of doc) {
    if (!item || typeof item !== 'object' || Array.isArray(item)) continue;
    const e = item as Record<string, unknown>;
    const title = cleanText(e.title) || cleanText(e.name);
    const start = seconds(e.start_timestamp, e.start);
    const end = seconds(e.end_timestamp, e.end);
    if (!title || start === null || end === null || end <= start) continue;
    const id = typeof e.id === 'number' || typeof e.id === 'string' ? String(e.id).slice(0, 40) : title;
    out.push({ key: `${id}@${start}`, title, start, end, isNow: e.is_now === true });
  }
  out.sort((a, b) => a.start - b.start);
  return out;
}

/** The day and time of a start as the listener's own locale and time zone write them. */
export function startText(start: number, nowMs: number, locale?: string, timeZone?: string): string {
  const date = new Date(start * 1000);
  const day = (d: Date) => new Intl.DateTimeFormat('en-CA', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(d);
  const time = new Intl.DateTimeFormat(locale, { timeZone, hour: 'numeric', minute: '2-digit' }).format(date);
  const today = day(new Date(nowMs));
  const tomorrow = day(new Date(nowMs + 86_400_000));
  const startDay = day(date);
  if (startDay === today) return `Today ${time}`;
  if (startDay === tomorrow) return `Tomorrow ${time}`;
  const weekday = new Intl.DateTimeFormat(locale, { timeZone, weekday: 'short', day: 'numeric', month: 'short' }).format(date);
  return `${weekday} ${time}`;
}

/** The stored reminders; anything unreadable counts as none, bad entries are skipped. */
export function parseReminders(text: unknown): Reminder[] {
  if (typeof text !== 'string') return [];
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(doc)) return [];
  const out: Reminder[] = [];
  for (const item of doc) {
    if (!item || typeof item !== 'object') continue;
    const r = item as Record<string, unknown>;
    if (typeof r.key !== 'string' || typeof r.title !== 'string') continue;
    if (typeof r.start !== 'number' || typeof r.end !== 'number' || !Number.isFinite(r.start) || !Number.isFinite(r.end)) continue;
    out.push({ key: r.key, title: r.title, start: r.start, end: r.end });
  }
  return out;
}

/**
 * The reminders after the listener pressed a bell: on adds the programme,
 * off takes it away. Programmes that are over drop; of the rest the soonest
 * MAX_REMINDERS stay.
 */
export function toggleReminder(list: Reminder[], programme: Programme, on: boolean, nowMs: number): Reminder[] {
  const now = nowMs / 1000;
  const rest = list.filter((r) => r.key !== programme.key && r.end > now);
  if (on) rest.push({ key: programme.key, title: programme.title, start: programme.start, end: programme.end });
  rest.sort((a, b) => a.start - b.start);
  return rest.slice(0, MAX_REMINDERS);
}
