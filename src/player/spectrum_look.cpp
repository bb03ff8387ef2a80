/*
 * Draws spectrum pictures with cairo and keeps the set of them that windows currently show. A
 * placement arrives as JSON in place(), is parsed and checked, then stored under its window and id
 * while the overlay layer gets a callback to paint it. New levels come in through take(), which
 * stores them and asks for redraws; the callback then looks its placement up again and goes
 * through paint_placement to one of the frame functions. The stored placements also decide whether
 * a spectrum is wanted at all, and a handler hears only of changes in that answer.
 */
#include "player/spectrum_look.h"

#include "player/spectrum_bars.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

namespace sunavella {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// The fixed colours of the pages' visualizers, as a canvas keeps them.
constexpr SpectrumColour kIdleLine{196 / 255.0, 94 / 255.0, 26 / 255.0, 0.15};
constexpr SpectrumColour kMiniIdleLine{196 / 255.0, 94 / 255.0, 26 / 255.0, 0.25};
constexpr SpectrumColour kSmoothStroke{212 / 255.0, 168 / 255.0, 83 / 255.0, 0.8};

void set_source(cairo_t* cr, const SpectrumColour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// The stroke is centred on H / 2, so half its width lies on each side: with H = 26 and width 1 it
// covers 12.5 to 13.5.
void centre_line(cairo_t* cr, double W, double H, const SpectrumColour& colour, double width) {
  set_source(cr, colour);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_new_path(cr);
  cairo_move_to(cr, 0, H / 2);
  cairo_line_to(cr, W, H / 2);
  cairo_stroke(cr);
}

// The pixel routine draws nothing when it answers false, so falling back to paths cannot paint the
// bars twice.
void gradient_bars(cairo_t* cr, double W, double H, SpectrumBins data, BarColours colours, double r, double floor) {
  const BarsLook look{W, H, r, floor, colours};
  if (!draw_bars_by_pixels(cr, data, look)) draw_bars_by_paths(cr, data, look);
}

// Strokes an open outline that starts in the bottom left corner and ends in the bottom right.
// Points sit at j / k of the width, so with 64 of them the last is at 63/64 of W and the line then
// falls to the corner.
void smooth(cairo_t* cr, double W, double H, SpectrumBins data) {
  const std::size_t n = data.size();
  const std::size_t k = std::min<std::size_t>(n, 64);
  if (k == 0) return;
  // Since k is at most n, the step is at least 1 and (k - 1) * step stays below n. With 128 bins
  // the step is 2 and the last bin read is 126.
  const std::size_t step = n / k;
  set_source(cr, kSmoothStroke);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_new_path(cr);
  cairo_move_to(cr, 0, H);
  for (std::size_t j = 0; j < k; ++j)
    cairo_line_to(cr, static_cast<double>(j) / static_cast<double>(k) * W, H - data[j * step] / 255.0 * H);
  cairo_line_to(cr, W, H);
  cairo_stroke(cr);
}

// Sets up to 32 dots around the centre, each pushed outwards and enlarged by its level. On a 200 ×
// 100 drawing the reach is min(100, 50) * 0.6 = 30, so level 0 leaves a dot of radius 3 at the
// centre and level 255 puts one of radius 7 at distance 30.
void circles(cairo_t* cr, double W, double H, SpectrumBins data) {
  const std::size_t n = data.size();
  const std::size_t k = std::min<std::size_t>(n, 32);
  if (k == 0) return;
  const std::size_t step = n / k;
  const double cx = W / 2, cy = H / 2;
  const double radius = std::min(cx, cy) * 0.6;
  for (std::size_t j = 0; j < k; ++j) {
    const double share = static_cast<double>(j) / static_cast<double>(k);
    const double angle = share * kTwoPi;
    const double v = data[j * step] / 255.0;
    const double r = radius * v;
    set_source(cr, hsl_colour(share * 360, 100, 50));
    // cairo_arc draws a line from a current point if there is one, so each dot has to start from
    // an empty path.
    cairo_new_path(cr);
    cairo_arc(cr, cx + std::cos(angle) * r, cy + std::sin(angle) * r, 3 + 4 * v, 0, kTwoPi);
    cairo_fill(cr);
  }
}

// Empty data counts as silent too, as all_of holds for an empty range.
bool silent(SpectrumBins data) {
  return std::all_of(data.begin(), data.end(), [](std::uint8_t v) { return v == 0; });
}

// Reads a number of the page's message, or leaves `out` when it is absent.
bool read_number(const nlohmann::json& object, const char* name, double& out, std::string* why, double low,
                 double high) {
  const auto it = object.find(name);
  if (it == object.end()) return true;
  // The type is tested first because get<double>() throws on a value that is not a number. On
  // refusal `out` keeps its old value.
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < low || it->get<double>() > high) {
    if (why) *why = std::string("\"") + name + "\" is not a number within its range";
    return false;
  }
  out = it->get<double>();
  return true;
}

// Follows read_number's contract: an absent flag succeeds and keeps the default, while a present
// null is refused because it is no boolean.
bool read_flag(const nlohmann::json& object, const char* name, bool& out, std::string* why) {
  const auto it = object.find(name);
  if (it == object.end()) return true;
  if (!it->is_boolean()) {
    if (why) *why = std::string("\"") + name + "\" is not true or false";
    return false;
  }
  out = it->get<bool>();
  return true;
}

constexpr double kFar = 100000;  // no view is this many CSS pixels away or wide

// Stops at the first bad member, so `why` names that one, and members read before it are already
// stored. Absent members keep what `box` held on entry, which parse_spectrum_placement uses for
// the clip.
bool read_box(const nlohmann::json& object, OverlayBox& box, std::string* why) {
  return read_number(object, "x", box.x, why, -kFar, kFar) && read_number(object, "y", box.y, why, -kFar, kFar) &&
         read_number(object, "width", box.width, why, 0, kFar) &&
         read_number(object, "height", box.height, why, 0, kFar);
}

}  // namespace

