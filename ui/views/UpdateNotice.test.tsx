import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { checkForUpdate, updateCheckUrl, type UpdateData } from '../core/update-check';
import { UpdateDialog, UpdateNotice } from './UpdateNotice';

const THREE: UpdateData = {
  update_available: true,
  current_version: '1.0.0',
  latest_version: '1.1.0',
  changelog: { features: ['Quieter spectrum', 'Remembered presets', 'Faster start'] },
  download_url: 'https://sunavellafm.com/download/desktop',
};

function setAppearance(dark: boolean) {
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: dark && query === '(prefers-color-scheme: dark)' }));
}

beforeEach(() => setAppearance(false));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('checkForUpdate', () => {
  it('asks the website with the version and device inserted as they are', async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ data: THREE })));
    vi.stubGlobal('fetch', fetchMock);
    expect(await checkForUpdate('1.0.0 beta&x', 'dar win')).toEqual(THREE);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit | undefined];
    expect(url).toBe('https://sunavellafm.com/api/update.php?current_version=1.0.0 beta&x&device=dar win');
    expect(init).toBeUndefined();
    expect(updateCheckUrl('https://site.example/', '1.0.0', 'linux')).toBe(
      'https://site.example/api/update.php?current_version=1.0.0&device=linux',
    );
  });

  it('defaults the device to "win" and reads a JSON error answer like any other', async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ data: { update_available: false } }), { status: 500 }));
    vi.stubGlobal('fetch', fetchMock);
    expect(await checkForUpdate('1.0.0')).toEqual({ update_available: false });
    expect((fetchMock.mock.calls[0] as unknown as [string])[0]).toMatch(/&device=win$/);
  });

  it.each([
    { name: 'network failure', answer: () => Promise.reject(new TypeError('Failed to fetch')), logged: true },
    { name: 'a body that is not JSON', answer: async () => new Response('<html>'), logged: true },
    { name: 'a null body', answer: async () => new Response('null'), logged: true },
    { name: 'a body without data', answer: async () => new Response('{"status":"ok"}'), logged: false },
  ])('$name: null', async ({ answer, logged }) => {
    vi.stubGlobal('fetch', vi.fn(answer));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await checkForUpdate('1.0.0', 'linux')).toBeNull();
    expect(error.mock.calls.some((c) => c[0] === 'Update check failed')).toBe(logged);
  });
});

describe('UpdateNotice label', () => {
  it.each([
    { device: 'darwin', label: 'Version 1.0.0 (macOS)' },
    { device: 'linux', label: 'Version 1.0.0 (Linux)' },
    { device: 'win32', label: 'Version 1.0.0 (Windows)' },
    { device: 'win', label: 'Version 1.0.0 (Windows)' },
    { device: 'freebsd', label: 'Version 1.0.0 (Linux)' },
    { device: undefined, label: 'Version 1.0.0 (Windows)' },
  ])('device $device: "$label"', async ({ device, label }) => {
    const check = vi.fn(async () => null);
    const { container } = render(<UpdateNotice device={device} check={check} />);
    expect(container.querySelector('.update-label')!.textContent).toBe(label);
    expect(check).toHaveBeenCalledWith('1.0.0', device ?? 'win');
  });

  it.each([
    { name: 'no update', data: { update_available: false } },
    { name: 'no flag', data: { latest_version: '9.9.9' } },
    { name: 'no answer', data: null },
  ])('$name: the label stays', async ({ data }) => {
    const check = vi.fn(async () => data as UpdateData | null);
    const { container } = render(<UpdateNotice device="linux" check={check} />);
    await act(async () => {});
    expect(container.querySelector('.update-overlay')).toBeNull();
    expect(container.querySelector('.update-label')).not.toBeNull();
  });

  it('an update replaces the label by the dialog; "Later" brings the label back; a new notice asks again', async () => {
    const check = vi.fn(async () => THREE);
    const first = render(<UpdateNotice device="linux" check={check} />);
    await waitFor(() => expect(first.container.querySelector('.update-overlay')).not.toBeNull());
    expect(first.container.querySelector('.update-label')).toBeNull();
    fireEvent.click(first.getByText('Later'));
    expect(first.container.querySelector('.update-overlay')).toBeNull();
    expect(first.container.querySelector('.update-label')!.textContent).toBe('Version 1.0.0 (Linux)');
    first.unmount();

    const second = render(<UpdateNotice device="linux" check={check} />);
    await waitFor(() => expect(second.container.querySelector('.update-overlay')).not.toBeNull());
    expect(check).toHaveBeenCalledTimes(2);
  });

  it('an answer arriving after the notice went changes nothing', async () => {
    let answer!: (d: UpdateData) => void;
    const check = vi.fn(() => new Promise<UpdateData>((r) => (answer = r)));
    const { unmount, container } = render(<UpdateNotice device="linux" check={check} />);
    unmount();
    await act(async () => answer(THREE));
    expect(container.innerHTML).toBe('');
  });
});

