import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { RadioState } from '../core/radio';
import type { PreferencesState } from '../core/preferences';
import { PlayerBar } from './PlayerBar';
import { fakeEngine, nowPlayingRecord } from '../../tests/support/test-engine';

const makeEngine = fakeEngine;

const preferences = createStore(() => ({ visualizerStyle: 'bars' })) as unknown as StoreApi<PreferencesState>;

const record = nowPlayingRecord;

function renderBar(engine: StoreApi<RadioState>) {
  const view = render(<PlayerBar engine={engine} preferences={preferences} />);
  const q = (sel: string) => view.container.querySelector(sel);
  return {
    ...view,
    q,
    playButton: () => q('.player-play') as HTMLButtonElement,
    playGlyph: () => q('.player-play svg')!.getAttribute('class')!,
    muteGlyph: () => q('.player-mute svg')!.getAttribute('class')!,
    slider: () => q('input[type="range"]') as HTMLInputElement,
    percent: () => q('.player-percent')!.textContent,
    liveRegion: () => q('[role="status"]')!,
    /** The bar's text on screen: without what only screen readers get. */
    shownText: () => {
      const copy = view.container.cloneNode(true) as HTMLElement;
      for (const hidden of copy.querySelectorAll('.sr-only')) hidden.remove();
      return copy.textContent;
    },
  };
}

beforeEach(() => {
  // The canvases get no context here; their drawing is covered on its own.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('volume controls', () => {
  it.each([
    { volume: 0.49, isMuted: false, glyph: 'lucide-volume-1', percent: '49%', fill: 49, mute: 'Mute', said: '49 %' },
    { volume: 0.5, isMuted: false, glyph: 'lucide-volume-2', percent: '50%', fill: 50, mute: 'Mute', said: '50 %' },
    { volume: 1, isMuted: false, glyph: 'lucide-volume-2', percent: '100%', fill: 100, mute: 'Mute', said: '100 %' },
    { volume: 0, isMuted: false, glyph: 'lucide-volume-x', percent: '0%', fill: 0, mute: 'Mute', said: '0 %' },
    { volume: 0.8, isMuted: true, glyph: 'lucide-volume-x', percent: '0%', fill: 0, mute: 'Unmute', said: '0 %' },
    { volume: 0.005, isMuted: false, glyph: 'lucide-volume-1', percent: '1%', fill: 0.5, mute: 'Mute', said: '1 %' },
  ])(
    'volume $volume, muted $isMuted: $glyph, $percent, button "$mute", slider "$said"',
    ({ volume, isMuted, glyph, percent, fill, mute, said }) => {
      const bar = renderBar(makeEngine({ volume, isMuted }));
      expect(bar.muteGlyph()).toContain(glyph);
      expect(bar.percent()).toBe(percent);
      expect(bar.q('.player-mute')!.getAttribute('aria-label')).toBe(mute);
      expect(bar.slider().getAttribute('aria-label')).toBe('Volume');
      expect(bar.slider().getAttribute('aria-valuetext')).toBe(said);
      expect(Number(bar.slider().value)).toBeCloseTo(isMuted ? 0 : volume, 9);
      expect(bar.slider().style.background).toBe(
        `linear-gradient(to right, var(--saffron) 0%, var(--saffron) ${fill}%, var(--border-accent) ${fill}%, var(--border-accent) 100%)`,
      );
    },
  );

  it('is a 0..1 slider in steps of 0.01 whose every input goes to setVolume as a number', () => {
    const engine = makeEngine({ volume: 0.8, isMuted: true });
    const bar = renderBar(engine);
    const slider = bar.slider();
    expect([slider.min, slider.max, slider.step]).toEqual(['0', '1', '0.01']);
    for (const value of ['0.37', '0', '1']) {
      fireEvent.input(slider, { target: { value } });
      expect(engine.getState().setVolume).toHaveBeenLastCalledWith(Number(value));
    }
  });

  it('mute button calls toggleMute and the bar follows the engine', () => {
    const engine = makeEngine({ volume: 0.6 });
    const bar = renderBar(engine);
    fireEvent.click(bar.q('.player-mute')!);
    expect(engine.getState().toggleMute).toHaveBeenCalled();
    expect(bar.muteGlyph()).toContain('lucide-volume-2');

    act(() => engine.setState({ isMuted: true }));
    expect(bar.muteGlyph()).toContain('lucide-volume-x');
    expect(bar.percent()).toBe('0%');
  });
});

