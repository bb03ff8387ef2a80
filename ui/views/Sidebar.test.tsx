import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import type { StoreApi } from 'zustand/vanilla';
import type { RadioState, SleepTimer } from '../core/radio';
import { createPreferencesStore, type PreferencesState } from '../core/preferences';
import { builtInConfig, configStore, type RemoteConfigState } from '../core/remote-config';
import { Sidebar } from './Sidebar';
import { fakeEngine } from '../../tests/support/test-engine';

const INACTIVE: SleepTimer = { active: false, endTime: null, remainingSeconds: 0 };

const makeEngine = (over: Partial<RadioState> = {}) =>
  fakeEngine((set, get) => ({ toggleDnd: vi.fn(() => set({ dndMode: !get().dndMode })), ...over }));

function renderSidebar(engine = makeEngine(), preferences: StoreApi<PreferencesState> = createPreferencesStore()) {
  const view = render(<Sidebar engine={engine} preferences={preferences} />);
  const q = (sel: string) => view.container.querySelector(sel);
  const item = (label: string) =>
    [...view.container.querySelectorAll<HTMLButtonElement>('.sidebar-item')].find(
      (b) => b.querySelector('.sidebar-item-label')!.textContent === label,
    )!;
  const tabs = () => [...view.container.querySelectorAll<HTMLButtonElement>('.sidebar-tab')];
  return { ...view, q, item, tabs, engine, preferences };
}

beforeEach(() => localStorage.clear());

afterEach(() => {
  cleanup();
  delete window.electronAPI;
  configStore.setState(builtInConfig() as unknown as Partial<RemoteConfigState>);
});

describe('tabs', () => {
  it.each([
    { activeTab: 'home', on: 'Now Playing' },
    { activeTab: 'schedule', on: 'Schedule' },
    { activeTab: 'history', on: 'History' },
    { activeTab: 'settings', on: 'Settings' },
    { activeTab: 'radio', on: null },
    { activeTab: '', on: null },
  ])('activeTab "$activeTab" highlights $on', ({ activeTab, on }) => {
    const preferences = createPreferencesStore();
    preferences.setState({ activeTab: activeTab as PreferencesState['activeTab'] });
    const { tabs } = renderSidebar(undefined, preferences);
    expect(tabs().map((t) => t.querySelector('.sidebar-item-label')!.textContent)).toEqual([
      'Now Playing',
      'Schedule',
      'History',
      'Settings',
    ]);
    const lit = tabs().filter((t) => t.classList.contains('is-on'));
    expect(lit.map((t) => t.textContent)).toEqual(on ? [on] : []);
    expect(tabs().filter((t) => t.getAttribute('aria-current') === 'page')).toEqual(lit);
  });

  it('a click selects the tab and moves the highlight', () => {
    const { tabs, preferences } = renderSidebar();
    const ids = ['schedule', 'history', 'settings', 'home'];
    [1, 2, 3, 0].forEach((index, n) => {
      fireEvent.click(tabs()[index]);
      expect(preferences.getState().activeTab).toBe(ids[n]);
      expect(tabs()[index].classList.contains('is-on')).toBe(true);
      expect(tabs().filter((t) => t.classList.contains('is-on'))).toHaveLength(1);
    });
  });

  it('Now Playing always carries the pulsing live dot, selected or not, playing or not', () => {
    const preferences = createPreferencesStore();
    preferences.setState({ activeTab: 'settings' });
    const { tabs } = renderSidebar(makeEngine({ isPlaying: false }), preferences);
    const dots = tabs().map((t) => t.querySelector('.sidebar-live-dot'));
    expect(dots[0]!.classList.contains('animate-pulse')).toBe(true);
    expect(dots.slice(1)).toEqual([null, null, null]);
  });
});

