// The "Wake-up alarm" card of the Settings tab: a switch, the time (24-hour,
// the listener's local time), the days it repeats and its own volume. The
// alarm lives in the host's store (key "alarm"), which rings it: the host
// starts the stream at that time, rising from silence. It rings only while
// the computer is awake, which the card says plainly while one is set within
// the next 12 hours.
import { useEffect, useState } from 'preact/hooks';
import { AlarmClock } from 'lucide-preact';
import { getBridge, type ElectronAPI } from '../core/bridge';
import './alarm-card.css';

export const ALARM_KEY = 'alarm';
/** How far ahead the card warns that the computer must be awake. */
export const AWAKE_NOTE_HOURS = 12;

export interface Alarm {
  on: boolean;
  /** "HH:MM", 24-hour, local time. */
  time: string;
  /** The days it rings, 0 Sunday to 6 Saturday. */
  days: number[];
  /** 0 to 1. */
  volume: number;
}

export const DEFAULT_ALARM: Alarm = { on: false, time: '07:00', days: [0, 1, 2, 3, 4, 5, 6], volume: 0.6 };

/** Monday first, as the week is usually written; the ids are those of Date.getDay. */
export const WEEK: { day: number; short: string; name: string }[] = [
  { day: 1, short: 'Mon', name: 'Monday' },
  { day: 2, short: 'Tue', name: 'Tuesday' },
  { day: 3, short: 'Wed', name: 'Wednesday' },
  { day: 4, short: 'Thu', name: 'Thursday' },
  { day: 5, short: 'Fri', name: 'Friday' },
  { day: 6, short: 'Sat', name: 'Saturday' },
  { day: 0, short: 'Sun', name: 'Sunday' },
];

const TIME = /^([01]\d|2[0-3]):([0-5]\d)$/;

export function validTime(text: unknown): text is string {
  return typeof text === 'string' && TIME.test(text);
}

/** The stored alarm; what is missing or wrong takes its default. */
export function parseAlarm(text: unknown): Alarm {
  if (typeof text !== 'string') return { ...DEFAULT_ALARM };
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return { ...DEFAULT_ALARM };
  }
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return { ...DEFAULT_ALARM };
  const d = doc as Record<string, unknown>;
  const days = Array.isArray(d.days)
    ? [...new Set(d.days.filter((x): x is number => Number.isInteger(x) && (x as number) >= 0 && (x as number) <= 6))].sort()
    : DEFAULT_ALARM.days;
  const volume = typeof d.volume === 'number' && Number.isFinite(d.volume) ? Math.min(1, Math.max(0, d.volume)) : DEFAULT_ALARM.volume;
  return {
    on: d.on === true,
    time: validTime(d.time) ? d.time : DEFAULT_ALARM.time,
    days,
    volume,
  };
}

export function serializeAlarm(alarm: Alarm): string {
  return JSON.stringify({ on: alarm.on, time: alarm.time, days: alarm.days, volume: alarm.volume });
}

/** The next time the alarm rings after `nowMs` (local time), or null when it is off or has no days. */
export function nextRing(alarm: Alarm, nowMs: number): Date | null {
  if (!alarm.on || alarm.days.length === 0 || !validTime(alarm.time)) return null;
  const [h, m] = alarm.time.split(':').map(Number);
  const now = new Date(nowMs);
  for (let i = 0; i <= 7; i++) {
    const at = new Date(now.getFullYear(), now.getMonth(), now.getDate() + i, h, m, 0, 0);
    // A time the clock skips (the change to summer time) rings at the first minute that exists after it.
    if (at.getTime() > nowMs && alarm.days.includes(at.getDay())) return at;
  }
  return null;
}

/** "The computer must be awake at 06:30 for the alarm to ring" while it rings within the next 12 hours; else null. */
export function awakeNote(alarm: Alarm, nowMs: number): string | null {
  const at = nextRing(alarm, nowMs);
  if (!at || at.getTime() - nowMs > AWAKE_NOTE_HOURS * 3600_000) return null;
  return `The computer must be awake at ${alarm.time} for the alarm to ring`;
}

export interface AlarmCardProps {
  bridge?: ElectronAPI;
  now?: () => number;
}

export function AlarmCard({ bridge = getBridge(), now = Date.now }: AlarmCardProps) {
  const [alarm, setAlarm] = useState<Alarm | null>(null);
  const [timeText, setTimeText] = useState('');
  const [, setTick] = useState(0);

  useEffect(() => {
    if (!bridge || typeof bridge.getItem !== 'function') return;
    let alive = true;
    Promise.resolve(bridge.getItem(ALARM_KEY)).then(
      (text) => {
        if (!alive) return;
        const a = parseAlarm(text);
        setAlarm(a);
        setTimeText(a.time);
      },
      () => {
        if (!alive) return;
        setAlarm({ ...DEFAULT_ALARM });
        setTimeText(DEFAULT_ALARM.time);
      },
    );
    // The note moves with the clock.
    const timer = setInterval(() => setTick((t) => t + 1), 60_000);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [bridge]);

  if (!bridge || typeof bridge.setItem !== 'function' || !alarm) return null;

  const save = (next: Alarm) => {
    setAlarm(next);
    Promise.resolve(bridge.setItem!(ALARM_KEY, serializeAlarm(next))).catch(() => {});
  };
  const toggleDay = (day: number) => {
    const days = alarm.days.includes(day) ? alarm.days.filter((d) => d !== day) : [...alarm.days, day].sort();
    save({ ...alarm, days });
  };
  const note = awakeNote(alarm, now());

  return (
    <div class="st-card alarm-card">
      <div class="st-system-card">
        <div class="st-system-left">
          <div class="st-tile st-tile-power st-tile-notifications">
            <AlarmClock size={16} />
          </div>
          <div>
            <div class="st-item-title">Wake-up alarm</div>
            <div class="st-item-line">Starts the stream at the time, rising from silence</div>
          </div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={alarm.on}
          aria-label="Wake-up alarm"
          class={alarm.on ? 'st-switch st-switch-on' : 'st-switch'}
          onClick={() => save({ ...alarm, on: !alarm.on })}
        >
          <span class="st-switch-knob" />
        </button>
      </div>
      <div class="alarm-fields">
        <label class="alarm-field">
          <span>Time</span>
          <input
            type="text"
            inputMode="numeric"
            class="alarm-time"
            aria-label="Alarm time"
            placeholder="HH:MM"
            maxLength={5}
            value={timeText}
            aria-invalid={!validTime(timeText)}
            onInput={(e) => {
              const text = (e.target as HTMLInputElement).value;
              setTimeText(text);
              if (validTime(text)) save({ ...alarm, time: text });
            }}
          />
        </label>
        <div class="alarm-days" role="group" aria-label="Alarm days">
          {WEEK.map((d) => (
            <button
              key={d.day}
              type="button"
              class={alarm.days.includes(d.day) ? 'alarm-day alarm-day-on' : 'alarm-day'}
              aria-pressed={alarm.days.includes(d.day)}
              aria-label={d.name}
              onClick={() => toggleDay(d.day)}
            >
              {d.short}
            </button>
          ))}
        </div>
        <label class="alarm-field">
          <span>Volume</span>
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            aria-label="Alarm volume"
            value={Math.round(alarm.volume * 100)}
            onChange={(e) => save({ ...alarm, volume: Number((e.target as HTMLInputElement).value) / 100 })}
          />
        </label>
      </div>
      {note && (
        <p class="alarm-note" role="status">
          {note}
        </p>
      )}
    </div>
  );
}
