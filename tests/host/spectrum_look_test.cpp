/*
 * Draws spectrum frames into in-memory images and checks chosen pixels, then checks how placements
 * and incoming spectra become overlay calls. Levels go from a Bins array through SpectrumBins into
 * a drawing function, and Picture reads the result back as plain colours. The probed pixels follow
 * from the geometry, with bars standing the drawing's width over 128 apart, so a change to widths,
 * gaps or corners can move them. The NativeSpectra tests put FakeOverlays in place of real
 * overlays; there the order of calls matters, since what was placed or taken before decides
 * whether the next call does anything.
 */
#include "player/spectrum_look.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_shell.h"

namespace sunavella {
namespace {

using Bins = std::array<std::uint8_t, SpectrumAnalyser::kBins>;

Bins filled(std::uint8_t v) {
  Bins b;
  b.fill(v);
  return b;
}

// An ARGB image to draw into, read back as unpremultiplied 8-bit channels.
struct Picture {
  int width, height;
  // Must stay declared before cr, whose initialiser uses it. A Picture is not to be copied, as
  // both copies would release the same surface.
  cairo_surface_t* surface;
  cairo_t* cr;
  Picture(int w, int h)
      : width(w),
        height(h),
        surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
        cr(cairo_create(surface)) {}
  ~Picture() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  struct Pixel {
    int r, g, b, a;
  };
  // Cairo must be flushed before its memory is read, and the stride counts bytes, so the row is
  // found before the cast to 32-bit pixels. Alpha is the top byte and the colours are stored
  // multiplied by it; un divides it out with rounding: 64 at alpha 128 gives (64 * 255 + 64) / 128
  // = 128. A clear pixel gives 0 instead of dividing by zero. x and y are not checked and must lie
  // within the image.
  Pixel at(int x, int y) {
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    const int a = p >> 24;
    const auto un = [a](int c) { return a ? (c * 255 + a / 2) / a : 0; };
    return {un((p >> 16) & 255), un((p >> 8) & 255), un(p & 255), a};
  }
  // Counts a pixel with even the faintest alpha, so 0 means that nothing at all was drawn.
  int lit() {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += at(x, y).a > 0;
    return n;
  }
};

// Alpha is not compared. The tolerance takes up the rounding lost in premultiplied 8-bit colours
// and the step of a gradient from one row to the next.
void expect_near(Picture::Pixel p, int r, int g, int b, int tolerance, const char* what) {
  EXPECT_NEAR(p.r, r, tolerance) << what;
  EXPECT_NEAR(p.g, g, tolerance) << what;
  EXPECT_NEAR(p.b, b, tolerance) << what;
}

// Hue is in degrees, saturation and lightness in per cent. At 348.75 red is full and blue is (360
// - 348.75) / 60 = 0.1875, which is 48 of 255. Hues outside one turn wrap: 390 counts as 30 and
// -90 as 270.
TEST(SpectrumLook, HslAsACanvasKeepsIt) {
  struct Case {
    double h, s, l;
    int r, g, b;
  } cases[] = {
      {0, 100, 60, 255, 51, 51},   // the first bar's top
      {30, 100, 45, 230, 115, 0},  // the first bar's bottom
      {60, 100, 50, 255, 255, 0},    {120, 100, 50, 0, 255, 0},
      {348.75, 100, 50, 255, 0, 48},  // the last dot of the circles
      {390, 100, 50, 255, 128, 0},    // past a turn: wraps
      {-90, 100, 50, 128, 0, 255},   {0, 0, 40, 102, 102, 102},
  };
  for (const auto& c : cases) {
    const auto colour = hsl_colour(c.h, c.s, c.l);
    EXPECT_EQ(std::lround(colour.r * 255), c.r) << c.h;
    EXPECT_EQ(std::lround(colour.g * 255), c.g) << c.h;
    EXPECT_EQ(std::lround(colour.b * 255), c.b) << c.h;
  }
}

// Names match by exact case, and an unknown or empty one falls back to bars instead of failing.
TEST(SpectrumLook, StyleNames) {
  EXPECT_EQ(spectrum_style_named("smooth"), SpectrumStyle::Smooth);
  EXPECT_EQ(spectrum_style_named("circles"), SpectrumStyle::Circles);
  for (const char* other : {"bars", "waveform", "", "Smooth", "sparkles"})
    EXPECT_EQ(spectrum_style_named(other), SpectrumStyle::Bars) << other;
}

// The three points fit 0.55 + 0.15 * sin(t / 500): the middle at 0, the top a quarter of the way
// through the pulse and the bottom at three quarters.
TEST(SpectrumLook, WaitingLinePulsesBetweenItsLimits) {
  EXPECT_NEAR(waiting_line_alpha(0), 0.55, 1e-9);
  EXPECT_NEAR(waiting_line_alpha(500 * std::numbers::pi / 2), 0.7, 1e-9);
  EXPECT_NEAR(waiting_line_alpha(500 * 3 * std::numbers::pi / 2), 0.4, 1e-9);
}

TEST(SpectrumLook, FullBarsOnTheHeroCanvas) {
  // 128 bars of 255 on 1000 × 100: 6.8125 px wide every 7.8125 px, full height.
  Picture p(1000, 100);
  const Bins full = filled(255);
  const SpectrumBins bins(full);
  draw_spectrum_frame(p.cr, 1000, 100, true, &bins, SpectrumStyle::Bars, 0);
  EXPECT_EQ(p.at(3, 50).a, 255);
  EXPECT_LT(p.at(7, 50).a, 60) << "the gap after the first bar (0.19 px of the next in that pixel)";
  EXPECT_EQ(p.at(8, 50).a, 255) << "the second bar";
  // Bar 127 starts at 127 * 7.8125 = 992.19 and ends at 999, so this pixel lies well inside it.
  EXPECT_EQ(p.at(997, 50).a, 255) << "the last bar";
  // Lighter at the top, darker at the bottom, from red on the left to yellow.
  expect_near(p.at(3, 0), 255, 51, 51, 6, "first bar's top");
  expect_near(p.at(3, 99), 230, 115, 0, 6, "first bar's bottom");
  // Probed at the same height as the first bar, so the fade from top to bottom plays no part.
  // Going from red to yellow raises green, which is why that channel is compared.
  const auto right = p.at(997, 50);
  EXPECT_GT(right.g, p.at(3, 50).g + 80) << "the right is yellower";
  // Rounded top corners: the very corner pixel is not filled.
  EXPECT_LT(p.at(0, 0).a, 128);
}

TEST(SpectrumLook, HalfBarsFollowTheirLevel) {
  Picture p(1000, 100);
  Bins half = filled(0);
  // 128 / 255 of 100 px puts the bar's top at about y = 49.8, so row 60 is filled and row 40 is
  // clear.
  half[0] = 128;  // 50.2 px
  const SpectrumBins bins(half);
  draw_spectrum_frame(p.cr, 1000, 100, true, &bins, SpectrumStyle::Bars, 0);
  EXPECT_EQ(p.at(3, 60).a, 255);
  EXPECT_EQ(p.at(3, 40).a, 0);
  // This pixel lies in the second bar's column (7.81 to 14.63), not in a gap, so it is the silence
  // that keeps it clear.
  EXPECT_EQ(p.at(12, 90).a, 0) << "silent bins draw nothing";
}

TEST(SpectrumLook, SilenceInEachStyle) {
  const Bins zero = filled(0);
  const SpectrumBins bins(zero);
  {
    Picture p(1000, 100);
    draw_spectrum_frame(p.cr, 1000, 100, true, &bins, SpectrumStyle::Bars, 0);
    EXPECT_EQ(p.lit(), 0) << "bars of height 0";
  }
  {
    Picture p(1000, 100);
    draw_spectrum_frame(p.cr, 1000, 100, true, &bins, SpectrumStyle::Smooth, 0);
    // The curve lies on the bottom edge: half its 3 px width shows.
    EXPECT_GT(p.at(500, 99).a, 100);
    expect_near(p.at(500, 99), 212, 168, 83, 3, "smooth stroke");
    // The stroke is centred on y = 100 and reaches up 1.5 px to 98.5, so row 96 stays clear.
    EXPECT_EQ(p.at(500, 96).a, 0);
  }
  {
    Picture p(1000, 100);
    draw_spectrum_frame(p.cr, 1000, 100, true, &bins, SpectrumStyle::Circles, 0);
    // All 32 dots of radius 3 at the centre, the last one (hue 348.75) on top.
    expect_near(p.at(500, 50), 255, 0, 48, 2, "the last dot");
    EXPECT_EQ(p.at(500, 50).a, 255);
    // The silent dots reach only 3 px from the centre, to x = 503.
    EXPECT_EQ(p.at(505, 50).a, 0);
  }
}

TEST(SpectrumLook, LoudCircleSitsOutAtItsRadius) {
  // R = 30 on 1000 × 100: a full bin's dot sits 30 px from the centre, radius 7.
  Picture p(1000, 100);
  Bins b = filled(0);
  b[0] = 255;  // the dot at angle 0: to the right of the centre
  const SpectrumBins bins(b);
  draw_spectrum_frame(p.cr, 1000, 100, true, &bins, SpectrumStyle::Circles, 0);
  expect_near(p.at(530, 50), 255, 0, 0, 2, "the loud dot");
  // The dot spans 523 to 537, so 535 is inside while 538 and 522 fall just outside. The silent
  // dots stay near the centre and do not reach 522.
  EXPECT_EQ(p.at(535, 50).a, 255);
  EXPECT_EQ(p.at(538, 50).a, 0);
  EXPECT_EQ(p.at(522, 50).a, 0);
}

TEST(SpectrumLook, IdleAndWaitingLines) {
  Picture idle(180, 36);
  // Not playing gives the faint idle line. Its 1 px is centred on y = 18, between two rows, so
  // each gets half: 0.15 / 2 of 255 is about 19.
  draw_spectrum_frame(idle.cr, 180, 36, false, nullptr, SpectrumStyle::Bars, 0);
  EXPECT_GT(idle.at(90, 17).a, 0);
  EXPECT_LT(idle.at(90, 17).a, 40) << "1 px at 0.15 across two rows";
  EXPECT_EQ(idle.at(90, 10).a, 0);

  Picture waiting(180, 36);
  // Playing with no spectrum yet gives the waiting line instead. The time is the top of its pulse,
  // where alpha is 0.7 * 255 = 178.5, and 2 px around y = 18 fill rows 17 and 18 whole.
  draw_spectrum_frame(waiting.cr, 180, 36, true, nullptr, SpectrumStyle::Bars, 500 * std::numbers::pi / 2);
  EXPECT_NEAR(waiting.at(90, 17).a, 178, 3) << "2 px at 0.7: full rows";
  EXPECT_EQ(waiting.at(90, 15).a, 0);
}

TEST(SpectrumLook, MiniStrip) {
  const Bins zero = filled(0);
  const SpectrumBins silent(zero);
  Picture idle(148, 26);
  // All bins at zero count as nothing to show, even while playing, so the 1 px floor bars do not
  // appear here.
  draw_mini_frame(idle.cr, 148, 26, true, &silent);
  EXPECT_GT(idle.at(74, 12).a, 0) << "silence draws the idle line";
  EXPECT_EQ(idle.at(74, 25).a, 0);

  Bins some = filled(0);
  // Bars stand 148 / 128 = 1.15625 px apart, so bin 64 starts at exactly x = 74, the column probed
  // below.
  some[64] = 255;
  const SpectrumBins bins(some);
  Picture bars(148, 26);
  draw_mini_frame(bars.cr, 148, 26, true, &bins);
  // Bins 1.16 px apart, every bar 0.5 px wide.
  EXPECT_GT(bars.at(0, 25).a, 0) << "a quiet bin still shows 1 px";
  EXPECT_EQ(bars.at(0, 23).a, 0);
  EXPECT_GT(bars.at(74, 3).a, 0) << "the loud bin";
  EXPECT_GT(bars.at(74, 12).a, 0);
  EXPECT_EQ(bars.at(74, 12).a == 0, false);
  // Column 60 holds bin 52's bar (52 * 1.15625 = 60.125), so this is a quiet bar that stays low
  // and not a gap.
  EXPECT_EQ(bars.at(60, 12).a, 0) << "quiet bins stay at the bottom";
  Picture stopped(148, 26);
  // The loud spectrum is still passed in, but when not playing the idle line is drawn in its
  // place: the middle row is lit and the bar's upper part is gone.
  draw_mini_frame(stopped.cr, 148, 26, false, &bins);
  EXPECT_EQ(stopped.at(74, 3).a, 0);
  EXPECT_GT(stopped.at(74, 12).a, 0);
}

// The box starts at 0,0 and the clip equals it, so box coordinates are image coordinates. A test
// changes just the field it is about.
SpectrumPlacement placement(SpectrumPlacement::Kind kind, double w, double h) {
  SpectrumPlacement p;
  p.window = "main";
  p.id = "a";
  p.kind = kind;
  p.box = {0, 0, w, h};
  p.clip = p.box;
  p.playing = true;
  p.visible = true;
  return p;
}

TEST(SpectrumLook, PlacedPictures) {
  Bins left = filled(0);
  // Only the first bin is loud, so the picture is lopsided and a left to right flip shows.
  left[0] = 255;
  const SpectrumBins bins(left);
  {
    // Mirrored: the first bin's bar stands at the right edge.
    auto pl = placement(SpectrumPlacement::Kind::Canvas, 180, 36);
    pl.mirrored = true;
    Picture p(180, 36);
    paint_placement(p.cr, pl, &bins, 0);
    EXPECT_EQ(p.at(0, 30).a, 0);
    EXPECT_GT(p.at(179, 30).a, 0);
  }
  {
    // Within the canvas's rounded corners.
    const Bins full = filled(255);
    const SpectrumBins loud(full);
    auto pl = placement(SpectrumPlacement::Kind::Canvas, 1000, 100);
    // The bottom corner is probed because the bars' own rounding already thins the top one. Pixel
    // (0, 99) comes no nearer than 8.5 px to the corner's centre at (7, 93), beyond the radius of
    // 7, so it must be clear.
    pl.radius = 7;
    Picture p(1000, 100);
    paint_placement(p.cr, pl, &loud, 0);
    EXPECT_EQ(p.at(0, 99).a, 0);
    EXPECT_EQ(p.at(3, 50).a, 255);
  }
  {
    // The mini strip's 148 × 26 drawing stretched to a box twice its size.
    auto pl = placement(SpectrumPlacement::Kind::Mini, 296, 52);
    Picture p(296, 52);
    paint_placement(p.cr, pl, &bins, 0);
    EXPECT_GT(p.at(0, 5).a, 0) << "the loud first bar, 2 px per drawing pixel";
    // Bin 86's floor bar: drawing x 99.44 to 99.94, here 198.9 to 199.9.
    EXPECT_GT(p.at(199, 51).a, 0) << "the 1 px floor, now 2 px";
    EXPECT_GT(p.at(199, 50).a, 0);
    EXPECT_EQ(p.at(199, 47).a, 0);
  }
}

TEST(SpectrumLook, PlacementMessages) {
  std::string why;
  const auto good = parse_spectrum_placement(
      R"({"window":"mini","id":"mini-1","kind":"mini","x":10,"y":20.5,"width":148,"height":26,
          "clip":{"x":10,"y":20.5,"width":100,"height":26},"radius":0,"style":"smooth",
          "mirrored":false,"playing":true,"visible":true})",
      &why);
  ASSERT_TRUE(good) << why;
  EXPECT_EQ(good->window, "mini");
  EXPECT_EQ(good->kind, SpectrumPlacement::Kind::Mini);
  EXPECT_EQ(good->box, (OverlayBox{10, 20.5, 148, 26}));
  EXPECT_EQ(good->clip, (OverlayBox{10, 20.5, 100, 26}));
  EXPECT_EQ(good->style, SpectrumStyle::Smooth);
  EXPECT_TRUE(good->playing && good->visible);

