import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import { useEffect } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { createPreferencesStore, type PreferencesState } from '../core/preferences';
import { MainLayout } from './MainLayout';
import { fakeEngine } from '../../tests/support/test-engine';

// The tab views stand in as stubs that record when they are built and torn down.
const lifecycle = vi.hoisted(() => [] as string[]);
vi.mock('./NowPlayingView', () => ({ NowPlayingView: () => stub('home') }));
vi.mock('./ScheduleView', () => ({ ScheduleView: () => stub('schedule') }));
vi.mock('./HistoryView', () => ({ HistoryView: () => stub('history') }));
vi.mock('./SettingsView', () => ({ SettingsView: () => stub('settings') }));

function Stub({ name }: { name: string }) {
  useEffect(() => {
    lifecycle.push(`+${name}`);
    return () => void lifecycle.push(`-${name}`);
  }, []);
  return <div data-view={name} />;
}
function stub(name: string) {
  return <Stub name={name} />;
}

const makeEngine = () => fakeEngine();

function renderLayout(preferences: StoreApi<PreferencesState> = createPreferencesStore()) {
  const view = render(<MainLayout engine={makeEngine()} preferences={preferences} />);
  const shown = () => [...view.container.querySelectorAll('.content-area [data-view]')].map((e) => e.getAttribute('data-view'));
  const lit = () => [...view.container.querySelectorAll('.sidebar-tab.is-on')].map((e) => e.textContent);
  return { ...view, preferences, shown, lit };
}

beforeEach(() => {
  lifecycle.length = 0;
  localStorage.clear();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('frame', () => {
  it('stacks title bar, the row of sidebar and content area, and the player bar inside the grain layer', () => {
    const { container } = renderLayout();
    const layout = container.firstElementChild!;
    expect(layout.classList.contains('grain-overlay')).toBe(true);
    const [titleBar, row, playerBar, ...rest] = [...layout.children];
    expect(titleBar.classList.contains('title-bar')).toBe(true);
    expect([...row.children].map((c) => c.className)).toEqual(['sidebar scrollbar-hide', 'content-area scrollbar-hide']);
    expect(playerBar.classList.contains('player-bar')).toBe(true);
    expect(rest).toEqual([]);
  });

  it('draws the sleep-timer dialog last, only while it is open', () => {
    const { container, preferences } = renderLayout();
    const layout = container.firstElementChild!;
    expect(container.querySelector('.sleep-overlay')).toBeNull();
    act(() => preferences.getState().setShowSleepModal(true));
    expect(layout.lastElementChild!.classList.contains('sleep-overlay')).toBe(true);
    act(() => preferences.getState().setShowSleepModal(false));
    expect(container.querySelector('.sleep-overlay')).toBeNull();
  });
});

describe('content area', () => {
  it.each([
    { activeTab: 'home', view: 'home', lit: ['Now Playing'] },
    { activeTab: 'schedule', view: 'schedule', lit: ['Schedule'] },
    { activeTab: 'history', view: 'history', lit: ['History'] },
    { activeTab: 'settings', view: 'settings', lit: ['Settings'] },
    { activeTab: 'about', view: 'home', lit: [] },
    { activeTab: '', view: 'home', lit: [] },
  ])('activeTab "$activeTab" shows the $view view', ({ activeTab, view, lit }) => {
    const preferences = createPreferencesStore();
    preferences.setState({ activeTab: activeTab as PreferencesState['activeTab'] });
    const layout = renderLayout(preferences);
    expect(layout.shown()).toEqual([view]);
    expect(layout.lit()).toEqual(lit);
  });

  it('starts at Now Playing', () => {
    expect(renderLayout().shown()).toEqual(['home']);
  });

  it('builds the view afresh on every selection and tears the previous one down', () => {
    const { preferences, shown } = renderLayout();
    for (const tab of ['settings', 'history', 'settings', 'nonsense', 'home'] as const) {
      act(() => preferences.getState().setActiveTab(tab as PreferencesState['activeTab']));
    }
    expect(shown()).toEqual(['home']);
    expect(lifecycle).toEqual([
      '+home',
      '-home',
      '+settings',
      '-settings',
      '+history',
      '-history',
      '+settings',
      '-settings',
      '+home', // an unknown tab shows the home view
      '-home',
      '+home',
    ]);
  });

  it('a change of another preference keeps the shown view', () => {
    const { preferences } = renderLayout();
    act(() => preferences.getState().toggleTheme());
    act(() => preferences.getState().setShowSleepModal(true));
    expect(lifecycle).toEqual(['+home']);
  });
});
