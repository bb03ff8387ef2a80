import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { RadioState, SleepTimer } from '../core/radio';
import type { PreferencesState } from '../core/preferences';
import { useStore } from '../core/store';
import { SleepTimerDialog, customTrack, formatRemaining } from './SleepTimerDialog';

const INACTIVE: SleepTimer = { active: false, endTime: null, remainingSeconds: 0 };

/** An engine and preferences that write every call into one log, in order. */
function makeStores(sleepTimer: SleepTimer = INACTIVE) {
  const log: string[] = [];
  const engine = createStore<Partial<RadioState>>()(() => ({
    sleepTimer,
    setSleepTimer: vi.fn((m: number) => void log.push(`setSleepTimer(${m})`)),
    cancelSleepTimer: vi.fn(() => void log.push('cancelSleepTimer()')),
  })) as unknown as StoreApi<RadioState>;
  const preferences = createStore<Partial<PreferencesState>>()((set) => ({
    showSleepModal: true,
    setShowSleepModal: (open: boolean) => {
      log.push(`setShowSleepModal(${open})`);
      set({ showSleepModal: open });
    },
  })) as unknown as StoreApi<PreferencesState>;
  return { log, engine, preferences };
}

/** The dialog as the main layout shows it: present only while the flag is set. */
function Shown({ engine, preferences }: { engine: StoreApi<RadioState>; preferences: StoreApi<PreferencesState> }) {
  const open = useStore(preferences, (s) => s.showSleepModal);
  return open ? <SleepTimerDialog engine={engine} preferences={preferences} /> : null;
}

function renderDialog(sleepTimer?: SleepTimer) {
  const stores = makeStores(sleepTimer);
  const view = render(<Shown engine={stores.engine} preferences={stores.preferences} />);
  const q = <E extends Element = HTMLElement>(sel: string) => view.container.querySelector<E>(sel);
  const button = (text: string) => [...view.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text)!;
  const slider = () => q<HTMLInputElement>('.sleep-slider')!;
  return { ...view, ...stores, q, button, slider };
}

afterEach(cleanup);

describe('remaining-time text', () => {
  it.each([
    [3725, '1h 2m 5s'],
    [3600, '1h 0m 0s'],
    [10800, '3h 0m 0s'],
    [90, '1m 30s'],
    [60, '1m 0s'],
    [59, '59s'],
    [45, '45s'],
    [0, '0s'],
  ])('%i s reads "%s"', (seconds, text) => {
    expect(formatRemaining(seconds)).toBe(text);
  });
});

describe('status box', () => {
  it('shows only while a timer runs, and follows the engine count', () => {
    const running = { active: true, endTime: 1, remainingSeconds: 3725 };
    const { q, engine } = renderDialog(running);
    expect(q('.sleep-status')!.textContent).toBe('Timer Active1h 2m 5sCancel Timer');

    act(() => engine.setState({ sleepTimer: { ...running, remainingSeconds: 3724 } }));
    expect(q('.sleep-remaining')!.textContent).toBe('1h 2m 4s');
    // A status box, whose count is not announced at every second.
    expect(q('.sleep-status')!.getAttribute('role')).toBe('status');
    expect(q('.sleep-remaining')!.getAttribute('aria-live')).toBe('off');

    act(() => engine.setState({ sleepTimer: INACTIVE }));
    expect(q('.sleep-status')).toBeNull();
  });

  it('is absent while no timer runs', () => {
    expect(renderDialog().q('.sleep-status')).toBeNull();
  });
});

