// The page's side of the channel to the desktop host. The host's own script,
// in an isolated world that only the UI's top frame has, answers
// `sunavella:invoke` DOM events ("id\nmessage JSON") with `sunavella:reply`
// events ("id\n1\nanswer JSON" or "id\n0\nerror text"); the host delivers
// events by calling window.__sunavellaDispatch.

export interface HostChannel {
  /** One message to the host; resolves with its answer, rejects with its error. */
  call(message: Record<string, unknown>): Promise<unknown>;
  /** Subscribes once the host confirms; resolves with the removal handle. */
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __SUNAVELLA_HOST__?: boolean;
    __sunavellaDispatch?: (event: string, payload: unknown) => void;
  }
}

/** The channel, or undefined where no desktop host runs (a plain browser). */
export function connectHost(win: Window = window): HostChannel | undefined {
  if (!win.__SUNAVELLA_HOST__) return undefined;
  const doc = win.document;
  let nextId = 1;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  // Replies are "id\n1\nanswer JSON" or "id\n0\nerror text".
  doc.addEventListener('sunavella:reply', (event) => {
    const reply = String((event as CustomEvent<string>).detail);
    const first = reply.indexOf('\n');
    const id = Number(reply.slice(0, first));
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    const text = reply.slice(first + 3);
    if (reply[first + 1] !== '1') return waiting.reject(new Error(text));
    try {
      waiting.resolve(JSON.parse(text));
    } catch (e) {
      waiting.reject(e as Error);
    }
  });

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

  const call = (message: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      doc.dispatchEvent(new CustomEvent('sunavella:invoke', { detail: `${id}\n${JSON.stringify(message)}` }));
    });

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
