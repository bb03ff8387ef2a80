// The page's side of the channel to the desktop host. The host injects
// window.__sunavellaPost into the UI's own top frame: it takes a message as
// JSON text and resolves with the answer as JSON text (or rejects with the
// host's error). The host delivers events by calling window.__sunavellaDispatch.

export interface HostChannel {
  /** One message to the host; resolves with its answer, rejects with its error. */
  call(message: Record<string, unknown>): Promise<unknown>;
  /** Subscribes once the host confirms; resolves with the removal handle. */
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __sunavellaPost?: (text: string) => Promise<string>;
    __sunavellaDispatch?: (event: string, payload: unknown) => void;
  }
}

/** The channel, or undefined where no desktop host runs (a plain browser). */
export function connectHost(win: Window = window): HostChannel | undefined {
  const post = win.__sunavellaPost;
  if (typeof post !== 'function') return undefined;
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  win.__sunavellaDispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of [...set]) {
      try {
        callback(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };

  const call = (message: Record<string, unknown>) => post(JSON.stringify(message)).then((text) => JSON.parse(text) as unknown);

  return {
    call,
    async listen(event, callback) {
      await call({ kind: 'listen', event });
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(callback);
      let removed = false;
      return () => {
        if (removed) return;
        removed = true;
        listeners.get(event)?.delete(callback);
        call({ kind: 'unlisten', event }).catch(() => {});
      };
    },
  };
}

/**
 * Moves the window from elements of the class `drag-region` (not from inside a
 * `no-drag` element) on a primary-button press; a double click there toggles
 * maximise.
 */
export function installDragRegions(host: HostChannel, doc: Document = document): void {
  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('.drag-region');
    if (!region) return;
    const exempt = event.target.closest('.no-drag');
    if (exempt && region.contains(exempt)) return;
    const op = event.detail === 2 ? 'toggleMaximize' : 'startDrag';
    host.call({ kind: 'window', op }).catch(() => {});
  });
}
