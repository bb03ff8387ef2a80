#include "player/spectrum_bars.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

namespace sunavella {

namespace {

// Corner pictures are kept for positions in steps of 1/16 of a pixel.
constexpr double kSteps = 16;

double overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// A bar standing on the bottom edge with rounded top corners of radius r:
// the tangent arcs a canvas's arcTo makes at the two top corners, also where
// the bar is narrower than its corners (they then spill over its neighbours).
void bar_path(cairo_t* cr, double x, double top, double b, double H, double r) {
  cairo_new_path(cr);
  cairo_move_to(cr, x + r, top);
  cairo_line_to(cr, x + b - r, top);
  cairo_arc(cr, x + b - r, top + r, r, -std::numbers::pi / 2, 0);
  cairo_line_to(cr, x + b, H);
  cairo_line_to(cr, x, H);
  cairo_line_to(cr, x, top + r);
  cairo_arc(cr, x + r, top + r, r, std::numbers::pi, 1.5 * std::numbers::pi);
}

// What cairo covers of a bar from its top down to the first whole device
// row below its corners: for one bar width, radius and scale, at each
// sub-pixel position of its left edge and top. Every bar ends on the
// drawing's bottom edge, where the clip cuts it: a bar shorter than its
// corners is the same picture, cut there.
struct Corners {
  double b = 0, r = 0, sx = 0, sy = 0;
  int margin = 0, width = 0, height = 0;
  std::map<std::pair<int, int>, std::vector<float>> pictures;

  bool fits(double b_, double r_, double sx_, double sy_) const { return b == b_ && r == r_ && sx == sx_ && sy == sy_; }

  void reset(double b_, double r_, double sx_, double sy_) {
    b = b_, r = r_, sx = sx_, sy = sy_;
    pictures.clear();
    margin = static_cast<int>(std::ceil(2 * r * sx)) + 1;
    width = 2 * margin + static_cast<int>(std::ceil(b * sx)) + 2;
    height = static_cast<int>(std::ceil(r * sy)) + 1;
  }

  // Coverage, row by row, of a picture whose left edge lies at margin +
  // fx / 16 and top at fy / 16.
  const std::vector<float>& at(int fx, int fy) {
    auto [it, fresh] = pictures.try_emplace({fx, fy});
    if (!fresh) return it->second;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(mask);
    cairo_translate(cr, margin + fx / kSteps, fy / kSteps);
    cairo_scale(cr, sx, sy);
    bar_path(cr, 0, 0, b, r + (height + 1) / sy, r);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(mask);
    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    std::vector<float>& picture = it->second;
    picture.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) picture[static_cast<std::size_t>(y) * width + x] = data[y * stride + x] / 255.0f;
    cairo_surface_destroy(mask);
    return picture;
  }
};

// A premultiplied colour (a, r, g, b in 0–255) at coverage k, as a pixel.
std::uint32_t pack(const float colour[4], float k) {
  // Clamped to 0–255 first, so adding a half rounds (lround costs a call a channel here).
  const auto byte = [](float v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);  // NOLINT(bugprone-incorrect-roundings)
  };
  return byte(colour[0] * k) << 24 | byte(colour[1] * k) << 16 | byte(colour[2] * k) << 8 | byte(colour[3] * k);
}

// The colour at coverage k over the pixel p.
std::uint32_t over(const float colour[4], float k, std::uint32_t p) {
  const float keep = 1 - colour[0] / 255 * k;
  const float under[4] = {static_cast<float>(p >> 24), static_cast<float>((p >> 16) & 255),
                          static_cast<float>((p >> 8) & 255), static_cast<float>(p & 255)};
  const float mixed[4] = {colour[0] * k + under[0] * keep, colour[1] * k + under[1] * keep,
                          colour[2] * k + under[2] * keep, colour[3] * k + under[3] * keep};
  return pack(mixed, 1);
}

// A few kinds of bars are drawn over and over (the hero's, the player bar's,
// the mini strip's): their corners are kept for each.
Corners& corners_for(double b, double r, double sx, double sy) {
  thread_local std::vector<Corners> kept;
  for (Corners& c : kept)
    if (c.fits(b, r, sx, sy)) return c;
  if (kept.size() >= 6) kept.erase(kept.begin());
  kept.emplace_back();
  kept.back().reset(b, r, sx, sy);
  return kept.back();
}

}  // namespace

void draw_bars_by_paths(cairo_t* cr, SpectrumBins data, const BarsLook& look) {
  const std::size_t n = data.size();
  if (n == 0) return;
  const double W = look.width, H = look.height;
  const double w = W / static_cast<double>(n);
  const double b = std::max(0.5, w - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const double h = std::max(look.floor, data[i] / 255.0 * H);
    if (h <= 0) continue;  // nothing of it lies within the drawing
    const double top = H - h;
    bar_path(cr, static_cast<double>(i) * w, top, b, H, look.radius);
    const auto [high, low] = look.colours(i, n);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, top, 0, H);
    cairo_pattern_add_color_stop_rgba(gradient, 0, high.r, high.g, high.b, high.a);
    cairo_pattern_add_color_stop_rgba(gradient, 1, low.r, low.g, low.b, low.a);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
  }
}

