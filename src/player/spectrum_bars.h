// The spectrum's gradient bars computed pixel by pixel. cairo fills a bar's
// path in about 2.7 µs whatever its size, so 128 small bars cost it 350 µs a
// frame; here each bar is a rectangle of exact horizontal coverage below its
// corners, plus the corners' coverage taken from a small cache of cairo's own
// drawing of them, coloured with the bar's vertical gradient, and the whole
// frame goes to cairo in one composite.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <utility>

#include "player/spectrum_look.h"

namespace sunavella {

using BarColours = std::pair<SpectrumColour, SpectrumColour> (*)(std::size_t bin, std::size_t bins);

struct BarsLook {
  double width = 0, height = 0;  // the drawing, in user units
  double radius = 0;             // of the top corners
  double floor = 0;              // the least height of a bar
  BarColours colours = nullptr;  // top and bottom colour of each bin's bar
};

// Draws bars as the canvas recipe does: bin i's bar spans i·w to i·w + b
// (w = width / bins, b = max(0.5, w − 1)), from max(floor, level / 255 ·
// height) above the bottom edge down to it, its gradient from its own top
// (the first colour) to the bottom edge (the second). Answers false, drawing
// nothing, where the current transform rotates or skews: the caller draws
// the paths itself then.
bool draw_bars_by_pixels(cairo_t* cr, SpectrumBins data, const BarsLook& look);

// The same bars as cairo paths, one fill each: any transform, and the
// picture the pixels above are tested against.
void draw_bars_by_paths(cairo_t* cr, SpectrumBins data, const BarsLook& look);

}  // namespace sunavella
