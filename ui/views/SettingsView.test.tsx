import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import type { ElectronAPI } from '../core/bridge';
import { DEV_UNLOCK_TAPS, createPreferencesStore } from '../core/preferences';
import { SettingsView, versionLine } from './SettingsView';

const noUpdate = vi.fn(async () => null);

function bridge(over: Partial<ElectronAPI> = {}): ElectronAPI {
  return {
    platform: 'linux',
    getAutoStart: vi.fn(async () => false),
    setAutoStart: vi.fn(async () => true),
    openExternal: vi.fn(async () => true),
    ...over,
  };
}

async function renderSettings(preferences = createPreferencesStore()) {
  const view = render(<SettingsView preferences={preferences} checkForUpdate={noUpdate} />);
  await act(async () => {}); // the login-item answer
  const q = (sel: string) => view.container.querySelector(sel);
  const all = (sel: string) => [...view.container.querySelectorAll(sel)];
  return {
    ...view,
    q,
    all,
    preferences,
    version: () => q('.st-version') as HTMLButtonElement,
    toggle: () => q('[role="switch"]') as HTMLButtonElement,
    headings: () => all('.st-heading').map((h) => h.textContent),
  };
}

beforeEach(() => {
  localStorage.clear();
  window.electronAPI = bridge();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.electronAPI;
});

describe('version line', () => {
  const U = DEV_UNLOCK_TAPS;
  const cases = [
    { unlocked: false, taps: 0, text: 'Version 1.0.0', hint: null },
    ...Array.from({ length: U - 1 }, (_, i) => {
      const left = U - (i + 1);
      return { unlocked: false, taps: i + 1, text: 'Version 1.0.0', hint: `(${left} tap${left === 1 ? '' : 's'} to unlock)` };
    }),
    { unlocked: true, taps: 0, text: '\u2699 Version 1.0.0 \u00b7 Dev mode active', hint: null },
  ];

  it.each(cases)('unlocked $unlocked, $taps taps: "$text" $hint', ({ unlocked, taps, text, hint }) => {
    expect(versionLine('1.0.0', unlocked, taps)).toEqual({ text, hint, unlocked });
  });

  it('reads "(1 tap to unlock)" with one tap left, in the singular', () => {
    expect(versionLine('1.0.0', false, U - 1).hint).toBe('(1 tap to unlock)');
  });

  it('each tap counts; the last one unlocks and shows the developer section between Social and About', async () => {
    const s = await renderSettings();
    expect(s.version().textContent).toBe('Version 1.0.0');
    expect(s.q('.st-version-hint')).toBeNull();
    expect(s.q('.dev-section')).toBeNull();
    for (let t = 1; t < U; t++) {
      fireEvent.click(s.version());
      expect(s.q('.st-version-hint')!.textContent).toBe(versionLine('1.0.0', false, t).hint);
    }
    fireEvent.click(s.version());
    expect(s.version().textContent).toBe('\u2699 Version 1.0.0 \u00b7 Dev mode active');
    expect(s.version().classList.contains('st-version-unlocked')).toBe(true);

    const blocks = [...s.q('.st-view')!.children];
    const devAt = blocks.findIndex((b) => b.classList.contains('dev-section'));
    expect(blocks[devAt - 1].querySelector('.st-heading')!.textContent).toBe('Social');
    expect(blocks[devAt + 1].querySelector('.st-heading')!.textContent).toBe('About');

    fireEvent.click(s.version()); // a tap while unlocked changes nothing
    expect(s.preferences.getState()).toMatchObject({ devModeUnlocked: true, devTapCount: 0 });
  });

  it('the tap count lives in the preferences: a new view keeps it', async () => {
    const preferences = createPreferencesStore();
    const first = await renderSettings(preferences);
    for (let i = 0; i < 3; i++) fireEvent.click(first.version());
    first.unmount();
    const again = await renderSettings(preferences);
    expect(again.q('.st-version-hint')!.textContent).toBe(versionLine('1.0.0', false, 3).hint);
  });
});