describe('actions', () => {
  it.each([
    ['5 min', 5],
    ['15 min', 15],
    ['30 min', 30],
    ['45 min', 45],
    ['1 hour', 60],
    ['2 hours', 120],
  ])('quick set "%s" starts %i minutes, then closes', (label, minutes) => {
    const { button, log, container } = renderDialog({ active: true, endTime: 1, remainingSeconds: 2700 });
    fireEvent.click(button(label));
    expect(log).toEqual([`setSleepTimer(${minutes})`, 'setShowSleepModal(false)']);
    expect(container.querySelector('.sleep-panel')).toBeNull();
  });

  it('lays out the six quick sets in their order', () => {
    const { container } = renderDialog();
    const labels = [...container.querySelectorAll('.sleep-quick button')].map((b) => b.textContent);
    expect(labels).toEqual(['5 min', '15 min', '30 min', '45 min', '1 hour', '2 hours']);
  });

  it('Cancel Timer cancels, then closes', () => {
    const { button, log } = renderDialog({ active: true, endTime: 1, remainingSeconds: 100 });
    fireEvent.click(button('Cancel Timer'));
    expect(log).toEqual(['cancelSleepTimer()', 'setShowSleepModal(false)']);
  });

  it.each(['.sleep-backdrop', '.sleep-close'])('%s only closes; the timer is untouched', (selector) => {
    const { q, log } = renderDialog({ active: true, endTime: 1, remainingSeconds: 100 });
    fireEvent.click(q(selector)!);
    expect(log).toEqual(['setShowSleepModal(false)']);
  });

  it('clicks inside the panel do not close it', () => {
    const { q, log } = renderDialog();
    fireEvent.click(q('.sleep-panel')!);
    fireEvent.click(q('.sleep-title')!);
    expect(log).toEqual([]);
  });
});

describe('custom duration', () => {
  it('is a 1..180 slider in whole minutes, starting at 30', () => {
    const { slider, q } = renderDialog();
    expect([slider().min, slider().max, slider().step, slider().value]).toEqual(['1', '180', '1', '30']);
    expect(q('.sleep-custom-row')!.textContent).toBe('30 minutesSet');
    expect(slider().style.background).toBe(customTrack(30));
  });

  it.each([
    { value: '120', minutes: 120 },
    { value: '1', minutes: 1 },
    { value: '180', minutes: 180 },
  ])('moved to $value, "Set" starts $minutes minutes', ({ value, minutes }) => {
    const { slider, button, q, log } = renderDialog();
    fireEvent.input(slider(), { target: { value } });
    expect(q('.sleep-minutes')!.textContent).toBe(String(minutes));
    expect(log).toEqual([]); // moving the slider starts nothing
    fireEvent.click(button('Set'));
    expect(log).toEqual([`setSleepTimer(${minutes})`, 'setShowSleepModal(false)']);
  });

  it('the track fills to the share of three hours', () => {
    expect(customTrack(90)).toBe(
      'linear-gradient(to right, rgba(196, 94, 26, 0.6) 0%, rgba(196, 94, 26, 0.6) 50%, rgba(255, 255, 255, 0.1) 50%, rgba(255, 255, 255, 0.1) 100%)',
    );
    const { slider } = renderDialog();
    fireEvent.input(slider(), { target: { value: '180' } });
    expect(slider().style.background).toContain('100%, rgba(255, 255, 255, 0.1) 100%');
  });

  it('returns to 30 when the dialog is opened again, and closing by the backdrop started nothing', () => {
    const { slider, q, log, preferences } = renderDialog();
    fireEvent.input(slider(), { target: { value: '120' } });
    fireEvent.click(q('.sleep-backdrop')!);
    expect(q('.sleep-panel')).toBeNull();

    act(() => preferences.getState().setShowSleepModal(true));
    expect(slider().value).toBe('30');
    expect(q('.sleep-minutes')!.textContent).toBe('30');
    expect(log.filter((l) => l.startsWith('setSleepTimer'))).toEqual([]);
  });
});