describe('UpdateDialog', () => {
  it('lists the versions and the three features in order', () => {
    const { container } = render(<UpdateDialog data={THREE} onClose={() => {}} />);
    const panel = container.querySelector('.update-panel')!;
    expect([...panel.querySelectorAll('.update-heading')].map((h) => h.textContent)).toEqual(['New Version Available', "What's New"]);
    expect(panel.textContent).toContain('Current Version: 1.0.0');
    expect([...panel.querySelectorAll('strong')].map((s) => s.textContent)).toEqual(['1.0.0', '1.1.0']);
    expect([...panel.querySelectorAll('li')].map((l) => l.textContent)).toEqual(['Quieter spectrum', 'Remembered presets', 'Faster start']);
    expect([...panel.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Download Update', 'Later']);
  });

  it.each([
    { name: 'no changelog', data: { ...THREE, changelog: undefined } },
    { name: 'no features', data: { ...THREE, changelog: {} } },
    { name: 'features not a list', data: { ...THREE, changelog: { features: 'all of them' } } },
  ])('$name: an empty list, the rest still shown', ({ data }) => {
    const { container } = render(<UpdateDialog data={data} onClose={() => {}} />);
    expect(container.querySelectorAll('li')).toHaveLength(0);
    expect(container.querySelector('.update-download')).not.toBeNull();
  });

  it.each([{ data: undefined }, { data: null }, { data: { ...THREE, update_available: false } }])('draws nothing for $data', ({ data }) => {
    expect(render(<UpdateDialog data={data} onClose={() => {}} />).container.innerHTML).toBe('');
  });

  it.each([
    { dark: true, cls: 'update-dark' },
    { dark: false, cls: 'update-light' },
  ])('follows the system appearance (dark $dark)', ({ dark, cls }) => {
    setAppearance(dark);
    const { container } = render(<UpdateDialog data={THREE} onClose={() => {}} />);
    expect(container.querySelector('.update-panel')!.classList.contains(cls)).toBe(true);
  });

  it('"Download Update" opens the address in a new browsing context and stays open; "Later" closes', () => {
    const open = vi.fn(() => null);
    vi.stubGlobal('open', open);
    const onClose = vi.fn();
    const { getByText } = render(<UpdateDialog data={THREE} onClose={onClose} />);
    fireEvent.click(getByText('Download Update'));
    expect(open).toHaveBeenCalledWith('https://sunavellafm.com/download/desktop', '_blank', 'noopener');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(getByText('Later'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each(['javascript:alert(1)', 'file:///etc/passwd', 42, undefined])('never opens a non-web download address (%s)', (url) => {
    const open = vi.fn(() => null);
    vi.stubGlobal('open', open);
    const { getByText } = render(<UpdateDialog data={{ ...THREE, download_url: url }} onClose={() => {}} />);
    fireEvent.click(getByText('Download Update'));
    expect(open).not.toHaveBeenCalled();
  });
});