SpectrumStyle spectrum_style_named(std::string_view name) {
  if (name == "smooth") return SpectrumStyle::Smooth;
  if (name == "circles") return SpectrumStyle::Circles;
  return SpectrumStyle::Bars;
}

// Example: hue 30, saturation 100, lightness 60 give c = 0.8, x = 0.4 and m = 0.2, hence red 1.0,
// green 0.6 and blue 0.2.
SpectrumColour hsl_colour(double hue, double saturation, double lightness, double alpha) {
  double h = std::fmod(hue, 360);
  // fmod keeps the sign of its first argument, so a hue of -30 stays -30 and becomes 330 here.
  if (h < 0) h += 360;
  const double s = std::clamp(saturation / 100, 0.0, 1.0);
  const double l = std::clamp(lightness / 100, 0.0, 1.0);
  const double c = (1 - std::abs(2 * l - 1)) * s;
  const double x = c * (1 - std::abs(std::fmod(h / 60, 2) - 1));
  const double m = l - c / 2;
  double r = 0, g = 0, b = 0;
  if (h < 60)
    r = c, g = x;
  else if (h < 120)
    r = x, g = c;
  else if (h < 180)
    g = c, b = x;
  else if (h < 240)
    g = x, b = c;
  else if (h < 300)
    r = x, b = c;
  else
    r = c, b = x;
  // Rounds a channel to the nearest of 256 steps; alpha is clamped but not rounded.
  const auto byte = [](double v) { return std::round(std::clamp(v, 0.0, 1.0) * 255) / 255; };
  return {byte(r + m), byte(g + m), byte(b + m), std::clamp(alpha, 0.0, 1.0)};
}

// `n` must not be 0, since it divides. Bin 64 of 128 gets hue 30 at the top and 60 at the bottom.
std::pair<SpectrumColour, SpectrumColour> bar_colours(std::size_t i, std::size_t n) {
  const double hue = static_cast<double>(i) / static_cast<double>(n) * 60;
  return {hsl_colour(hue, 100, 60), hsl_colour(hue + 30, 100, 45)};
}

std::pair<SpectrumColour, SpectrumColour> mini_bar_colours(std::size_t i, std::size_t n) {
  const double hue = static_cast<double>(i) / static_cast<double>(n) * 55;
  return {hsl_colour(hue, 100, 65, 0.9), hsl_colour(hue + 25, 100, 40, 0.5)};
}

// The sine is moved from -1..1 to 0..1 before scaling, so time 0 gives 0.4 + 0.3 * 0.5 = 0.55.
double waiting_line_alpha(double time_ms) {
  const double v = std::sin(time_ms / 500) * 0.5 + 0.5;
  return 0.4 + 0.3 * v;
}