describe('controls', () => {
  it.each([
    { remainingSeconds: 59, pill: '0m' },
    { remainingSeconds: 60, pill: '1m' },
    { remainingSeconds: 1800, pill: '30m' },
    { remainingSeconds: 3725, pill: '62m' },
  ])('a running timer with $remainingSeconds s left shows the pill $pill in the gold look', ({ remainingSeconds, pill }) => {
    const engine = makeEngine({ sleepTimer: { active: true, endTime: Date.now() + remainingSeconds * 1000, remainingSeconds } });
    const { item } = renderSidebar(engine);
    const sleep = item('Sleep Timer');
    expect(sleep.querySelector('.sidebar-pill')!.textContent).toBe(pill);
    expect(sleep.classList.contains('is-timer')).toBe(true);
  });

  it('the pill follows the countdown and goes with the timer', () => {
    const engine = makeEngine({ sleepTimer: { active: true, endTime: 0, remainingSeconds: 120 } });
    const { item } = renderSidebar(engine);
    act(() => engine.setState({ sleepTimer: { active: true, endTime: 0, remainingSeconds: 119 } }));
    expect(item('Sleep Timer').querySelector('.sidebar-pill')!.textContent).toBe('1m');
    act(() => engine.setState({ sleepTimer: INACTIVE }));
    expect(item('Sleep Timer').querySelector('.sidebar-pill')).toBeNull();
    expect(item('Sleep Timer').classList.contains('is-timer')).toBe(false);
  });

  it('Sleep Timer opens the dialog without touching the timer', () => {
    const { item, engine, preferences } = renderSidebar();
    fireEvent.click(item('Sleep Timer'));
    expect(preferences.getState().showSleepModal).toBe(true);
    expect(engine.getState().setSleepTimer).not.toHaveBeenCalled();
    expect(engine.getState().cancelSleepTimer).not.toHaveBeenCalled();
  });

  it('Do Not Disturb flips the flag and changes only its own look', () => {
    const { item, engine, container } = renderSidebar();
    const before = container.innerHTML;
    fireEvent.click(item('Do Not Disturb'));
    expect(engine.getState().toggleDnd).toHaveBeenCalledTimes(1);
    const dnd = item('Do Not Disturb');
    expect(dnd.classList.contains('is-dnd')).toBe(true);
    expect(dnd.getAttribute('aria-pressed')).toBe('true');
    // Apart from this button the sidebar is drawn exactly as before.
    const restore = (html: string) => html.replace(/ is-dnd/, '').replace('aria-pressed="true"', 'aria-pressed="false"');
    expect(restore(container.innerHTML)).toBe(before);

    fireEvent.click(dnd);
    expect(item('Do Not Disturb').classList.contains('is-dnd')).toBe(false);
  });

  it('Mini Player asks the host for the mini player; a refusal changes nothing', async () => {
    const openMiniPlayer = vi.fn(() => Promise.reject(new Error('refused')));
    window.electronAPI = { openMiniPlayer };
    const { item, container } = renderSidebar();
    const before = container.innerHTML;
    fireEvent.click(item('Mini Player'));
    await Promise.resolve();
    expect(openMiniPlayer).toHaveBeenCalledTimes(1);
    expect(container.innerHTML).toBe(before);
  });
});

describe('theme switch', () => {
  const look = (container: Element) => {
    const button = container.querySelector('.theme-switch')!;
    return {
      text: button.textContent,
      glyph: button.querySelector('svg')!.getAttribute('class'),
      glyphColour: button.querySelector('svg')!.getAttribute('stroke'),
      track: (button.querySelector('.theme-track') as HTMLElement).style.background,
      knob: (button.querySelector('.theme-knob') as HTMLElement).style.transform,
    };
  };

  it('reads Dark with the knob at the right on the saffron track, Light with the knob at the left', () => {
    const { container, preferences } = renderSidebar();
    expect(look(container)).toMatchObject({
      text: 'Dark',
      glyph: expect.stringContaining('lucide-moon'),
      track: 'var(--saffron)',
      knob: 'translateX(20px)',
    });

    fireEvent.click(container.querySelector('.theme-switch')!);
    expect(preferences.getState().theme).toBe('light');
    expect(localStorage.getItem('sunavella_theme')).toBe('light');
    expect(look(container)).toEqual({
      text: 'Light',
      glyph: expect.stringContaining('lucide-sun'),
      glyphColour: '#F59E0B',
      track: 'rgba(0, 0, 0, 0.15)',
      knob: 'translateX(2px)',
    });

    fireEvent.click(container.querySelector('.theme-switch')!);
    expect(look(container).text).toBe('Dark');
    expect(localStorage.getItem('sunavella_theme')).toBe('dark');
  });
});

describe('socials', () => {
  it('five links open the built-in addresses, whatever a loaded configuration says', () => {
    const openExternal = vi.fn(async () => true);
    window.electronAPI = { openExternal };
    configStore.setState({ social: { website: 'https://elsewhere.example', facebook: 'https://elsewhere.example/fb' } });
    const { container } = renderSidebar();
    const buttons = [...container.querySelectorAll<HTMLButtonElement>('.sidebar-social')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Website', 'Facebook', 'Instagram', 'Android App', 'Hosting By']);
    expect(buttons.map((b) => b.querySelector('svg')!.getAttribute('width'))).toEqual(['14', '14', '14', '14', '14']);

    buttons.forEach((b) => fireEvent.click(b));
    const social = builtInConfig().social;
    expect(openExternal.mock.calls.map((c) => (c as unknown[])[0])).toEqual([
      social.website,
      social.facebook,
      social.instagram,
      social.googlePlay,
      social.hosting,
    ]);
    expect(new Set(openExternal.mock.calls.map((c) => (c as unknown[])[0])).size).toBe(5);
  });

  it('without a bridge the links do nothing', () => {
    const { container } = renderSidebar();
    for (const b of container.querySelectorAll('.sidebar-social')) expect(() => fireEvent.click(b)).not.toThrow();
  });
});
