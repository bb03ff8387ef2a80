// The Settings card "Scrobbling": listens kept on ListenBrainz, opt-in. The
// desktop host does the work (it follows the player, sends the listens and
// keeps the token in the desktop's keyring); the card shows where things
// stand and passes the listener's changes on. The token never comes back to
// the page: the field stays empty and says whether one is kept.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ListMusic } from 'lucide-preact';

/** What the host says of the listens (the command `listenbrainz_status`). */
export interface ScrobblingStatus {
  enabled: boolean;
  server: string;
  defaultServer: string;
  hasToken: boolean;
  tokenState: 'none' | 'checking' | 'valid' | 'invalid' | 'unchecked';
  userName: string;
  line: string;
  keyring: string;
  queued: number;
  sent: number;
}

/** The host's two commands for the card. */
export interface ScrobblingHost {
  status(): Promise<ScrobblingStatus>;
  configure(change: { enabled?: boolean; server?: string; token?: string }): Promise<void>;
}

export const DEFAULT_SERVER = 'https://api.listenbrainz.org';
/** How often the card asks again while it is shown (the token's check takes a moment). */
export const STATUS_PERIOD_MS = 1500;

/** The host's commands through the page's channel; undefined where no desktop host runs. */
export function desktopScrobblingHost(win: Window = window): ScrobblingHost | undefined {
  const post = win.__sunavellaPost;
  if (typeof post !== 'function') return undefined;
  const invoke = (cmd: string, args: Record<string, unknown> = {}) =>
    post(JSON.stringify({ kind: 'invoke', cmd, args })).then((text) => JSON.parse(text) as unknown);
  return {
    status: () => invoke('listenbrainz_status') as Promise<ScrobblingStatus>,
    configure: (change) => invoke('listenbrainz_configure', { json: JSON.stringify(change) }).then(() => {}),
  };
}

const fieldStyle = {
  width: '100%',
  boxSizing: 'border-box',
  padding: '8px 10px',
  borderRadius: '8px',
  border: '1px solid var(--border-accent)',
  background: 'var(--bg-card)',
  color: 'var(--text-primary)',
  fontSize: '14px',
  lineHeight: '20px',
} as const;

const labelStyle = {
  display: 'flex',
  flexDirection: 'column',
  gap: '4px',
  fontSize: '12px',
  lineHeight: '16px',
  color: 'var(--text-tertiary)',
} as const;

export interface ScrobblingCardProps {
  /** The host's commands; replaceable in tests. */
  host?: ScrobblingHost;
}

export function ScrobblingCard({ host: given }: ScrobblingCardProps) {
  // One host for the card's life: a new one each render would start the
  // status effect again, whose answer renders again, and so on without end.
  const host = useMemo(() => given ?? desktopScrobblingHost(), [given]);
  const [status, setStatus] = useState<ScrobblingStatus | null>(null);
  const [server, setServer] = useState('');
  const [token, setToken] = useState('');
  const [refused, setRefused] = useState('');
  const editingServer = useRef(false);

  const refresh = () => {
    if (!host) return;
    host.status().then(
      (s) => {
        setStatus(s);
        if (!editingServer.current) setServer(s.server);
      },
      () => {},
    );
  };

  useEffect(() => {
    if (!host) return undefined;
    refresh();
    const timer = setInterval(refresh, STATUS_PERIOD_MS);
    return () => clearInterval(timer);
  }, [host]);

  const change = (c: Parameters<ScrobblingHost['configure']>[0]) => {
    if (!host) return;
    setRefused('');
    host.configure(c).then(refresh, (e: unknown) => setRefused(e instanceof Error ? e.message : String(e)));
  };

  const enabled = status?.enabled ?? false;
  // Commits read the field itself: an Enter may come before the typing has been drawn.
  const commitServer = (field: HTMLInputElement) => {
    editingServer.current = false;
    const typed = field.value.trim();
    setServer(typed);
    if (status && typed !== status.server) change({ server: typed });
  };
  const commitToken = (field: HTMLInputElement) => {
    const t = field.value.trim();
    if (!t) return;
    field.value = '';
    setToken(''); // the token goes to the keyring, not back into the page
    change({ token: t });
  };

  let line = status?.line ?? '';
  if (!host) line = 'Listens are kept by the desktop player only';

  return (
    <div class="st-card" role="group" aria-label="Scrobbling" style={{ display: 'flex', flexDirection: 'column', gap: '12px' }}>
      <div class="scrobbling-head" style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: '12px' }}>
        <div class="st-system-left">
          <div class="st-tile st-tile-power">
            <ListMusic size={16} />
          </div>
          <div>
            <div class="st-item-title">Scrobbling</div>
            <div class="st-item-line">Keep what you hear on ListenBrainz</div>
          </div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={enabled}
          aria-label="Submit listens to ListenBrainz"
          class={enabled ? 'st-switch st-switch-on' : 'st-switch'}
          disabled={!host || !status}
          onClick={() => change({ enabled: !enabled })}
        >
          <span class="st-switch-knob" />
        </button>
      </div>
      <label style={labelStyle}>
        User token
        <input
          type="password"
          autocomplete="off"
          spellcheck={false}
          style={fieldStyle}
          disabled={!host}
          value={token}
          placeholder={status?.hasToken ? 'A token is kept; type a new one to replace it' : 'Paste your ListenBrainz user token'}
          onInput={(e) => setToken((e.target as HTMLInputElement).value)}
          onChange={(e) => commitToken(e.currentTarget)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commitToken(e.currentTarget);
          }}
        />
      </label>
      {status?.hasToken && (
        <div>
          <button type="button" class="st-clear" onClick={() => change({ token: '' })}>
            Forget the token
          </button>
        </div>
      )}
      <label style={labelStyle}>
        Server
        <input
          type="url"
          spellcheck={false}
          style={fieldStyle}
          disabled={!host}
          value={server || (status ? '' : DEFAULT_SERVER)}
          placeholder={status?.defaultServer ?? DEFAULT_SERVER}
          onInput={(e) => {
            editingServer.current = true;
            setServer((e.target as HTMLInputElement).value);
          }}
          onChange={(e) => commitServer(e.currentTarget)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commitServer(e.currentTarget);
          }}
        />
      </label>
      <div role="status" class="st-item-line scrobbling-status" data-state={status?.tokenState ?? 'none'}>
        {line}
      </div>
      {status?.keyring && <div class="st-item-line scrobbling-keyring">{status.keyring}</div>}
      {refused && (
        <div class="st-item-line scrobbling-refused" role="alert">
          {refused}
        </div>
      )}
      {status && status.queued > 0 && (
        <div class="st-item-line scrobbling-queued">
          {status.queued === 1 ? '1 listen waits to be sent' : `${status.queued} listens wait to be sent`}
        </div>
      )}
    </div>
  );
}
