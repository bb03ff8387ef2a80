import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import type { NowPlaying } from '../core/radio';
import { MiniPlayerView } from './MiniPlayerView';
import { fakeEngine, nowPlayingRecord } from '../../tests/support/test-engine';

const makeEngine = fakeEngine;

const record = (over: Partial<NowPlaying> = {}) =>
  nowPlayingRecord({ title: 'Karaniya Metta Sutta', artist: 'Ven. Dhammika', isLive: true, listeners: 3, ...over });

function renderMini(engine = makeEngine()) {
  const view = render(<MiniPlayerView engine={engine} />);
  const q = <E extends Element = HTMLElement>(sel: string) => view.container.querySelector<E>(sel);
  const button = (label: string) => q<HTMLButtonElement>(`button[title="${label}"]`)!;
  return { ...view, q, button, engine };
}

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.electronAPI;
});

describe('play button', () => {
  const PLAYING = '0 0 18px rgba(196,94,26,0.65)';
  const STOPPED = '0 2px 8px rgba(196,94,26,0.30)';

  it.each([
    { name: 'stopped', state: {}, glyph: 'lucide-play', disabled: false, shadow: STOPPED, label: 'Play', says: '' },
    {
      name: 'loading',
      state: { isLoading: true },
      glyph: 'lucide-loader',
      disabled: true,
      shadow: STOPPED,
      label: 'Play',
      says: 'Buffering',
    },
    {
      name: 'playing',
      state: { isPlaying: true },
      glyph: 'lucide-pause',
      disabled: false,
      shadow: PLAYING,
      label: 'Pause',
      says: 'Playing',
    },
    {
      name: 'buffering while playing',
      state: { isPlaying: true, isBuffering: true },
      glyph: 'lucide-loader',
      disabled: false,
      shadow: PLAYING,
      label: 'Pause',
      says: 'Buffering',
    },
    // The main window brings its stream back; a press here stops that.
    {
      name: 'reconnecting',
      state: { isReconnecting: true },
      glyph: 'lucide-loader',
      disabled: false,
      shadow: STOPPED,
      label: 'Pause',
      says: 'Reconnecting\u2026',
    },
  ])(
    '$name: $glyph, disabled $disabled, named "$label", the live region says "$says"',
    ({ state, glyph, disabled, shadow, label, says }) => {
      const { q, engine } = renderMini(makeEngine(state));
      const play = q<HTMLButtonElement>('.mini-play')!;
      expect(play.getAttribute('aria-label')).toBe(label);
      expect(q('[role="status"]')!.textContent).toBe(says);
      const svg = play.querySelector('svg')!;
      expect(svg.getAttribute('class')).toContain(glyph);
      expect(svg.getAttribute('width')).toBe('13');
      expect(svg.getAttribute('class')!.includes('mini-spinner')).toBe(glyph === 'lucide-loader');
      expect(play.disabled).toBe(disabled);
      expect(play.style.boxShadow).toBe(shadow);

      play.click();
      expect(engine.getState().togglePlay).toHaveBeenCalledTimes(disabled ? 0 : 1);
    },
  );

  it('redraws from every mirrored state', () => {
    const { q, engine } = renderMini();
    const glyph = () => q('.mini-play svg')!.getAttribute('class');
    const live = () => q('.mini-live')!.textContent;
    act(() => engine.setState({ isLoading: true }));
    expect(glyph()).toContain('lucide-loader');
    act(() => engine.setState({ isLoading: false, isPlaying: true }));
    expect(glyph()).toContain('lucide-pause');
    expect(live()).toBe('Live');
    act(() => engine.setState({ isPlaying: false, isReconnecting: true }));
    expect(glyph()).toContain('lucide-loader');
    expect(live()).toBe('Reconnecting\u2026');
    expect(q('[role="status"]')!.textContent).toBe('Reconnecting\u2026');
    act(() => engine.setState({ isReconnecting: false }));
    expect(glyph()).toContain('lucide-play');
    expect(live()).toBe('Live');
  });
});

