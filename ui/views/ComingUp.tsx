// "Coming up" above the Schedule tab's embedded page: the next programmes from
// the station server's schedule, each with a bell that keeps a reminder in the
// host's store. The list hides while there is nothing good to show (no bridge,
// a failed or malformed answer); the embedded page below stays either way.
import { useEffect, useState } from 'preact/hooks';
import { Bell, BellRing } from 'lucide-preact';
import { getBridge, type ElectronAPI } from '../core/bridge';
import {
  REMINDERS_KEY,
  SCHEDULE_REFRESH_MS,
  parseReminders,
  parseSchedule,
  scheduleUrl,
  startText,
  toggleReminder,
  type Programme,
  type Reminder,
} from '../core/schedule';
import './coming-up.css';

export interface ComingUpProps {
  /** The bridge to use; the window's own by default. */
  bridge?: ElectronAPI;
  now?: () => number;
  refreshMs?: number;
}

// One subscription to the host's store for the life of the page; each shown
// list adds its listener while it is there.
const storeListeners = new Set<() => void>();
let subscribedTo: ElectronAPI | undefined;
function watchReminders(bridge: ElectronAPI, changed: () => void): () => void {
  if (subscribedTo !== bridge && typeof bridge.onStoreChanged === 'function') {
    subscribedTo = bridge;
    bridge.onStoreChanged((key) => {
      if (key === REMINDERS_KEY) for (const l of [...storeListeners]) l();
    });
  }
  storeListeners.add(changed);
  return () => storeListeners.delete(changed);
}

async function readReminders(bridge: ElectronAPI): Promise<Reminder[]> {
  if (typeof bridge.getItem !== 'function') return [];
  try {
    return parseReminders(await bridge.getItem(REMINDERS_KEY));
  } catch {
    return [];
  }
}

export function ComingUp({ bridge = getBridge(), now = Date.now, refreshMs = SCHEDULE_REFRESH_MS }: ComingUpProps) {
  const [programmes, setProgrammes] = useState<Programme[] | null>(null);
  const [reminders, setReminders] = useState<Reminder[]>([]);

  useEffect(() => {
    if (!bridge || typeof bridge.fetchJson !== 'function') return;
    let alive = true;
    const load = async () => {
      let doc: unknown = null;
      try {
        doc = await bridge.fetchJson!(scheduleUrl());
      } catch {
        doc = null;
      }
      if (!alive) return;
      const list = parseSchedule(doc);
      const shown = list?.filter((p) => p.end * 1000 > now()).slice(0, 10);
      setProgrammes(shown && shown.length > 0 ? shown : null);
    };
    const reread = () => {
      readReminders(bridge).then((r) => alive && setReminders(r));
    };
    void load();
    reread();
    const timer = setInterval(load, refreshMs);
    const unwatch = watchReminders(bridge, reread);
    return () => {
      alive = false;
      clearInterval(timer);
      unwatch();
    };
  }, [bridge]);

  if (!bridge || !programmes) return null;

  const toggle = async (programme: Programme, on: boolean) => {
    // The stored list may have changed since it was read (the host drops the
    // ones it announced): start from what is stored now.
    const stored = await readReminders(bridge);
    const next = toggleReminder(stored, programme, on, now());
    setReminders(next);
    if (typeof bridge.setItem === 'function') {
      Promise.resolve(bridge.setItem(REMINDERS_KEY, JSON.stringify(next))).catch(() => {});
    }
  };

  const nowMs = now();
  return (
    <section class="coming-up" aria-labelledby="coming-up-heading">
      <h2 id="coming-up-heading" class="coming-up-heading">
        Coming up
      </h2>
      <ul class="coming-up-list">
        {programmes.map((p) => {
          const on = reminders.some((r) => r.key === p.key);
          return (
            <li key={p.key} class="coming-up-row">
              <span class="coming-up-when">{startText(p.start, nowMs)}</span>
              <span class="coming-up-title">{p.title}</span>
              {p.isNow && <span class="coming-up-now">On now</span>}
              <button
                type="button"
                class={on ? 'coming-up-bell coming-up-bell-on' : 'coming-up-bell'}
                aria-label={`Remind me: ${p.title}`}
                aria-pressed={on}
                onClick={() => void toggle(p, !on)}
              >
                {on ? <BellRing size={14} /> : <Bell size={14} />}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
