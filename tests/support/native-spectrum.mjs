// What the tests read of the spectra the host draws over the web view: the
// host's report of its overlays (SUNAVELLA_SPECTRUM_STATS=1 prints each
// place, removal and a count of pictures per second), the page's spectrum
// canvases and what they drew, and the spectrum's colours in a screenshot.
// Used under Xvfb and inside the real desktops alike.

import { inPage } from './app.mjs';
import { until } from './wait.mjs';

/**
 * Pixels of the spectra's colours (red to yellow) within a box of the
 * picture; `faint` also counts the mini strip's translucent, thin bars.
 */
export function litIn(png, box, scale = 1, faint = false) {
  let lit = 0;
  const x0 = Math.max(0, Math.ceil(box.x * scale)),
    x1 = Math.min(png.width, Math.floor((box.x + box.width) * scale));
  const y0 = Math.max(0, Math.ceil(box.y * scale)),
    y1 = Math.min(png.height, Math.floor((box.y + box.height) * scale));
  for (let y = y0; y < y1; y++)
    for (let x = x0; x < x1; x++) {
      const [r, g, b] = png.at(x, y);
      if (faint ? r > 70 && r - b > 40 && g < r : r > 140 && r - b > 90 && g < r) lit++;
    }
  return lit;
}

/** The host's last word on each overlay: its place (logical px) or its removal. */
export function overlays(output) {
  const state = new Map();
  for (const line of output.split('\n')) {
    const m = /^spectrum:(place|remove) (\{.*\})$/.exec(line);
    if (!m) continue;
    const o = JSON.parse(m[2]);
    if (m[1] === 'place') state.set(o.id, o);
    else state.delete(o.id);
  }
  return state;
}

/** Pictures per second of each overlay, from the host's last full second. */
export function rates(output) {
  const lines = output.split('\n').filter((l) => l.startsWith('spectrum:frames '));
  return lines.length ? JSON.parse(lines[lines.length - 1].slice('spectrum:frames '.length)) : {};
}

/** The page's spectra: content box and visible part, CSS pixels, in page order (hero first on Now Playing). */
export function pageSpectra() {
  return [...document.querySelectorAll('canvas.spectrum-canvas, canvas.mini-spectrum')].map((c) => {
    const r = c.getBoundingClientRect();
    const box = {
      x: r.left + (r.width - c.clientWidth) / 2,
      y: r.top + (r.height - c.clientHeight) / 2,
      width: c.clientWidth,
      height: c.clientHeight,
    };
    let clip = { ...box };
    for (let n = c.parentElement; n; n = n.parentElement) {
      const s = getComputedStyle(n);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const p = n.getBoundingClientRect();
      const x = Math.max(clip.x, p.left),
        y = Math.max(clip.y, p.top);
      clip = {
        x,
        y,
        width: Math.max(0, Math.min(clip.x + clip.width, p.right) - x),
        height: Math.max(0, Math.min(clip.y + clip.height, p.bottom) - y),
      };
    }
    // What the page itself drew into its canvas: nothing while the host draws it.
    const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let drawn = 0;
    for (let i = 3; i < pixels.length; i += 4) drawn += pixels[i] > 0;
    return { cls: c.className, box, clip, drawn };
  });
}

/** Counts the stream-spectrum messages the page receives from now on. */
export function countSpectrumMessages() {
  window.__spectrumMessages = 0;
  const dispatch = window.__sunavellaDispatch;
  if (dispatch.__counting) return;
  window.__sunavellaDispatch = (event, payload) => {
    if (event === 'stream-spectrum') window.__spectrumMessages++;
    return dispatch(event, payload);
  };
  window.__sunavellaDispatch.__counting = true;
}

export function near(host, clip, scale = 1) {
  // The host covers every pixel the clip touches: floor of the start, ceiling of the end.
  return (
    host &&
    host.x === Math.floor(clip.x * scale) / scale &&
    host.y === Math.floor(clip.y * scale) / scale &&
    Math.abs(host.width - clip.width) <= 1 &&
    Math.abs(host.height - clip.height) <= 1
  );
}

/** Waits until the host's overlays of `window` ('main' or 'mini') lie where the page's `count` spectra are; answers both. */
export function placedOver(browser, output, count, window = 'main', scale = 1) {
  return until(`the host's ${count} overlays where the page's spectra are`, async () => {
    const spectra = await inPage(browser, pageSpectra);
    const host = [...overlays(output()).values()].filter((o) => o.id.startsWith(`${window}/`));
    if (spectra.length !== count || host.length !== count) return null;
    return spectra.every((s) => host.some((h) => near(h, s.clip, scale))) ? { spectra, host } : null;
  });
}

/** Waits until the host has taken away every overlay of `window` (a dialog above them, say). */
export function overlaysGone(output, window = 'main', what = 'the overlays gone under the dialog') {
  return until(what, async () => [...overlays(output()).keys()].every((k) => !k.startsWith(`${window}/`)) || null);
}
