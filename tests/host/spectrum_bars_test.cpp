#include "player/spectrum_bars.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace sunavella {
namespace {

// 128 levels with every kind a spectrum has: silence, bars shorter than
// their corners, the loudest, and everything between.
std::vector<std::uint8_t> levels(unsigned seed) {
  std::vector<std::uint8_t> v(128);
  for (std::size_t i = 0; i < v.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned pick = (seed >> 16) % 10;
    v[i] = pick == 0   ? 0
           : pick == 1 ? static_cast<std::uint8_t>(1 + (seed >> 8) % 3)
           : pick == 2 ? 255
                       : (seed >> 4) % 256;
  }
  return v;
}

struct Case {
  const char* name;
  int width, height;  // the target's pixels
  double device_scale;
  std::function<void(cairo_t*)> place;  // the box's transform, as the overlay sets it
  BarsLook look;
};

// The target's bytes after drawing the bars one way or the other.
std::vector<std::uint8_t> drawn(const Case& c, const std::vector<std::uint8_t>& data, bool by_pixels) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width, c.height);
  cairo_surface_set_device_scale(surface, c.device_scale, c.device_scale);
  cairo_t* cr = cairo_create(surface);
  // Something under the bars, as the page is under the overlay.
  cairo_set_source_rgba(cr, 0.1, 0.05, 0.08, 0.6);
  cairo_paint(cr);
  c.place(cr);
  cairo_rectangle(cr, 0, 0, c.look.width, c.look.height);
  cairo_clip(cr);
  const SpectrumBins bins(data);
  if (by_pixels)
    EXPECT_TRUE(draw_bars_by_pixels(cr, bins, c.look));
  else
    draw_bars_by_paths(cr, bins, c.look);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* p = cairo_image_surface_get_data(surface);
  std::vector<std::uint8_t> out(p, p + static_cast<std::ptrdiff_t>(stride) * c.height);
  cairo_surface_destroy(surface);
  return out;
}

TEST(SpectrumBars, PixelsDrawWhatThePathsDraw) {
  const Case cases[] = {
      {"hero: a 1000 x 200 drawing in a 740 x 100 box at a fractional place",
       760,
       110,
       1,
       [](cairo_t* cr) {
         cairo_translate(cr, 7.37, 3.61);
         cairo_scale(cr, 0.74, 0.5);
       },
       {1000, 200, 2, 0, bar_colours}},
      {"player bar: 0.5 px bars of 2 px corners in a 180 x 36 box",
       200,
       44,
       1,
       [](cairo_t* cr) { cairo_translate(cr, 3.25, 2.5); },
       {180, 36, 2, 0, bar_colours}},
      {"player bar, mirrored",
       200,
       44,
       1,
       [](cairo_t* cr) {
         cairo_translate(cr, 3.25 + 180, 2.5);
         cairo_scale(cr, -1, 1);
       },
       {180, 36, 2, 0, bar_colours}},
      {"mini strip: translucent bars with a 1 px floor, stretched to its box",
       320,
       40,
       1,
       [](cairo_t* cr) {
         cairo_translate(cr, 4.4, 6.2);
         cairo_scale(cr, 300.0 / 148, 28.0 / 26);
       },
       {148, 26, 1, 1, mini_bar_colours}},
      {"hero on a display of scale 2",
       1520,
       220,
       2,
       [](cairo_t* cr) {
         cairo_translate(cr, 7.37, 3.61);
         cairo_scale(cr, 0.74, 0.5);
       },
       {1000, 200, 2, 0, bar_colours}},
  };
  for (const Case& c : cases) {
    for (unsigned seed : {1u, 7u, 42u}) {
      const auto data = levels(seed);
      const auto paths = drawn(c, data, false);
      const auto pixels = drawn(c, data, true);
      ASSERT_EQ(paths.size(), pixels.size());
      double total = 0;
      int off = 0, lit = 0;
      for (std::size_t i = 0; i < paths.size(); i += 4) {
        int worst = 0;
        for (int k = 0; k < 4; ++k) {
          const int d = std::abs(paths[i + k] - pixels[i + k]);
          total += d;
          worst = std::max(worst, d);
        }
        off += worst > 24;
        // Drawn on, by either: unlike the background of the corner pixel.
        bool drawn_on = false;
        for (int k = 0; k < 4; ++k) drawn_on = drawn_on || paths[i + k] != paths[k] || pixels[i + k] != paths[k];
        lit += drawn_on;
      }
      const double mean = total / static_cast<double>(paths.size());
      EXPECT_LE(mean, 0.5) << c.name << ", seed " << seed << ": the mean difference per channel";
      // Where a bar meets the clip (the drawing's top and bottom edges) both are
      // cut, the pixels a little more: a few edge pixels differ more than that.
      EXPECT_LE(off, lit * 3 / 100) << c.name << ", seed " << seed << ": pixels off by more than 24 of " << lit;
    }
  }
}

TEST(SpectrumBars, RefusesARotationAndDrawsNothing) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50);
  cairo_t* cr = cairo_create(surface);
  cairo_rotate(cr, 0.3);
  const std::vector<std::uint8_t> data(128, 255);
  EXPECT_FALSE(draw_bars_by_pixels(cr, SpectrumBins(data), {50, 50, 2, 0, bar_colours}));
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* p = cairo_image_surface_get_data(surface);
  EXPECT_EQ(std::count(p, p + 50 * cairo_image_surface_get_stride(surface), 0),
            50 * cairo_image_surface_get_stride(surface));
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace sunavella