describe('developer options', () => {
  async function unlocked(style?: string, mode?: string) {
    if (style) localStorage.setItem('sunavella_visualizer_style', style);
    if (mode) localStorage.setItem('sunavella_carousel_mode', mode);
    localStorage.setItem('sunavella_dev_unlocked', '1');
    const s = await renderSettings();
    const cards = () => s.all('.dev-card');
    const on = (card: Element) => [...card.querySelectorAll('.option-card-on .option-label')].map((l) => l.textContent);
    const pill = (card: Element) => card.querySelector('.dev-active-pill')!.textContent;
    return { ...s, cards, on, pill };
  }

  it('choosing "Waveform" turns its card on and the pill reads "Waveform"', async () => {
    const s = await unlocked();
    const [visual] = s.cards();
    expect(s.on(visual)).toEqual(['Classic Bars']);
    expect(s.pill(visual)).toBe('Classic Bars');
    fireEvent.click([...visual.querySelectorAll('.option-card')][3]);
    expect(s.preferences.getState().visualizerStyle).toBe('waveform');
    expect(s.on(s.cards()[0])).toEqual(['Waveform']);
    expect(s.pill(s.cards()[0])).toBe('Waveform');
  });

  it.each([
    { style: 'smooth', on: ['Smooth Curve'], pill: 'Smooth Curve' },
    { style: 'circles', on: ['Circles'], pill: 'Circles' },
    { style: 'lasers', on: [], pill: 'Waveform' },
  ])('stored style $style: on $on, pill $pill', async ({ style, on, pill }) => {
    const s = await unlocked(style);
    expect(s.on(s.cards()[0])).toEqual(on);
    expect(s.pill(s.cards()[0])).toBe(pill);
  });

  it.each([
    { mode: undefined, on: ['Recent + Ads'], pill: 'Recent + Ads' },
    { mode: 'ads-only', on: ['Ads Only'], pill: 'Ads Only' },
    { mode: 'other', on: [], pill: 'Recent + Ads' },
  ])('carousel mode $mode: on $on, pill $pill', async ({ mode, on, pill }) => {
    const s = await unlocked(undefined, mode);
    expect(s.on(s.cards()[1])).toEqual(on);
    expect(s.pill(s.cards()[1])).toBe(pill);
  });

  it('"Hide developer options" removes the section at once and keeps the chosen mode', async () => {
    const s = await unlocked();
    fireEvent.click([...s.cards()[1].querySelectorAll('.option-card')][1]);
    expect(s.preferences.getState().carouselMode).toBe('ads-only');
    fireEvent.click(s.getByText('Hide developer options'));
    expect(s.q('.dev-section')).toBeNull();
    expect(s.preferences.getState()).toMatchObject({ devModeUnlocked: false, carouselMode: 'ads-only' });
    expect(localStorage.getItem('sunavella_carousel_mode')).toBe('ads-only');
    expect(s.version().textContent).toBe('Version 1.0.0');
  });
});

describe('start with system', () => {
  it('shows off until the host answers, then its answer', async () => {
    let answer!: (v: boolean) => void;
    window.electronAPI = bridge({ getAutoStart: vi.fn(() => new Promise<boolean>((r) => (answer = r))) });
    const s = await renderSettings();
    expect(s.toggle().getAttribute('aria-checked')).toBe('false');
    await act(async () => answer(true));
    expect(s.toggle().getAttribute('aria-checked')).toBe('true');
    expect(s.toggle().classList.contains('st-switch-on')).toBe(true);
  });

  it.each([
    { name: 'confirmed', answer: true, shown: 'true' },
    { name: 'refused', answer: false, shown: 'false' },
  ])('a click asks to enable; the switch follows only a true answer ($name)', async ({ answer, shown }) => {
    const setAutoStart = vi.fn(async () => answer);
    window.electronAPI = bridge({ setAutoStart });
    const s = await renderSettings();
    await act(async () => {
      fireEvent.click(s.toggle());
    });
    expect(setAutoStart).toHaveBeenCalledWith(true);
    expect(s.toggle().getAttribute('aria-checked')).toBe(shown);
  });

  it('switching off asks for false when the switch shows on', async () => {
    const setAutoStart = vi.fn(async () => true);
    window.electronAPI = bridge({ getAutoStart: vi.fn(async () => true), setAutoStart });
    const s = await renderSettings();
    await act(async () => {
      fireEvent.click(s.toggle());
    });
    expect(setAutoStart).toHaveBeenCalledWith(false);
    expect(s.toggle().getAttribute('aria-checked')).toBe('false');
  });

  it('without a host the switch stays off and a click does nothing', async () => {
    delete window.electronAPI;
    const s = await renderSettings();
    await act(async () => {
      fireEvent.click(s.toggle());
    });
    expect(s.toggle().getAttribute('aria-checked')).toBe('false');
  });
});

