// Where the host plays the sound, it also draws the spectra itself, laid over
// the web view: the page tells it where each one is and how it looks
// (spectrum_place), and its canvas then draws nothing and keeps its box.
// Whenever something of the page lies over a spectrum (a dialog, a menu, a
// notice) the host's drawing goes and the page's canvas draws again, under
// whatever covers it; so does every spectrum while the page is hidden.
import { isPageShown, onPageShownChange } from './page-shown';

declare global {
  interface Window {
    /** Set by the host before the page's scripts run where it draws the spectra. */
    __SUNAVELLA_SPECTRA__?: { native?: boolean };
  }
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type SpectrumKind = 'canvas' | 'mini';

/** How a spectrum looks, as its component knows it. */
export interface SpectrumLook {
  kind: SpectrumKind;
  style: string;
  playing: boolean;
  mirrored?: boolean;
}

/** One spectrum_place message. */
export interface SpectrumPlacement extends Box {
  window: 'main' | 'mini';
  id: string;
  kind: SpectrumKind;
  clip: Box;
  radius: number;
  style: string;
  mirrored: boolean;
  playing: boolean;
  visible: boolean;
}

export type SendPlacement = (placement: SpectrumPlacement) => Promise<unknown>;

let refused = false; // the host answered that it draws none

/** Whether the host draws this page's spectra (and has not refused to). */
export function hostDrawsSpectra(win: Window | undefined = typeof window !== 'undefined' ? window : undefined): boolean {
  return !refused && win?.__SUNAVELLA_SPECTRA__?.native === true && typeof win.__sunavellaPost === 'function';
}

function sendToHost(placement: SpectrumPlacement): Promise<unknown> {
  const post = window.__sunavellaPost;
  if (typeof post !== 'function') return Promise.reject(new Error('no host'));
  return post(JSON.stringify({ kind: 'invoke', cmd: 'spectrum_place', args: { json: JSON.stringify(placement) } }));
}

// The spectra the page draws itself now, and who wants to know when that changes.
const pageDrawn = new Set<object>();
const drawnListeners = new Set<() => void>();

/** Whether some spectrum of this page is drawn by the page itself now. */
export function pageDrawsSpectra(): boolean {
  return pageDrawn.size > 0;
}

/** Calls `listener` when pageDrawsSpectra() may have changed. Returns the removal. */
export function onPageDrawsChange(listener: () => void): () => void {
  drawnListeners.add(listener);
  return () => drawnListeners.delete(listener);
}

function setPageDrawn(owner: object, drawn: boolean): void {
  const before = pageDrawn.size > 0;
  if (drawn) pageDrawn.add(owner);
  else pageDrawn.delete(owner);
  if (before !== pageDrawn.size > 0) for (const listener of [...drawnListeners]) listener();
}

/** The overlap of two boxes (an empty box where they do not meet). */
export function intersect(a: Box, b: Box): Box {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const right = Math.min(a.x + a.width, b.x + b.width);
  const bottom = Math.min(a.y + a.height, b.y + b.height);
  return { x, y, width: Math.max(0, right - x), height: Math.max(0, bottom - y) };
}

/** The element's content box (inside its borders) in the viewport's CSS pixels. */
export function contentBox(el: HTMLElement): Box {
  const rect = el.getBoundingClientRect();
  const width = el.clientWidth || rect.width;
  const height = el.clientHeight || rect.height;
  // Borders around the content, evenly split where the element is mirrored.
  const left = (rect.width - width) / 2;
  const top = (rect.height - height) / 2;
  return { x: rect.left + left, y: rect.top + top, width, height };
}

/** The part of `box` that shows: within the viewport and every ancestor that clips. */
export function visiblePart(el: HTMLElement, box: Box, win: Window = window): Box {
  let visible = intersect(box, { x: 0, y: 0, width: win.innerWidth, height: win.innerHeight });
  for (let node = el.parentElement; node && visible.width > 0 && visible.height > 0; node = node.parentElement) {
    const style = win.getComputedStyle(node);
    const clips = [style.overflow, style.overflowX, style.overflowY].some((v) => v && v !== 'visible');
    if (!clips) continue;
    const rect = node.getBoundingClientRect();
    visible = intersect(visible, {
      x: rect.left + node.clientLeft,
      y: rect.top + node.clientTop,
      width: node.clientWidth,
      height: node.clientHeight,
    });
  }
  return visible;
}

/**
 * Whether something of the page lies over the visible part of the element:
 * a few points across it hit something that is neither the element nor one
 * of the elements it lies on.
 */
export function isCovered(el: Element, visible: Box, doc: Document = document): boolean {
  if (typeof doc.elementFromPoint !== 'function') return false;
  for (const fx of [0.08, 0.5, 0.92]) {
    for (const fy of [0.15, 0.5, 0.85]) {
      const hit = doc.elementFromPoint(visible.x + visible.width * fx, visible.y + visible.height * fy);
      if (hit && hit !== el && !hit.contains(el)) return true;
    }
  }
  return false;
}

/** The inner corner radius the page clips the element's drawing to. */
function innerRadius(el: HTMLElement, win: Window): number {
  const style = win.getComputedStyle(el);
  const radius = parseFloat(style.borderTopLeftRadius) || 0;
  const border = parseFloat(style.borderTopWidth) || 0;
  return Math.max(0, radius - border);
}

function windowLabel(win: Window): 'main' | 'mini' {
  return win.location?.hash?.startsWith('#/mini') ? 'mini' : 'main';
}

let counter = 0;

export interface SpectrumPlaceWatch {
  /** The look changed (style, playing). */
  update(look: SpectrumLook): void;
  /** Looks again at where the spectrum is now. */
  check(): void;
  stop(): void;
}

/**
 * Follows where `el` is and whether it can be seen, tells the host, and
 * tells `onNative` whether the host draws it now (then the page draws
 * nothing there). Checks on mount, on a resize of the element or the window,
 * a scroll, a change of the document (a dialog or menu opening), the end of
 * a transition or animation, a pointer moving over something, and whenever
 * the page is shown or hidden; the host hears only changes.
 */
export function watchSpectrumPlace(
  el: HTMLElement,
  look: SpectrumLook,
  onNative: (native: boolean) => void,
  send: SendPlacement = sendToHost,
  win: Window = window,
): SpectrumPlaceWatch {
  const id = `${look.kind}-${++counter}`;
  const owner = {};
  let current = look;
  let lastSent = '';
  let native: boolean | null = null;
  let frame: number | null = null;
  let stopped = false;

  const tell = (placement: SpectrumPlacement): void => {
    const text = JSON.stringify(placement);
    if (text === lastSent) return;
    lastSent = text;
    send(placement).catch(() => {
      // The host draws no spectrum: the page draws them all itself from now on.
      refused = true;
      check();
    });
  };

  const setNative = (value: boolean): void => {
    setPageDrawn(owner, !value);
    if (value === native) return;
    native = value;
    onNative(value);
  };

  function check(): void {
    if (stopped) return;
    const box = contentBox(el);
    const clip = visiblePart(el, box, win);
    const seen = clip.width > 0 && clip.height > 0;
    const shows = hostDrawsSpectra(win) && isPageShown() && seen && !isCovered(el, clip, win.document);
    if (hostDrawsSpectra(win) || lastSent !== '') {
      tell({
        window: windowLabel(win),
        id,
        kind: current.kind,
        ...box,
        clip,
        radius: innerRadius(el, win),
        style: current.style,
        mirrored: current.mirrored === true,
        playing: current.playing,
        visible: shows,
      });
    }
    setNative(shows);
  }

  // Many changes come together: one look per frame; at once where no frames come.
  const soon = (): void => {
    if (stopped || frame !== null) return;
    if (!isPageShown() || typeof win.requestAnimationFrame !== 'function') {
      check();
      return;
    }
    frame = win.requestAnimationFrame(() => {
      frame = null;
      check();
    });
  };

  const resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(soon) : null;
  resizes?.observe(el);
  const mutations = typeof MutationObserver === 'function' ? new MutationObserver(soon) : null;
  mutations?.observe(win.document.body ?? win.document.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['class', 'style', 'open', 'hidden'],
  });
  const events = ['resize', 'scroll', 'transitionend', 'animationend', 'mouseover', 'mouseout'];
  for (const name of events) win.addEventListener(name, soon, { capture: true, passive: true });
  const hide = (): void => {
    // Leaving: the host's drawing goes at once.
    if (lastSent !== '') tell({ ...(JSON.parse(lastSent) as SpectrumPlacement), visible: false });
  };
  win.addEventListener('pagehide', hide);
  const stopShown = onPageShownChange(check);

  check();

  return {
    update(next) {
      current = next;
      check();
    },
    check,
    stop() {
      if (stopped) return;
      hide();
      stopped = true;
      if (frame !== null) win.cancelAnimationFrame(frame);
      resizes?.disconnect();
      mutations?.disconnect();
      for (const name of events) win.removeEventListener(name, soon, { capture: true });
      win.removeEventListener('pagehide', hide);
      stopShown();
      setPageDrawn(owner, false);
    },
  };
}

/** Tests only: forget a refusal of the host. */
export function resetSpectrumPlaceForTests(): void {
  refused = false;
  pageDrawn.clear();
}