describe('now-playing texts and art', () => {
  it('shows the station name, tagline and placeholder art before the first answer, with no live row', () => {
    const bar = renderBar(makeEngine({ nowPlaying: null }));
    expect(bar.q('.player-title')!.textContent).toBe('Sunavella FM');
    expect(bar.q('.player-artist')!.textContent).toBe('The Sound of Stillness');
    expect(bar.q('.player-live')).toBeNull();
    expect(bar.q('.player-art img')).toBeNull();
    expect(bar.q('.player-art-placeholder svg')!.getAttribute('class')).toContain('lucide-radio');
  });

  it.each([
    { over: {}, title: 'Metta Sutta', artist: 'Ajahn Chah' },
    { over: { title: '' }, title: 'Sunavella FM', artist: 'Ajahn Chah' },
    { over: { artist: '' }, title: 'Metta Sutta', artist: 'The Sound of Stillness' },
  ])('record $over: "$title" by "$artist"', ({ over, title, artist }) => {
    const bar = renderBar(makeEngine({ nowPlaying: record(over) }));
    expect(bar.q('.player-title')!.textContent).toBe(title);
    expect(bar.q('.player-artist')!.textContent).toBe(artist);
  });

  it('shows the cover image, loaded at once and named by the title, when the record has an address', () => {
    const bar = renderBar(makeEngine({ nowPlaying: record({ artUrl: 'https://img.example/cover.jpg' }) }));
    const img = bar.q('.player-art img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('https://img.example/cover.jpg');
    expect(img.getAttribute('alt')).toBe('Metta Sutta');
    expect(img.getAttribute('loading')).toBe('eager');
    expect(bar.q('.player-art-placeholder')).toBeNull();
  });

  it.each([
    { listeners: 0, isLive: false, texts: ['Live'], users: false, read: 'Live' },
    { listeners: 0, isLive: true, texts: ['Live'], users: false, read: 'Live' },
    { listeners: 42, isLive: false, texts: ['Live', '·', '42'], users: true, read: 'Live 42 listeners' },
    { listeners: 1250, isLive: true, texts: ['Live', '·', '1250'], users: true, read: 'Live 1250 listeners' },
  ])('live row with $listeners listeners (isLive $isLive)', ({ listeners, isLive, texts, users, read }) => {
    const bar = renderBar(makeEngine({ nowPlaying: record({ listeners, isLive }) }));
    const row = bar.q('.player-live')!;
    expect(row.querySelector('.player-live-dot')!.classList.contains('animate-pulse')).toBe(true);
    const spans = [...row.querySelectorAll('span')];
    const shown = spans
      .filter((s) => !s.classList.contains('sr-only'))
      .map((s) => s.textContent)
      .filter((t) => t !== '');
    expect(shown).toEqual(texts);
    expect(row.querySelector('svg.lucide-users') !== null).toBe(users);
    // What a screen reader reads: the dot and the middle dot are hidden, the count is named.
    const spoken = spans
      .filter((s) => !s.closest('[aria-hidden="true"]'))
      .map((s) => s.textContent!.trim())
      .filter(Boolean)
      .join(' ');
    expect(spoken).toBe(read);
  });
});

describe('play button', () => {
  const PLAYING = '0 0 20px rgba(196, 94, 26, 0.4), 0 4px 12px rgba(196, 94, 26, 0.3)';
  const STOPPED = '0 4px 12px rgba(196, 94, 26, 0.2)';

  it.each([
    { name: 'stopped', state: {}, glyph: 'lucide-play', disabled: false, shadow: STOPPED, bars: false, label: 'Play', says: '' },
    {
      name: 'playing',
      state: { isPlaying: true },
      glyph: 'lucide-pause',
      disabled: false,
      shadow: PLAYING,
      bars: true,
      label: 'Pause',
      says: 'Playing',
    },
    {
      name: 'loading',
      state: { isLoading: true },
      glyph: 'lucide-loader',
      disabled: true,
      shadow: STOPPED,
      bars: false,
      label: 'Play',
      says: 'Buffering',
    },
    {
      name: 'buffering while playing',
      state: { isPlaying: true, isBuffering: true },
      glyph: 'lucide-loader',
      disabled: false,
      shadow: PLAYING,
      bars: true,
      label: 'Pause',
      says: 'Buffering',
    },
    // A press while the stream is brought back stops it: the spinner, but enabled.
    {
      name: 'reconnecting',
      state: { isReconnecting: true },
      glyph: 'lucide-loader',
      disabled: false,
      shadow: STOPPED,
      bars: false,
      label: 'Pause',
      says: 'Reconnecting\u2026',
    },
    {
      name: 'stopped by a failure',
      state: { error: 'Stream connection failed. Please try again.' },
      glyph: 'lucide-play',
      disabled: false,
      shadow: STOPPED,
      bars: false,
      label: 'Play',
      says: 'Stream connection failed. Please try again.',
    },
  ])('$name: $glyph, named "$label", the live region says "$says"', ({ state, glyph, disabled, shadow, bars, label, says }) => {
    const engine = makeEngine(state);
    const bar = renderBar(engine);
    const button = bar.playButton();
    expect(button.getAttribute('aria-label')).toBe(label);
    expect(bar.liveRegion().textContent).toBe(says);
    expect(bar.playGlyph()).toContain(glyph);
    expect(bar.playGlyph().includes('animate-spin')).toBe(glyph === 'lucide-loader');
    expect(button.disabled).toBe(disabled);
    expect(button.style.boxShadow).toBe(shadow);
    expect(bar.q('.player-art .playing-bars') !== null).toBe(bars);

    button.click();
    if (disabled) expect(engine.getState().togglePlay).not.toHaveBeenCalled();
    else expect(engine.getState().togglePlay).toHaveBeenCalled();
  });

  it('says "Reconnecting…" in place of the live row while the stream is brought back, with or without a record', () => {
    const engine = makeEngine({ isReconnecting: true });
    const bar = renderBar(engine);
    const label = () => bar.q('.player-live-label')?.textContent ?? null;
    expect(label()).toBe('Reconnecting\u2026');
    expect(bar.liveRegion().textContent).toBe('Reconnecting\u2026');
    act(() => engine.setState({ nowPlaying: record({ listeners: 5 }) }));
    expect(label()).toBe('Reconnecting\u2026');
    expect(bar.shownText()).not.toContain('Live');
    act(() => engine.setState({ isReconnecting: false, isPlaying: true }));
    expect(bar.liveRegion().textContent).toBe('Playing');
    expect(label()).toBe('Live');
    expect(bar.playGlyph()).toContain('lucide-pause');
  });

  it('returns to the stopped look when the engine stops after a failure', () => {
    const engine = makeEngine({ isLoading: true });
    const bar = renderBar(engine);
    act(() => engine.setState({ isLoading: false, isPlaying: false, error: 'Stream connection failed.' }));
    expect(bar.playGlyph()).toContain('lucide-play');
    expect(bar.playButton().disabled).toBe(false);
    expect(bar.q('.playing-bars')).toBeNull();
    // The failure is announced, not shown.
    expect(bar.shownText()).not.toContain('failed');
    expect(bar.liveRegion().textContent).toBe('Stream connection failed.');
  });

  it('sits between two 180×36 spectrum canvases, the right one mirrored', () => {
    const bar = renderBar(makeEngine());
    const centre = bar.q('.player-centre')!;
    const [left, button, right] = [...centre.children];
    expect(left.tagName).toBe('CANVAS');
    expect(button).toBe(bar.playButton());
    expect((right as HTMLElement).style.transform).toBe('scaleX(-1)');
    for (const canvas of [left, right.querySelector('canvas')!]) {
      expect([canvas.getAttribute('width'), canvas.getAttribute('height')]).toEqual(['180', '36']);
      expect(canvas.getAttribute('aria-hidden')).toBe('true'); // a picture of the sound, nothing to read
    }
  });
});
