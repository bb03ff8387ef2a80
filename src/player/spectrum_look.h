// The spectra as the host draws them itself, laid over the web view where
// the host plays the sound: the same pictures the pages' canvases draw
// (ui/views/spectrum-draw.ts), drawn with cairo from the host's own analysis,
// at the places and in the styles the pages give (spectrum_place).
//
// spectrum_place takes the JSON text of one object:
//   {"window": "main"|"mini", "id": text, "kind": "canvas"|"mini",
//    "x", "y", "width", "height": the drawing's box in CSS pixels,
//    "clip": {"x", "y", "width", "height"}: the part of it that shows,
//    "radius": the corner radius the page clips the drawing to,
//    "style": "bars"|"smooth"|"circles" (anything else: bars),
//    "mirrored": bool, "playing": bool, "visible": bool}
// A spectrum that is not visible is taken away; it shows again with the
// next placement that is.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "player/spectrum.h"
#include "shell/shell.h"

namespace sunavella {

enum class SpectrumStyle { Bars, Smooth, Circles };

// "smooth" and "circles" have drawings of their own; anything else
// ("waveform" too) is bars.
SpectrumStyle spectrum_style_named(std::string_view name);

// A colour as a canvas keeps it: 8 bits a channel, alpha as given.
struct SpectrumColour {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const SpectrumColour&) const = default;
};
// hsl()/hsla() of CSS: hue in degrees (any, wrapped), saturation and
// lightness in percent.
SpectrumColour hsl_colour(double hue, double saturation, double lightness, double alpha = 1);

using SpectrumBins = std::span<const std::uint8_t>;

// The top and bottom colour of bin i's bar of n: the main window's bars (red
// to yellow, light to dark), the mini strip's (the same, translucent).
std::pair<SpectrumColour, SpectrumColour> bar_colours(std::size_t i, std::size_t n);
std::pair<SpectrumColour, SpectrumColour> mini_bar_colours(std::size_t i, std::size_t n);

// The drawing sizes of the mini player's strip, stretched to its box.
inline constexpr double kMiniSpectrumWidth = 148;
inline constexpr double kMiniSpectrumHeight = 26;

// Opacity of the waiting line at `time_ms` (milliseconds since the epoch):
// 0.4 to 0.7, one pulse about every 3.14 s.
double waiting_line_alpha(double time_ms);

// One frame of the main window's spectrum on a W × H drawing: the idle line
// while nothing plays, the pulsing waiting line while playing without a
// spectrum (`bins` null), otherwise the spectrum in `style`. Draws on what is
// there (the caller clears).
void draw_spectrum_frame(cairo_t* cr, double W, double H, bool playing, const SpectrumBins* bins, SpectrumStyle style,
                         double time_ms);
// One frame of the mini player's strip: its bars with a 1 px floor, or its
// idle line while nothing plays or all is silent.
void draw_mini_frame(cairo_t* cr, double W, double H, bool playing, const SpectrumBins* bins);

struct SpectrumPlacement {
  enum class Kind { Canvas, Mini };
  std::string window;
  std::string id;
  Kind kind = Kind::Canvas;
  OverlayBox box;
  OverlayBox clip;
  double radius = 0;
  SpectrumStyle style = SpectrumStyle::Bars;
  bool mirrored = false;
  bool playing = false;
  bool visible = false;
};

// Reads a spectrum_place text; nullopt with the reason when it is not one.
std::optional<SpectrumPlacement> parse_spectrum_placement(std::string_view json, std::string* why);

// Paints a placed spectrum into its box (origin at the box's corner, CSS
// pixels): a canvas is drawn at its box's size within its rounded corners,
// the mini strip's drawing is stretched to its box; mirrored left to right
// when asked.
void paint_placement(cairo_t* cr, const SpectrumPlacement& placement, const SpectrumBins* bins, double time_ms);

// The placed spectra of all windows and the latest spectrum they show. Each
// new spectrum that differs from the one before redraws the spectra that
// play; one equal to it (silence after silence) draws nothing more.
class NativeSpectra {
 public:
  NativeSpectra(ViewOverlays& overlays, std::function<double()> clock_ms);
  ~NativeSpectra();
  NativeSpectra(const NativeSpectra&) = delete;
  NativeSpectra& operator=(const NativeSpectra&) = delete;

  Status place(std::string_view json);
  // The bins of the spectrum heard now (kBins of them; anything else is ignored).
  void take(SpectrumBins bins);
  // A window's page is gone or loads again: its spectra go with it.
  void forget_window(std::string_view label);

  // Whether some spectrum shows and plays, so needs the host's analysis.
  bool wants_spectrum() const;
  // Called (main thread) whenever wants_spectrum() changes.
  void on_wants_changed(std::function<void()> handler) { wants_changed_ = std::move(handler); }

 private:
  using Key = std::pair<std::string, std::string>;  // window, id
  void paint(cairo_t* cr, const Key& key);
  void follow_wants();

  ViewOverlays& overlays_;
  std::function<double()> clock_ms_;
  std::map<Key, SpectrumPlacement> placed_;  // the visible ones only
  std::array<std::uint8_t, SpectrumAnalyser::kBins> bins_{};
  bool wanted_ = false;
  std::function<void()> wants_changed_;
};

// The script that tells the UI's pages, before their own scripts run, that
// the host draws their spectra (window.__SUNAVELLA_SPECTRA__).
std::string native_spectra_script();

}  // namespace sunavella