void draw_spectrum_frame(cairo_t* cr, double W, double H, bool playing, const SpectrumBins* bins, SpectrumStyle style,
                         double time_ms) {
  // The save and restore pair keeps the clip and the line settings from leaking to the caller. The
  // clip narrows the one already in force, so rounded corners set by paint_placement still hold.
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, W, H);
  cairo_clip(cr);
  if (!playing) {
    centre_line(cr, W, H, kIdleLine, 1);
  } else if (!bins) {
    centre_line(cr, W, H, {196 / 255.0, 94 / 255.0, 26 / 255.0, waiting_line_alpha(time_ms)}, 2);
  } else {
    switch (style) {
      case SpectrumStyle::Smooth:
        smooth(cr, W, H, *bins);
        break;
      case SpectrumStyle::Circles:
        circles(cr, W, H, *bins);
        break;
      case SpectrumStyle::Bars:
        gradient_bars(cr, W, H, *bins, bar_colours, 2, 0);
        break;
    }
  }
  cairo_restore(cr);
}

void draw_mini_frame(cairo_t* cr, double W, double H, bool playing, const SpectrumBins* bins) {
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, W, H);
  cairo_clip(cr);
  // The null test must come before the bins are read. Once one bin sounds, the silent ones beside
  // it show as bars of the 1 unit floor.
  if (!playing || !bins || bins->empty() || silent(*bins))
    centre_line(cr, W, H, kMiniIdleLine, 1);
  else
    gradient_bars(cr, W, H, *bins, mini_bar_colours, 1, 1);
  cairo_restore(cr);
}

std::optional<SpectrumPlacement> parse_spectrum_placement(std::string_view json, std::string* why) {
  // With exceptions turned off, malformed text yields a discarded value, which is no object and so
  // is refused by the next test.
  const auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object()) {
    if (why) *why = "a spectrum placement is a JSON object";
    return std::nullopt;
  }
  SpectrumPlacement p;
  const auto text = [&](const char* name, std::string& out) {
    const auto it = message.find(name);
    if (it == message.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("window", p.window) || (p.window != "main" && p.window != "mini")) {
    if (why) *why = "\"window\" is \"main\" or \"mini\"";
    return std::nullopt;
  }
  if (!text("id", p.id) || p.id.empty() || p.id.size() > 64) {
    if (why) *why = "\"id\" is a text of 1 to 64 characters";
    return std::nullopt;
  }
  std::string kind = "canvas";
  // A missing kind means canvas, but a present one must be one of the two names; an unknown style,
  // by contrast, falls back to bars.
  if (message.contains("kind") && (!text("kind", kind) || (kind != "canvas" && kind != "mini"))) {
    if (why) *why = "\"kind\" is \"canvas\" or \"mini\"";
    return std::nullopt;
  }
  p.kind = kind == "mini" ? SpectrumPlacement::Kind::Mini : SpectrumPlacement::Kind::Canvas;
  std::string style = "bars";
  if (message.contains("style")) {
    if (!text("style", style)) {
      if (why) *why = "\"style\" is a text";
      return std::nullopt;
    }
  }
  p.style = spectrum_style_named(style);
  if (!read_box(message, p.box, why)) return std::nullopt;
  // The clip starts as the whole box, so a "clip" object that names only some members takes the
  // others from the box.
  p.clip = p.box;
  if (const auto it = message.find("clip"); it != message.end()) {
    if (!it->is_object() || !read_box(*it, p.clip, why)) {
      // read_box has already given its own reason for a bad member; only the wrong type still
      // needs one.
      if (why && !it->is_object()) *why = "\"clip\" is an object";
      return std::nullopt;
    }
  }
  if (!read_number(message, "radius", p.radius, why, 0, kFar)) return std::nullopt;
  // All three flags default to false, so a message without "visible" makes place() take the
  // spectrum away.
  if (!read_flag(message, "mirrored", p.mirrored, why) || !read_flag(message, "playing", p.playing, why) ||
      !read_flag(message, "visible", p.visible, why))
    return std::nullopt;
  return p;
}

void paint_placement(cairo_t* cr, const SpectrumPlacement& p, const SpectrumBins* bins, double time_ms) {
  const double W = p.box.width, H = p.box.height;
  if (W <= 0 || H <= 0) return;
  cairo_save(cr);
  // The canvas's own corners: the page clips its drawing to them.
  const double r = std::min({p.radius, W / 2, H / 2});
  // The radius is held to half the shorter side so that the arcs cannot overlap: a 100 × 20 box
  // with radius 50 gets 10. cairo joins the four arcs with straight edges, clockwise from the top
  // right.
  cairo_new_path(cr);
  if (r > 0) {
    cairo_arc(cr, W - r, r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, W - r, H - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, r, H - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, r, r, r, std::numbers::pi, 1.5 * std::numbers::pi);
    cairo_close_path(cr);
  } else {
    cairo_rectangle(cr, 0, 0, W, H);
  }
  // Clipping comes before the mirroring and stretching below, so the corners keep their radius in
  // the box's own pixels.
  cairo_clip(cr);
  if (p.mirrored) {
    // The shift and the flip together send x to W - x, which keeps the drawing inside the box.
    cairo_translate(cr, W, 0);
    cairo_scale(cr, -1, 1);
  }
  if (p.kind == SpectrumPlacement::Kind::Mini) {
    cairo_scale(cr, W / kMiniSpectrumWidth, H / kMiniSpectrumHeight);
    draw_mini_frame(cr, kMiniSpectrumWidth, kMiniSpectrumHeight, p.playing, bins);
  } else {
    draw_spectrum_frame(cr, W, H, p.playing, bins, p.style, time_ms);
  }
  cairo_restore(cr);
}