describe('as a modal dialog', () => {
  /** The dialog as the main layout holds it: beside the rest of the window, one sibling inert already. */
  function Layout({ engine, preferences }: { engine: StoreApi<RadioState>; preferences: StoreApi<PreferencesState> }) {
    const open = useStore(preferences, (s) => s.showSleepModal);
    return (
      <div class="layout">
        <button type="button" class="opener" onClick={() => preferences.getState().setShowSleepModal(true)}>
          Sleep Timer
        </button>
        <section class="content">
          <button type="button">Elsewhere</button>
        </section>
        <div class="already-inert" inert />
        {open && <SleepTimerDialog engine={engine} preferences={preferences} />}
      </div>
    );
  }

  function openFromTheButton(sleepTimer?: SleepTimer) {
    const stores = makeStores(sleepTimer);
    act(() => stores.preferences.setState({ showSleepModal: false }));
    const view = render(<Layout engine={stores.engine} preferences={stores.preferences} />);
    const q = <E extends Element = HTMLElement>(sel: string) => view.container.querySelector<E>(sel)!;
    const opener = q<HTMLButtonElement>('.opener');
    opener.focus();
    act(() => opener.click());
    const inert = () => ['.opener', '.content', '.already-inert'].map((sel) => q(sel).hasAttribute('inert'));
    return { ...view, ...stores, q, opener, inert };
  }

  it('is a modal dialog named by its title', () => {
    const { q } = renderDialog();
    const panel = q('.sleep-panel')!;
    expect([panel.getAttribute('role'), panel.getAttribute('aria-modal')]).toEqual(['dialog', 'true']);
    expect(document.getElementById(panel.getAttribute('aria-labelledby')!)!.textContent).toBe('Sleep Timer');
    expect(q('.sleep-close')!.getAttribute('aria-label')).toBe('Close');
    expect(q<HTMLInputElement>('.sleep-slider')!.getAttribute('aria-label')).toBeTruthy();
  });

  it('takes the focus and makes the rest of the window inert while it is open', () => {
    const { q, inert } = openFromTheButton();
    expect(document.activeElement).toBe(q('.sleep-panel'));
    expect(inert()).toEqual([true, true, true]);
  });

  type Opened = ReturnType<typeof openFromTheButton>;
  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
    [
      'Escape with the focus lost to the page',
      () => {
        (document.activeElement as HTMLElement).blur();
        fireEvent.keyDown(document.body, { key: 'Escape' });
      },
    ],
    ['the close button', (v: Opened) => fireEvent.click(v.q('.sleep-close'))],
    ['a quick set', (v: Opened) => fireEvent.click(v.q('.sleep-quick-button'))],
  ])('closed by %s, it gives the focus back to the button that opened it', (_how, close) => {
    const v = openFromTheButton();
    act(() => void close(v));
    expect(v.container.querySelector('.sleep-panel')).toBeNull();
    expect(document.activeElement).toBe(v.opener);
    // What was inert before the dialog stays so.
    expect(v.inert()).toEqual([false, false, true]);
  });

  it('Escape closes without touching the timer', () => {
    const { log } = openFromTheButton({ active: true, endTime: 1, remainingSeconds: 100 });
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(log).toEqual(['setShowSleepModal(true)', 'setShowSleepModal(false)']);
  });

  it('an Escape that something else has handled already leaves it open', () => {
    const { q } = openFromTheButton();
    const handled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    handled.preventDefault();
    act(() => void q('.sleep-panel').dispatchEvent(handled));
    expect(q('.sleep-panel')).not.toBeNull();
  });

  it('Tab goes round inside it: past the last control to the first, Shift+Tab from the panel to the last', () => {
    const { q } = openFromTheButton({ active: true, endTime: 1, remainingSeconds: 100 });
    const panel = q('.sleep-panel');
    const stops = [...panel.querySelectorAll<HTMLElement>('button, input')];
    const [first, last] = [stops[0], stops[stops.length - 1]];
    expect([first.className, last.className]).toEqual(['sleep-close', 'sleep-set']);

    fireEvent.keyDown(panel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);

    // Between the ends Tab is the browser's own.
    const middle = stops[1];
    middle.focus();
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    middle.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(false);
  });
});
