import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { ScrobblingCard, STATUS_PERIOD_MS, desktopScrobblingHost, type ScrobblingHost, type ScrobblingStatus } from './ScrobblingCard';

function statusOf(over: Partial<ScrobblingStatus> = {}): ScrobblingStatus {
  return {
    enabled: false,
    server: 'https://api.listenbrainz.org',
    defaultServer: 'https://api.listenbrainz.org',
    hasToken: false,
    tokenState: 'none',
    userName: '',
    line: 'No user token yet',
    keyring: '',
    queued: 0,
    sent: 0,
    ...over,
  };
}

/** A host that keeps the settings as the desktop does and records each change. */
function fakeHost(initial: Partial<ScrobblingStatus> = {}, refuse?: string) {
  let current = statusOf(initial);
  const changes: Record<string, unknown>[] = [];
  const host: ScrobblingHost = {
    status: vi.fn(async () => current),
    configure: vi.fn(async (change) => {
      changes.push(change);
      if (refuse) throw new Error(refuse);
      current = { ...current, ...('enabled' in change ? { enabled: !!change.enabled } : {}) };
      if (typeof change.server === 'string') current = { ...current, server: change.server || current.defaultServer };
      if (typeof change.token === 'string')
        current = { ...current, hasToken: change.token !== '', tokenState: change.token ? 'checking' : 'none' };
    }),
  };
  return { host, changes, set: (s: Partial<ScrobblingStatus>) => (current = { ...current, ...s }) };
}

/** Lets the host's answers and the refresh after them arrive. */
async function settle() {
  for (let i = 0; i < 3; i++) await act(async () => {});
}

async function renderCard(host: ScrobblingHost | undefined) {
  const view = render(<ScrobblingCard host={host} />);
  await act(async () => {});
  const byLabel = (name: string) => view.getByLabelText(name) as HTMLInputElement;
  return {
    ...view,
    toggle: () => view.getByRole('switch', { name: 'Submit listens to ListenBrainz' }) as HTMLButtonElement,
    token: () => byLabel('User token'),
    server: () => byLabel('Server'),
    line: () => view.getByRole('status').textContent,
  };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('ScrobblingCard', () => {
  it('starts off, with the default server, a hidden token field and the host line', async () => {
    const { host } = fakeHost();
    const card = await renderCard(host);
    expect(card.getByRole('group', { name: 'Scrobbling' })).toBeTruthy();
    expect(card.toggle().getAttribute('aria-checked')).toBe('false');
    expect(card.token().type).toBe('password');
    expect(card.token().value).toBe('');
    expect(card.server().value).toBe('https://api.listenbrainz.org');
    expect(card.line()).toBe('No user token yet');
  });

  it('passes the switch, the server and the token on, and never shows the token again', async () => {
    const { host, changes } = fakeHost();
    const card = await renderCard(host);
    await act(async () => {
      fireEvent.click(card.toggle());
    });
    await settle();
    expect(card.toggle().getAttribute('aria-checked')).toBe('true');

    fireEvent.input(card.server(), { target: { value: ' http://127.0.0.1:8100 ' } });
    await act(async () => {
      fireEvent.change(card.server());
    });
    // Typed and committed before the card has drawn the typing.
    await act(async () => {
      fireEvent.input(card.token(), { target: { value: 'secret-token-1' } });
      fireEvent.keyDown(card.token(), { key: 'Enter' });
    });
    await settle();

    expect(changes).toEqual([{ enabled: true }, { server: 'http://127.0.0.1:8100' }, { token: 'secret-token-1' }]);
    expect(card.token().value).toBe('');
    expect(card.container.innerHTML).not.toContain('secret-token-1');
    expect(card.token().placeholder).toMatch(/kept/);
    // an empty field commits nothing
    await act(async () => {
      fireEvent.change(card.token());
    });
    expect(changes).toHaveLength(3);
  });

  it('shows what the host learns later: the user name, a refused token, no keyring', async () => {
    vi.useFakeTimers();
    const { host, set } = fakeHost({ hasToken: true, tokenState: 'checking', line: 'Checking the token…' });
    const card = await renderCard(host);
    expect(card.line()).toBe('Checking the token…');
    set({ tokenState: 'valid', userName: 'metta', line: 'Signed in as metta' });
    await act(async () => {
      vi.advanceTimersByTime(STATUS_PERIOD_MS);
    });
    expect(card.line()).toBe('Signed in as metta');
    set({
      tokenState: 'invalid',
      line: 'The token was refused: Invalid authorization token. No listens are sent until a valid token is given.',
      keyring: 'No keyring answered (no Secret Service): the token is kept for this run only.',
    });
    await act(async () => {
      vi.advanceTimersByTime(STATUS_PERIOD_MS);
    });
    expect(card.line()).toMatch(/refused/);
    expect(card.getByText(/kept for this run only/)).toBeTruthy();
  });

  it('can forget a kept token, and shows why the host refused a change', async () => {
    const { host, changes } = fakeHost({ hasToken: true });
    const card = await renderCard(host);
    await act(async () => {
      fireEvent.click(card.getByRole('button', { name: 'Forget the token' }));
    });
    await settle();
    expect(changes).toEqual([{ token: '' }]);
    expect(card.queryByRole('button', { name: 'Forget the token' })).toBeNull();

    const refusing = fakeHost({}, 'the server must be an http or https address');
    cleanup();
    const other = await renderCard(refusing.host);
    fireEvent.input(other.server(), { target: { value: 'ftp://x' } });
    await act(async () => {
      fireEvent.change(other.server());
    });
    expect(other.getByRole('alert').textContent).toBe('the server must be an http or https address');
  });

  it('without a desktop host says so and offers nothing to change', async () => {
    const card = await renderCard(undefined);
    expect(card.toggle().disabled).toBe(true);
    expect(card.token().disabled).toBe(true);
    expect(card.line()).toMatch(/desktop player only/);
  });
});

describe('ScrobblingCard on the page channel', () => {
  afterEach(() => {
    delete (window as { __sunavellaPost?: unknown }).__sunavellaPost;
  });

  it('asks the host once when it shows and then only every period, however often it renders', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const post = vi.fn(async (text: string) =>
      JSON.stringify(JSON.parse(text).cmd === 'listenbrainz_status' ? statusOf({ sent: post.mock.calls.length }) : null),
    );
    (window as { __sunavellaPost?: unknown }).__sunavellaPost = post;
    const view = render(<ScrobblingCard />);
    for (let i = 0; i < 10; i++) await settle();
    expect(post).toHaveBeenCalledTimes(1);
    view.rerender(<ScrobblingCard />);
    await settle();
    expect(post).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(STATUS_PERIOD_MS);
    });
    await settle();
    expect(post).toHaveBeenCalledTimes(2);
  });
});

describe('desktopScrobblingHost', () => {
  it('invokes the host commands through the page channel', async () => {
    const post = vi.fn(async (text: string) => {
      const m = JSON.parse(text);
      return JSON.stringify(m.cmd === 'listenbrainz_status' ? statusOf({ queued: 3 }) : null);
    });
    const win = { __sunavellaPost: post } as unknown as Window;
    const host = desktopScrobblingHost(win)!;
    expect((await host.status()).queued).toBe(3);
    await host.configure({ enabled: true });
    expect(JSON.parse(post.mock.calls[1][0])).toEqual({
      kind: 'invoke',
      cmd: 'listenbrainz_configure',
      args: { json: '{"enabled":true}' },
    });
    expect(desktopScrobblingHost({} as Window)).toBeUndefined();
  });
});
