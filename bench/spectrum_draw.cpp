// Times one frame of each spectrum the host draws, as cairo paths (one fill
// a bar: the baseline) and as pixels (spectrum_bars.cpp), on image surfaces
// of the boxes' usual sizes, with a spectrum that changes every frame.
// Prints one line a case: name, microseconds a frame by paths, by pixels.
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "player/spectrum_bars.h"

using namespace sunavella;

namespace {

struct Case {
  const char* name;
  int width, height;  // the box's pixels
  double scale_x, scale_y;
  BarsLook look;
};

double microseconds_a_frame(const Case& c, bool by_pixels, int frames) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width + 8, c.height + 8);
  std::vector<std::uint8_t> levels(128);
  const auto started = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>((i * 37 + f * 13) % 256);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, 3.3, 2.7);
    cairo_scale(cr, c.scale_x, c.scale_y);
    cairo_rectangle(cr, 0, 0, c.look.width, c.look.height);
    cairo_clip(cr);
    if (!by_pixels || !draw_bars_by_pixels(cr, SpectrumBins(levels), c.look))
      draw_bars_by_paths(cr, SpectrumBins(levels), c.look);
    cairo_destroy(cr);
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
  cairo_surface_destroy(surface);
  return us / frames;
}

}  // namespace

int main() {
  const Case cases[] = {
      {"the hero visualizer (740 x 100)", 740, 100, 0.74, 0.5, {1000, 200, 2, 0, bar_colours}},
      {"a player bar spectrum (180 x 36)", 180, 36, 1, 1, {180, 36, 2, 0, bar_colours}},
      {"the mini player's strip (300 x 28)", 300, 28, 300.0 / 148, 28.0 / 26, {148, 26, 1, 1, mini_bar_colours}},
  };
  for (const Case& c : cases) {
    microseconds_a_frame(c, true, 50);  // the corners' pictures, once
    // In turns, so that both see the same machine.
    double paths = 0, pixels = 0;
    for (int round = 0; round < 3; ++round) {
      paths += microseconds_a_frame(c, false, 400);
      pixels += microseconds_a_frame(c, true, 400);
    }
    std::printf("%s\t%.1f\t%.1f\n", c.name, paths / 3, pixels / 3);
  }
}