NativeSpectra::NativeSpectra(ViewOverlays& overlays, std::function<double()> clock_ms)
    : overlays_(overlays), clock_ms_(std::move(clock_ms)) {}

NativeSpectra::~NativeSpectra() = default;

namespace {
// The window and id are left out because they are the map's key, and visibility because only shown
// placements are stored.
bool same_place(const SpectrumPlacement& a, const SpectrumPlacement& b) {
  return a.kind == b.kind && a.box == b.box && a.clip == b.clip && a.radius == b.radius && a.style == b.style &&
         a.mirrored == b.mirrored && a.playing == b.playing;
}
}  // namespace

Status NativeSpectra::place(std::string_view json) {
  std::string why;
  auto p = parse_spectrum_placement(json, &why);
  if (!p) return why;
  // The key, like the box and clip further down, is copied before *p is moved into the map.
  Key key{p->window, p->id};
  const bool shows = p->visible && p->clip.width > 0 && p->clip.height > 0 && p->box.width > 0 && p->box.height > 0;
  const auto it = placed_.find(key);
  if (!shows) {
    if (it != placed_.end()) {
      placed_.erase(it);
      overlays_.remove(key.first, key.second);
    }
  } else if (it == placed_.end() || !same_place(it->second, *p)) {
    const OverlayBox box = p->box, clip = p->clip;
    placed_[key] = std::move(*p);
    // The placement is stored first so that the callback can find it. The callback holds only
    // `this` and the key, so it paints whatever is stored when it runs.
    overlays_.place(key.first, key.second, box, clip, [this, key](cairo_t* cr) { paint(cr, key); });
  }
  follow_wants();
  return kOk;
}

void NativeSpectra::paint(cairo_t* cr, const Key& key) {
  const auto it = placed_.find(key);
  // A paint that comes after the placement was removed draws nothing.
  if (it == placed_.end()) return;
  const SpectrumBins bins(bins_);
  // The bins are never null on this path: until the first take() they are all zero, which the mini
  // strip shows as its idle line.
  paint_placement(cr, it->second, &bins, clock_ms_ ? clock_ms_() : 0);
}

void NativeSpectra::take(SpectrumBins bins) {
  // The comparison and the copy below take their length from `bins` alone, so the sizes must match
  // first.
  if (bins.size() != bins_.size()) return;
  if (std::equal(bins.begin(), bins.end(), bins_.begin())) return;  // the same picture: no frame
  std::copy(bins.begin(), bins.end(), bins_.begin());
  // Spectra that are not playing draw an idle line whatever the bins hold, so they need no redraw.
  for (const auto& [key, placement] : placed_)
    if (placement.playing) overlays_.redraw(key.first, key.second);
}

void NativeSpectra::forget_window(std::string_view label) {
  for (auto it = placed_.begin(); it != placed_.end();) {
    if (it->first.first == label) {
      // The overlay goes first, as erasing the entry would destroy the key strings passed here;
      // erase then returns the next valid iterator.
      overlays_.remove(it->first.first, it->first.second);
      it = placed_.erase(it);
    } else {
      ++it;
    }
  }
  follow_wants();
}

bool NativeSpectra::wants_spectrum() const {
  return std::any_of(placed_.begin(), placed_.end(), [](const auto& e) { return e.second.playing; });
}

// Must run after each change to placed_. The new answer is stored before the handler is called, so
// a handler that leads back here finds nothing changed and does not loop.
void NativeSpectra::follow_wants() {
  const bool wanted = wants_spectrum();
  if (wanted == wanted_) return;
  wanted_ = wanted;
  if (wants_changed_) wants_changed_();
}

std::string native_spectra_script() {
  // The property can be neither reassigned nor redefined, and its object is frozen, so page
  // scripts cannot alter the mark later.
  return "Object.defineProperty(window, '__SUNAVELLA_SPECTRA__', "
         "{value: Object.freeze({native: true}), configurable: false, writable: false});";
}

}  // namespace sunavella