describe('track notifications', () => {
  const notificationsSwitch = (s: Awaited<ReturnType<typeof renderSettings>>) =>
    s.q('[role="switch"][aria-label="Track notifications"]') as HTMLButtonElement;

  it('a third system card, on by default; a click switches it off and stores it, the next on again', async () => {
    const s = await renderSettings();
    const titles = s.all('.st-system-card .st-item-title').map((t) => t.textContent);
    expect(titles).toEqual([
      'Start with System',
      'Track notifications',
      'Keep the computer awake while playing',
      'Start in the tray',
      'Motion',
      'Programme reminders',
      'Clear Cache',
    ]);
    expect(notificationsSwitch(s).getAttribute('aria-checked')).toBe('true');
    expect(notificationsSwitch(s).classList.contains('st-switch-on')).toBe(true);

    await act(async () => {
      fireEvent.click(notificationsSwitch(s));
    });
    expect(s.preferences.getState().trackNotifications).toBe(false);
    expect(localStorage.getItem('sunavella_track_notifications')).toBe('0');
    expect(notificationsSwitch(s).getAttribute('aria-checked')).toBe('false');

    await act(async () => {
      fireEvent.click(notificationsSwitch(s));
    });
    expect(notificationsSwitch(s).getAttribute('aria-checked')).toBe('true');
    expect(localStorage.getItem('sunavella_track_notifications')).toBe('1');
  });

  it('shows off when stored off, also without a host', async () => {
    localStorage.setItem('sunavella_track_notifications', '0');
    delete window.electronAPI;
    const s = await renderSettings();
    expect(notificationsSwitch(s).getAttribute('aria-checked')).toBe('false');
  });
});

describe('the desktop switches', () => {
  it.each([
    ['Keep the computer awake while playing', 'keepAwake', 'sunavella_keep_awake', true],
    ['Start in the tray', 'startInTray', 'sunavella_start_in_tray', false],
  ] as const)('"%s": %s, stored as %s, is %s at first; each click flips it and stores it', async (label, field, key, initially) => {
    const s = await renderSettings();
    const sw = () => s.q(`[role="switch"][aria-label="${label}"]`) as HTMLButtonElement;
    expect(sw().getAttribute('aria-checked')).toBe(String(initially));
    for (const expected of [!initially, initially]) {
      await act(async () => {
        fireEvent.click(sw());
      });
      expect(s.preferences.getState()[field]).toBe(expected);
      expect(localStorage.getItem(key)).toBe(expected ? '1' : '0');
      expect(sw().getAttribute('aria-checked')).toBe(String(expected));
    }
  });

  it('read back from storage at the next start', () => {
    localStorage.setItem('sunavella_keep_awake', '0');
    localStorage.setItem('sunavella_start_in_tray', '1');
    expect(createPreferencesStore().getState()).toMatchObject({ keepAwake: false, startInTray: true });
    localStorage.setItem('sunavella_keep_awake', 'garbage');
    localStorage.setItem('sunavella_start_in_tray', 'true');
    expect(createPreferencesStore().getState()).toMatchObject({ keepAwake: true, startInTray: false });
  });
});

