// Page-side check of the spectrum canvases against the bar recipe, for the
// browser tests (playwright's evaluate) and the end-to-end tests (runInPage).
// The function is sent to the page as source, so it closes over nothing.
//
// It gives the engine a fixed spectrum (silent, barely audible, full and
// in-between bins) and the playing flag, and after each frame (for a second at
// most, until they match) redraws each named canvas from the recipe on a canvas of its own: every bar on the bottom
// edge, `floor` px high at least, with a gradient built for that bar alone from
// its top (light) to the bottom edge (dark), rounded top corners of radius r.
// Answers, per canvas, the largest difference of any colour channel and how
// many pixels the recipe lights.

export function spectrumAgainstRecipe(canvases) {
  const data = Uint8Array.from({ length: 128 }, (_, i) => (i * 37 + 11) % 256);
  data.set([0, 1, 2, 254, 255], 5);
  // The engine sets the player's look at each of its steps (its first ones
  // may come after this, as it asks the host what plays): set again each frame.
  const pretend = () => window.__sunavella.radio.setState({ isPlaying: true, frequencyData: data, getFrequencyData: () => data });
  pretend();
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const recipes = {
    bars: { r: 2, floor: 0, close: false, stops: (hue) => [`hsl(${hue}, 100%, 60%)`, `hsl(${hue + 30}, 100%, 45%)`], span: 60 },
    mini: { r: 1, floor: 1, close: true, stops: (hue) => [`hsla(${hue}, 100%, 65%, 0.9)`, `hsla(${hue + 25}, 100%, 40%, 0.5)`], span: 55 },
  };
  const compare = () =>
    canvases.map(({ selector, recipe }) => {
      const canvas = document.querySelector(selector);
      if (!canvas) return { selector, missing: true };
      const { r, floor, close, stops, span } = recipes[recipe];
      const W = canvas.width;
      const H = canvas.height;
      const ref = document.createElement('canvas');
      ref.width = W;
      ref.height = H;
      const ctx = ref.getContext('2d');
      const n = data.length;
      const b = Math.max(0.5, W / n - 1);
      for (let i = 0; i < n; i++) {
        const top = H - Math.max(floor, (data[i] / 255) * H);
        const x = (i * W) / n;
        const [light, dark] = stops((i / n) * span);
        const gradient = ctx.createLinearGradient(0, top, 0, H);
        gradient.addColorStop(0, light);
        gradient.addColorStop(1, dark);
        ctx.fillStyle = gradient;
        ctx.beginPath();
        ctx.moveTo(x + r, top);
        ctx.lineTo(x + b - r, top);
        ctx.arcTo(x + b, top, x + b, top + r, r);
        ctx.lineTo(x + b, H);
        ctx.lineTo(x, H);
        ctx.lineTo(x, top + r);
        ctx.arcTo(x, top, x + r, top, r);
        if (close) ctx.closePath();
        ctx.fill();
      }
      const shown = canvas.getContext('2d').getImageData(0, 0, W, H).data;
      const expected = ctx.getImageData(0, 0, W, H).data;
      let maxDifference = 0;
      let lit = 0;
      for (let k = 0; k < shown.length; k++) {
        maxDifference = Math.max(maxDifference, Math.abs(shown[k] - expected[k]));
        if (k % 4 === 3 && expected[k] > 0) lit++;
      }
      return { selector, maxDifference, lit };
    });
  // The canvases start drawing a frame or more after the state changes (later
  // on a busy machine): compare after each frame, for a second at most. A
  // drawing off the recipe stays off it, so it still fails.
  const settle = (left) =>
    frame().then(() => {
      const results = compare();
      pretend();
      return left === 0 || results.every((c) => !c.missing && c.maxDifference <= 2) ? results : settle(left - 1);
    });
  return frame().then(() => settle(60));
}