  // Position, kind, clip, style and flags may be left out. A missing visible means hidden, so a
  // page has to ask for the picture to show.
  const auto minimal = parse_spectrum_placement(R"({"window":"main","id":"x","width":5,"height":5})", &why);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->clip, minimal->box) << "no clip: the whole box shows";
  EXPECT_FALSE(minimal->visible);

  // A field of the wrong type is refused, not converted: "3" is no number and 1 is no boolean. An
  // empty id, a negative width and a huge clip are refused too.
  for (const char* bad : {
           "[]",
           "not json",
           R"({"window":"other","id":"x"})",
           R"({"window":"main"})",
           R"({"window":"main","id":""})",
           R"({"window":"main","id":"x","kind":"round"})",
           R"({"window":"main","id":"x","width":-1})",
           R"({"window":"main","id":"x","x":"3"})",
           R"({"window":"main","id":"x","clip":[1,2]})",
           R"({"window":"main","id":"x","clip":{"width":1e9}})",
           R"({"window":"main","id":"x","visible":1})",
       }) {
    // Emptied before each case, so that a reason left by the one before cannot pass for this
    // one's.
    why.clear();
    EXPECT_FALSE(parse_spectrum_placement(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// Records what the host's spectra ask of the overlays.
struct FakeOverlays : ViewOverlays {
  std::vector<std::string> calls;
  // Keyed "label/id". remove leaves the painter here, and placing the same key again replaces it.
  std::map<std::string, Painter> painters;
  // Only the width goes into the log, cut to a whole number; position, height and clip are not
  // recorded, so a test that changes those alone would see the same text.
  void place(std::string_view label, std::string_view id, OverlayBox box, OverlayBox, Painter painter) override {
    calls.push_back("place " + std::string(label) + "/" + std::string(id) + " " + std::to_string(int(box.width)));
    painters[std::string(label) + "/" + std::string(id)] = std::move(painter);
  }
  void remove(std::string_view label, std::string_view id) override {
    calls.push_back("remove " + std::string(label) + "/" + std::string(id));
  }
  void redraw(std::string_view label, std::string_view id) override {
    calls.push_back("redraw " + std::string(label) + "/" + std::string(id));
  }
};

// Kind, position and clip are left to the parser's defaults. window and id go into the JSON
// unescaped, so they must be plain text.
std::string message(const char* window, const char* id, bool playing, bool visible, int width = 180) {
  return std::string(R"({"window":")") + window + R"(","id":")" + id + R"(","width":)" + std::to_string(width) +
         R"(,"height":36,"playing":)" + (playing ? "true" : "false") + R"(,"visible":)" + (visible ? "true" : "false") +
         "}";
}

TEST(NativeSpectra, PlacesMovesAndRemoves) {
  FakeOverlays overlays;
  NativeSpectra spectra(overlays, [] { return 0.0; });
  EXPECT_EQ(spectra.place(message("main", "bar", true, true)), kOk);
  EXPECT_EQ(spectra.place(message("main", "bar", true, true)), kOk);  // the same again: nothing
  EXPECT_EQ(spectra.place(message("main", "bar", true, true, 200)), kOk);
  EXPECT_EQ(spectra.place(message("main", "bar", true, false)), kOk);
  EXPECT_EQ(spectra.place(message("main", "bar", true, false)), kOk);     // gone already
  // A width of 0 counts as not showing even with visible set. As it was never placed, there is
  // nothing to remove either.
  EXPECT_EQ(spectra.place(message("main", "none", true, true, 0)), kOk);  // nothing to see
  EXPECT_EQ(overlays.calls, (std::vector<std::string>{"place main/bar 180", "place main/bar 200", "remove main/bar"}));
  // place returns kOk on success and otherwise an optional that holds the reason.
  EXPECT_TRUE(spectra.place("{}").has_value()) << "a bad placement is refused with its reason";
}

TEST(NativeSpectra, DrawsOnlyWhatChanged) {
  FakeOverlays overlays;
  NativeSpectra spectra(overlays, [] { return 0.0; });
  spectra.place(message("main", "playing", true, true));
  spectra.place(message("main", "stopped", false, true));
  // Drops the two place calls, so that what follows counts redraws alone.
  overlays.calls.clear();

  Bins some = filled(0);
  some[3] = 200;
  spectra.take(some);
  spectra.take(some);  // the same spectrum: no new frame
  // The first silence is a change and must be drawn, or the last loud bars would stay on screen.
  // The stopped picture gets no redraw at any point.
  spectra.take(filled(0));
  spectra.take(filled(0));  // silence after silence: nothing more
  EXPECT_EQ(overlays.calls, (std::vector<std::string>{"redraw main/playing", "redraw main/playing"}));

  // What is not a whole spectrum is dropped.
  overlays.calls.clear();
  // Three bins instead of kBins.
  spectra.take(SpectrumBins(some.data(), 3));
  EXPECT_TRUE(overlays.calls.empty());

  // The painter draws the latest spectrum.
  spectra.take(filled(255));
  Picture p(180, 36);
  // The painter was handed over at placing, before this spectrum came, so it must look up the
  // levels when it paints. Run again after silence, the same painter leaves the pixel clear.
  overlays.painters.at("main/playing")(p.cr);
  EXPECT_GT(p.at(0, 20).a, 0);
  Picture before(180, 36);
  spectra.take(filled(0));
  overlays.painters.at("main/playing")(before.cr);
  EXPECT_EQ(before.at(0, 20).a, 0);
}

TEST(NativeSpectra, WantsTheAnalysisWhileOneShowsAndPlays) {
  FakeOverlays overlays;
  NativeSpectra spectra(overlays, [] { return 0.0; });
  int changes = 0;
  // Called when the answer flips, not at each placement: once when "m" starts it and once when the
  // last playing picture is hidden, hence 2 in the end.
  spectra.on_wants_changed([&] { ++changes; });
  spectra.place(message("main", "a", false, true));
  EXPECT_FALSE(spectra.wants_spectrum());
  spectra.place(message("mini", "m", true, true));
  EXPECT_TRUE(spectra.wants_spectrum());
  spectra.place(message("main", "a", true, true));
  EXPECT_EQ(changes, 1);
  // Drops the mini window's picture, but "a" in the main window is playing by now, so the analysis
  // is still wanted and no change is reported.
  spectra.forget_window("mini");
  EXPECT_TRUE(spectra.wants_spectrum());
  spectra.place(message("main", "a", true, false));
  EXPECT_FALSE(spectra.wants_spectrum());
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(overlays.calls.back(), "remove main/a");
}

}  // namespace
}  // namespace sunavella
