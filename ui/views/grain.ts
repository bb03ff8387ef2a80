// The grain texture of the dark theme, drawn once at start-up into a small
// seamless raster tile that the grain layer repeats.
//
// The texture is fractal-noise turbulence. Drawn live as an SVG filter, WebKit
// computes the whole turbulence again under every repaint that touches the
// layer (with compositing off that is every frame, everywhere something
// moves); a raster tile is decoded once and only copied. The tile is WebKit's
// own drawing of the same turbulence, at the scale the live layer was drawn
// at in an 800 px high window (its 256-unit square stretched to 800 px), with
// stitched edges so that it repeats without a seam. Its strength was matched
// on screen against the live layer over the page background: both lift a
// pixel by 0.63 levels on average (none 40 %, one level 57 %, two 3 %).

/** Width and height of the tile in CSS pixels. */
export const GRAIN_TILE_SIZE = 128;
/** Turbulence frequency per CSS pixel: 0.9 per unit of a 256-unit square drawn 800 px high. */
export const GRAIN_FREQUENCY = (0.9 * 256) / 800;
/** Opacity of the noise in the tile (the layer itself is opaque). */
export const GRAIN_OPACITY = 0.018;
/** The custom property on the root element that carries the tile. */
export const GRAIN_PROPERTY = '--grain-tile';

/** The SVG document of one tile: turbulence stitched at the tile's edges. */
export function grainTileSvg(size = GRAIN_TILE_SIZE): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}">` +
    `<filter id="grain" x="0" y="0" width="${size}" height="${size}" filterUnits="userSpaceOnUse">` +
    `<feTurbulence type="fractalNoise" baseFrequency="${GRAIN_FREQUENCY}" numOctaves="4" stitchTiles="stitch"/>` +
    `</filter>` +
    `<rect width="${size}" height="${size}" filter="url(#grain)" opacity="${GRAIN_OPACITY}"/>` +
    `</svg>`
  );
}

let painted: Promise<string | null> | null = null;

/**
 * Draws the tile once and sets it on the root element as `--grain-tile`
 * (a `url(blob:…)`); answers that value, or null where the page cannot draw
 * it (the layer then stays empty). Later calls answer the same promise.
 */
export function paintGrainTile(root: HTMLElement = document.documentElement): Promise<string | null> {
  painted ??= new Promise<string | null>((resolve) => {
    const size = GRAIN_TILE_SIZE;
    const image = new Image(size, size);
    image.onerror = () => resolve(null);
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = size;
      canvas.height = size;
      const ctx = canvas.getContext('2d');
      if (!ctx) return resolve(null);
      ctx.drawImage(image, 0, 0, size, size);
      canvas.toBlob((blob) => {
        if (!blob) return resolve(null);
        const value = `url("${URL.createObjectURL(blob)}")`;
        root.style.setProperty(GRAIN_PROPERTY, value);
        resolve(value);
      }, 'image/png');
    };
    image.src = `data:image/svg+xml,${encodeURIComponent(grainTileSvg(size))}`;
  });
  return painted;
}