describe('motion', () => {
  const choices = (s: Awaited<ReturnType<typeof renderSettings>>) =>
    s.all('[role="radiogroup"][aria-label="Motion"] [role="radio"]') as HTMLButtonElement[];
  const checked = (s: Awaited<ReturnType<typeof renderSettings>>) =>
    choices(s)
      .filter((c) => c.getAttribute('aria-checked') === 'true')
      .map((c) => c.textContent);

  it.each([
    { stored: null, shown: 'Follow the desktop' },
    { stored: 'full', shown: 'Full' },
    { stored: 'reduced', shown: 'Reduced' },
    { stored: 'sideways', shown: 'Follow the desktop' }, // a text from elsewhere follows the desktop
  ])('stored $stored shows "$shown" as the one choice', async ({ stored, shown }) => {
    if (stored !== null) localStorage.setItem('sunavella_motion', stored);
    const s = await renderSettings();
    expect(choices(s).map((c) => c.textContent)).toEqual(['Follow the desktop', 'Full', 'Reduced']);
    expect(checked(s)).toEqual([shown]);
  });

  it('a choice is stored, shown, and a fresh start reads it back', async () => {
    const s = await renderSettings();
    await act(async () => {
      fireEvent.click(choices(s)[2]);
    });
    expect(s.preferences.getState().motion).toBe('reduced');
    expect(localStorage.getItem('sunavella_motion')).toBe('reduced');
    expect(checked(s)).toEqual(['Reduced']);
    expect(choices(s)[2].classList.contains('st-segment-on')).toBe(true);
    await act(async () => {
      fireEvent.click(choices(s)[0]);
    });
    expect(localStorage.getItem('sunavella_motion')).toBe('system');
    expect(createPreferencesStore().getState().motion).toBe('system');
    expect(checked(s)).toEqual(['Follow the desktop']);
  });
  it("is one tab stop whose arrows choose, leaving the player's arrow keys alone", async () => {
    localStorage.setItem('sunavella_motion', 'full');
    const s = await renderSettings();
    expect(choices(s).map((c) => c.tabIndex)).toEqual([-1, 0, -1]);
    const group = s.q('[role="radiogroup"][aria-label="Motion"]')!;
    choices(s)[1].focus();
    let unhandled = true;
    await act(async () => {
      unhandled = fireEvent.keyDown(choices(s)[1], { key: 'ArrowDown' });
    });
    expect(unhandled).toBe(false); // not the volume's any more
    expect(s.preferences.getState().motion).toBe('reduced');
    expect(checked(s)).toEqual(['Reduced']);
    expect(document.activeElement).toBe(choices(s)[2]);
    expect(choices(s).map((c) => c.tabIndex)).toEqual([-1, -1, 0]);
    await act(async () => {
      fireEvent.keyDown(group, { key: 'ArrowRight' }); // round to the first
    });
    expect(checked(s)).toEqual(['Follow the desktop']);
    expect(document.activeElement).toBe(choices(s)[0]);
    await act(async () => {
      unhandled = fireEvent.keyDown(choices(s)[0], { key: 'ArrowDown', ctrlKey: true });
    });
    expect(unhandled).toBe(true);
    expect(checked(s)).toEqual(['Follow the desktop']);
  });
});