bool draw_bars_by_pixels(cairo_t* cr, SpectrumBins data, const BarsLook& look) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy != 0 || m.yx != 0 || m.xx == 0 || m.yy <= 0) return false;
  cairo_surface_t* target = cairo_get_group_target(cr);
  double dsx = 1, dsy = 1, dox = 0, doy = 0;
  cairo_surface_get_device_scale(target, &dsx, &dsy);
  cairo_surface_get_device_offset(target, &dox, &doy);
  // User units to the target's pixels.
  const double ax = dsx * m.xx, bx = dsx * m.x0 + dox;
  const double ay = dsy * m.yy, by = dsy * m.y0 + doy;
  const double sx = std::abs(ax), sy = ay;

  const std::size_t n = data.size();
  if (n == 0) return true;
  const double W = look.width, H = look.height, r = look.radius;
  const double w = W / static_cast<double>(n);
  const double b = std::max(0.5, w - 1);

  // The pixels to compute: the drawing (its corners may spill by 2r on
  // either side) within the clip.
  double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  const double ux0 = std::max(cx0, -2 * r - 1), ux1 = std::min(cx1, W + 2 * r + 1);
  const double uy0 = std::max(cy0, 0.0), uy1 = std::min(cy1, H);
  if (ux1 <= ux0 || uy1 <= uy0) return true;
  const int X0 = static_cast<int>(std::floor(std::min(ax * ux0, ax * ux1) + bx));
  const int X1 = static_cast<int>(std::ceil(std::max(ax * ux0, ax * ux1) + bx));
  const int Y0 = static_cast<int>(std::floor(ay * uy0 + by));
  const int Y1 = static_cast<int>(std::ceil(ay * uy1 + by));
  const int IW = X1 - X0, IH = Y1 - Y0;
  if (IW <= 0 || IH <= 0) return true;

  // Premultiplied ARGB, as cairo keeps it; a new image is all clear.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, IW, IH);
  cairo_surface_flush(image);
  unsigned char* out = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  Corners& corners = corners_for(b, r, sx, sy);

  for (std::size_t i = 0; i < n; ++i) {
    const double h = std::max(look.floor, data[i] / 255.0 * H);
    if (h <= 0) continue;
    const double top = H - h;
    const double x = static_cast<double>(i) * w;
    const double xa = ax * x + bx, xb = ax * (x + b) + bx;
    const double L = std::min(xa, xb), R = std::max(xa, xb);
    // The bar's top and left edge, on the corners' sub-pixel steps.
    const double Lq = std::round(L * kSteps) / kSteps, Tq = std::round((ay * top + by) * kSteps) / kSteps;
    const int SX = static_cast<int>(std::floor(Lq)) - corners.margin, SY = static_cast<int>(std::floor(Tq));
    const int fx = static_cast<int>(std::lround((Lq - std::floor(Lq)) * kSteps));
    const int fy = static_cast<int>(std::lround((Tq - std::floor(Tq)) * kSteps));
    // The corners' picture holds the rows down to the first whole one below
    // the corners; from there on the bar is a rectangle. Its bottom is the
    // drawing's, which the clip cuts: the rectangle goes on past it, so that
    // the cut is the clip's alone, as it is for a path.
    const int corner_rows = static_cast<int>(std::ceil(fy / kSteps + r * sy));
    const double bottom = ay * H + by;
    const std::vector<float>& corner = corners.at(fx, fy);
    const double body_top = SY + corner_rows;

    const auto [high, low] = look.colours(i, n);
    const int rows_from = std::max(Y0, SY), rows_to = std::min(Y1, static_cast<int>(std::ceil(bottom)));
    const int cols_from = std::max(X0, SX), cols_to = std::min(X1, SX + corners.width);
    for (int y = rows_from; y < rows_to; ++y) {
      // The gradient at the pixel's centre, from the bar's top to the bottom edge.
      const double v = ((y + 0.5) - by) / ay;
      const double t = std::clamp((v - top) / (H - top), 0.0, 1.0);
      const float ca = static_cast<float>(high.a + (low.a - high.a) * t);
      const float colour[4] = {ca * 255, static_cast<float>((high.r + (low.r - high.r) * t) * ca * 255),
                               static_cast<float>((high.g + (low.g - high.g) * t) * ca * 255),
                               static_cast<float>((high.b + (low.b - high.b) * t) * ca * 255)};
      const std::uint32_t whole = pack(colour, 1);
      const double body_row = overlap(y, y + 1, body_top, bottom + 1);
      const int corner_row = y - SY;
      auto* line = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y - Y0) * stride);
      for (int c = cols_from; c < cols_to; ++c) {
        double cover = body_row > 0 ? body_row * overlap(c, c + 1, L, R) : 0;
        if (corner_row < corner_rows) cover += corner[static_cast<std::size_t>(corner_row) * corners.width + (c - SX)];
        if (cover <= 0) continue;
        std::uint32_t& p = line[c - X0];
        if (cover >= 1 && (p == 0 || ca >= 1)) {
          p = whole;
          continue;
        }
        const float k = static_cast<float>(std::min(1.0, cover));
        p = over(colour, k, p);
      }
    }
  }

  cairo_surface_mark_dirty(image);

  // One composite, pixel for pixel onto the target.
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_translate(cr, -dox / dsx, -doy / dsy);
  cairo_scale(cr, 1 / dsx, 1 / dsy);
  cairo_set_source_surface(cr, image, X0, Y0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
  return true;
}

}  // namespace sunavella