describe('texts and art', () => {
  it.each([
    { name: 'no record', nowPlaying: null, title: 'Sunavella FM', artist: 'The Sound of Stillness' },
    { name: 'a record', nowPlaying: record(), title: 'Karaniya Metta Sutta', artist: 'Ven. Dhammika' },
    { name: 'empty title', nowPlaying: record({ title: '' }), title: 'Sunavella FM', artist: 'Ven. Dhammika' },
    { name: 'empty artist', nowPlaying: record({ artist: '' }), title: 'Karaniya Metta Sutta', artist: 'The Sound of Stillness' },
  ])('$name: "$title" by "$artist"', ({ nowPlaying, title, artist }) => {
    const { q } = renderMini(makeEngine({ nowPlaying }));
    expect(q('.mini-title')!.textContent).toBe(title);
    expect(q('.mini-artist')!.textContent).toBe(artist);
  });

  it.each([
    { name: 'no record', nowPlaying: null },
    { name: 'a record without a cover', nowPlaying: record({ artUrl: '' }) },
  ])('$name: the gradient tile with the station icon', ({ nowPlaying }) => {
    const { q } = renderMini(makeEngine({ nowPlaying }));
    expect(q('.mini-art-image')).toBeNull();
    expect(q('.mini-art-placeholder img')!.getAttribute('src')).toBe('./assets/icon.png');
    expect(q('.mini-art-placeholder img')!.getAttribute('alt')).toBe(''); // decoration, not a cover
  });

  it('a cover fills the tile, loaded at once and named by the title', () => {
    const { q } = renderMini(makeEngine({ nowPlaying: record({ artUrl: 'https://img.example/a.jpg' }) }));
    const img = q<HTMLImageElement>('.mini-art img')!;
    expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
    expect(img.getAttribute('alt')).toBe('Karaniya Metta Sutta');
    expect(img.getAttribute('loading')).toBe('eager');
    expect(q('.mini-art-placeholder')).toBeNull();
  });

  it.each([false, true])('the live marker shows whether or not anything plays (playing %s)', (isPlaying) => {
    const { q } = renderMini(makeEngine({ isPlaying }));
    expect(q('.mini-live')!.textContent).toBe('Live');
    expect(q('.mini-live-dot')).not.toBeNull();
  });
});

describe('Expand and Close', () => {
  it.each(['Expand', 'Close'])('%s closes the mini player through the host', (label) => {
    const closeMiniPlayer = vi.fn(async () => {});
    window.electronAPI = { closeMiniPlayer };
    const { button, engine } = renderMini();
    fireEvent.click(button(label));
    expect(closeMiniPlayer).toHaveBeenCalledTimes(1);
    expect(engine.getState().togglePlay).not.toHaveBeenCalled();
  });

  it('glyph colours follow the pointer in and out', () => {
    const { button } = renderMini();
    const close = button('Close');
    const expand = button('Expand');
    expect(close.style.color).toBe('rgb(0, 0, 0)');
    expect(close.style.background).toBe('rgba(209, 0, 0, 0.7)');
    expect(expand.style.color).toBe('rgba(255, 255, 255, 0.28)');

    fireEvent.mouseEnter(close);
    expect(close.style.color).toBe('rgb(248, 113, 113)');
    expect(expand.style.color).toBe('rgba(255, 255, 255, 0.28)');
    fireEvent.mouseLeave(close);
    expect(close.style.color).toBe('rgb(0, 0, 0)');

    fireEvent.mouseEnter(expand);
    expect(expand.style.color).toBe('rgba(255, 255, 255, 0.7)');
    fireEvent.mouseLeave(expand);
    expect(expand.style.color).toBe('rgba(255, 255, 255, 0.28)');
  });

  it('without a bridge, or with a host that refuses, nothing happens', async () => {
    const { button, container } = renderMini();
    expect(() => fireEvent.click(button('Close'))).not.toThrow();
    window.electronAPI = { closeMiniPlayer: vi.fn(() => Promise.reject(new Error('gone'))) };
    const before = container.innerHTML;
    fireEvent.click(button('Expand'));
    await Promise.resolve();
    expect(container.innerHTML).toBe(before);
  });
});

describe('page', () => {
  it('the card holds a drag strip, then a body exempt from dragging, and the spectrum strip', () => {
    const { q } = renderMini();
    const card = q('.mini-card')!;
    const [strip, body] = [...card.children];
    expect(strip.classList.contains('drag-region')).toBe(true);
    expect(strip.querySelector('svg')!.getAttribute('class')).toContain('lucide-grip-horizontal');
    expect(body.classList.contains('no-drag')).toBe(true);
    expect(body.querySelector('.mini-spectrum-slot canvas')!.getAttribute('aria-hidden')).toBe('true');
    expect(strip.getAttribute('aria-hidden')).toBe('true'); // the grip is for the pointer only
  });

  it('makes the page transparent only while it is shown', () => {
    const { unmount } = renderMini();
    const style = () => [...document.querySelectorAll('style')].map((s) => s.textContent).join('');
    expect(style()).toMatch(/html, body, #root \{\s*background: transparent;/);
    expect(style()).toContain('@keyframes miniPulse');
    expect(style()).toContain('@keyframes miniSpin');
    unmount();
    expect(style()).not.toContain('miniPulse');
  });
});