describe('the rest of the page', () => {
  it('"Clear" empties the whole local storage and leaves the values in memory', async () => {
    localStorage.setItem('sunavella_theme', 'light');
    localStorage.setItem('sunavella_volume', '0.3');
    localStorage.setItem('someone_else', 'x');
    const preferences = createPreferencesStore();
    const s = await renderSettings(preferences);
    fireEvent.click(s.getByText('Clear'));
    expect(localStorage.length).toBe(0);
    expect(preferences.getState().theme).toBe('light');
  });

  it('sections, contact values as plain text, and the five social links opened through the host', async () => {
    const s = await renderSettings();
    expect(s.headings()).toEqual(['System', 'Contact', 'Social', 'About']);
    expect(s.all('.st-contact-label').map((l) => l.textContent)).toEqual(['Address', 'Phone', 'Phone', 'Email']);
    expect(s.all('.st-contact-value').every((v) => v.textContent && !v.querySelector('a'))).toBe(true);

    const buttons = s.all('.st-social') as HTMLButtonElement[];
    expect(buttons.map((b) => b.textContent)).toEqual(['Website', 'Facebook', 'Instagram', 'Android App', 'Hosting']);
    for (const b of buttons) fireEvent.click(b);
    const opened = (window.electronAPI!.openExternal as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0]);
    expect(opened).toHaveLength(5);
    expect(opened[0]).toBe('https://sunavellafm.com');
    expect(opened.every((u) => /^https:\/\//.test(u as string))).toBe(true);
    expect(buttons.every((b) => b.querySelector('svg'))).toBe(true);
  });

  it('About: the update notice gets the version and the host platform; the badge is a plain link', async () => {
    window.electronAPI = bridge({ platform: 'darwin' });
    const s = await renderSettings();
    expect(noUpdate).toHaveBeenLastCalledWith('1.0.0', 'darwin');
    expect(s.q('.update-label')!.textContent).toBe('Version 1.0.0 (macOS)');
    expect(s.q('.st-copyright')!.textContent).toContain(String(new Date().getFullYear()));
    const link = s.q('.st-badge-row a') as HTMLAnchorElement;
    expect(link.getAttribute('href')).toMatch(/^https:\/\//);
    expect(link.getAttribute('target')).toBeNull();
    expect(link.querySelector('img')!.getAttribute('alt')).toMatch(/\S/);
    // Following it is the web view's business, not the host's URL opener.
    link.addEventListener('click', (e) => e.preventDefault());
    fireEvent.click(link);
    expect(window.electronAPI!.openExternal).not.toHaveBeenCalled();
  });
});

describe('programme reminders', () => {
  const leadGroup = (s: Awaited<ReturnType<typeof renderSettings>>) => s.q('[role="radiogroup"][aria-label="Remind me"]')!;
  const chosen = (s: Awaited<ReturnType<typeof renderSettings>>) =>
    [...leadGroup(s).querySelectorAll('[aria-checked="true"]')].map((b) => b.textContent);

  it('offers the four leads, 5 minutes at first', async () => {
    const s = await renderSettings();
    expect([...leadGroup(s).querySelectorAll('[role="radio"]')].map((b) => b.textContent)).toEqual([
      'At the start',
      '5 min before',
      '15 min before',
      '30 min before',
    ]);
    expect(chosen(s)).toEqual(['5 min before']);
  });

  it('a choice goes to the preferences and to the host, which announces the reminders', async () => {
    const setItem = vi.fn(async () => null);
    window.electronAPI = bridge({ getItem: vi.fn(async () => null), setItem });
    const s = await renderSettings();
    await act(async () => {
      fireEvent.click([...leadGroup(s).querySelectorAll('[role="radio"]')][2]);
    });
    expect(chosen(s)).toEqual(['15 min before']);
    expect(s.preferences.getState().reminderLead).toBe(15);
    expect(setItem).toHaveBeenCalledWith('reminder_lead', '15');
  });

  it.each([
    ['30', '30 min before'],
    ['0', 'At the start'],
    ['12', '5 min before'],
  ])("the host's stored %j is what shows (%s)", async (stored, label) => {
    window.electronAPI = bridge({
      getItem: vi.fn(async (key: string) => (key === 'reminder_lead' ? stored : null)),
      setItem: vi.fn(async () => null),
    });
    const s = await renderSettings();
    expect(chosen(s)).toEqual([label]);
  });
});

describe('wake-up alarm card', () => {
  it('shows only where the host keeps the alarm', async () => {
    const s = await renderSettings();
    expect(s.q('[role="switch"][aria-label="Wake-up alarm"]')).toBeNull();
    cleanup();
    window.electronAPI = bridge({ getItem: vi.fn(async () => null), setItem: vi.fn(async () => null) });
    const t = await renderSettings();
    expect(t.q('[role="switch"][aria-label="Wake-up alarm"]')).not.toBeNull();
    expect(t.q('input[aria-label="Alarm time"]')).not.toBeNull();
  });
});
