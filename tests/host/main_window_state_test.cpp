/*
 * Checks how the main window's size, maximised state and start in the tray are chosen, kept and
 * restored, and when the computer is held awake. FakeShell takes the platform's place: tests set
 * its screen, windows and tray, then read the timers and calls it recorded. A restart is played by
 * building a second MainWindowKeeper on the same file, which sees what the first one wrote.
 */
#include "app/main_window_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/keep_awake.h"
#include "fake_shell.h"

namespace fs = std::filesystem;

namespace sunavella {
namespace {

using testing::FakeShell;

TEST(FittedWindowSize, TheFirstOrKeptSizeWithinTheWorkArea) {
  // The margin is 48 in each direction: 1280 x 800 leaves 1232 x 752, and 1366 x 768 cuts the
  // height to 720 while the width of 1280 still fits. At 1024 x 640 the height would be 592 and is
  // raised to the minimum of 600. On 640 x 480 that minimum would not fit, so the work area itself
  // is used.
  const struct {
    const char* what;
    std::optional<WindowSize> wanted, area;
    WindowSize expected;
  } cases[] = {
      {"a large screen: the first size", std::nullopt, WindowSize{1920, 1080}, {1280, 800}},
      {"1366 x 768: the height fits the screen", std::nullopt, WindowSize{1366, 768}, {1280, 720}},
      {"1280 x 800 exactly: both less the margin", std::nullopt, WindowSize{1280, 800}, {1232, 752}},
      {"1024 x 640: never below the minimum", std::nullopt, WindowSize{1024, 640}, {976, 600}},
      {"a screen below the minimum: the work area", std::nullopt, WindowSize{640, 480}, {640, 480}},
      {"the listener's size on a large screen", WindowSize{1500, 950}, WindowSize{1920, 1080}, {1500, 950}},
      {"a size kept from a larger monitor", WindowSize{2400, 1300}, WindowSize{1366, 768}, {1318, 720}},
      {"no work area known: as wanted", WindowSize{900, 700}, std::nullopt, {900, 700}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_window_size(c.wanted, c.area), c.expected) << c.what;
}

TEST(MainWindowStateFile, ReadsWhatItWritesAndDefaultsWhatItCannotRead) {
  // Each member differs from its default, so one lost on the way would show.
  MainWindowState state;
  state.size = WindowSize{1100, 700};
  state.maximized = true;
  state.start_in_tray = true;
  EXPECT_EQ(parse_main_window_state(main_window_state_json(state)), state);

  const MainWindowState defaults;
  // The size is taken as a pair: a width without a height, or with one of them negative, too large
  // or a string, leaves no size at all.
  for (const char* text : {"", "null", "[1,2]", "{", "not json", "{\"width\": \"1100\", \"height\": 700}",
                           "{\"width\": -5, \"height\": 700}", "{\"width\": 1e9, \"height\": 700}", "{\"width\": 1100}",
                           "{\"maximized\": \"yes\", \"startInTray\": 1}"})
    EXPECT_EQ(parse_main_window_state(text), defaults) << text;
  // One member wrong costs only that member.
  const auto partial =
      parse_main_window_state(R"({"width": 900, "height": 650, "maximized": "no", "startInTray": true})");
  EXPECT_EQ(partial.size, (WindowSize{900, 650}));
  EXPECT_FALSE(partial.maximized);
  EXPECT_TRUE(partial.start_in_tray);
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "main-window-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file() const { return (path_ / "main-window.json").string(); }

 private:
  fs::path path_;
};

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct MainWindowKeeperTest : ::testing::Test {
  TempDir dir;
  FakeShell shell;
  void run_timers() {
    auto timers = std::move(shell.timers);
    shell.timers.clear();
    for (auto& [ms, task] : timers) task();
  }
};

TEST_F(MainWindowKeeperTest, AFirstStartOpensTheFittedWindowShownAndKeepsItsSizeWhenHidden) {
  shell.screen = WindowSize{1366, 768};
  MainWindowKeeper keeper(shell, dir.file());
  const WindowSpec spec = keeper.spec();
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ((WindowSize{spec.width, spec.height}), (WindowSize{1280, 720}));
  EXPECT_EQ((WindowSize{spec.min_width, spec.min_height}), (WindowSize{800, 600}));
  EXPECT_TRUE(spec.visible && spec.focused);
  EXPECT_FALSE(spec.maximized);
  EXPECT_FALSE(fs::exists(dir.file()));  // nothing written before there is something to keep

  ASSERT_EQ(shell.create_window(spec), kOk);
  shell.windows.at("main").spec.width = 1000;  // the listener resized it, then maximised it
  shell.windows.at("main").maximized = true;
  // Hiding the window is what saves it: the keeper reads the current size and maximised state from
  // the shell and writes the file.
  keeper.window_hidden();
  const auto kept = parse_main_window_state(read(dir.file()));
  EXPECT_EQ(kept.size, (WindowSize{1000, 720}));
  EXPECT_TRUE(kept.maximized);

  MainWindowKeeper next(shell, dir.file());
  EXPECT_EQ(next.spec().width, 1000);
  EXPECT_TRUE(next.spec().maximized);
}

TEST_F(MainWindowKeeperTest, ATinyScreenLowersTheMinimumToFit) {
  shell.screen = WindowSize{700, 500};
  // The usual minimum of 800 x 600 is larger than this screen and would force the window past its
  // edges.
  const WindowSpec spec = MainWindowKeeper(shell, dir.file()).spec();
  EXPECT_EQ((WindowSize{spec.width, spec.height}), (WindowSize{700, 500}));
  EXPECT_EQ((WindowSize{spec.min_width, spec.min_height}), (WindowSize{700, 500}));
}

TEST_F(MainWindowKeeperTest, StartInTrayHidesTheWindowAndShowsItWhenNoTrayShowsTheIcon) {
  for (const bool tray_there : {true, false}) {
    // Hides the fixture's shell, so each round starts without timers or windows. The state file in
    // dir is shared between the rounds.
    FakeShell shell;
    MainWindowKeeper keeper(shell, dir.file());
    keeper.start_in_tray_changed(true);  // the Settings switch, kept at once
    EXPECT_TRUE(parse_main_window_state(read(dir.file())).start_in_tray);

    MainWindowKeeper next(shell, dir.file());
    ASSERT_TRUE(next.starts_in_tray());
    const WindowSpec spec = next.spec();
    EXPECT_FALSE(spec.visible || spec.focused);
    ASSERT_EQ(shell.create_window(spec), kOk);
    shell.tray = TraySpec{};  // installed; on screen or not
    shell.tray_on_screen = tray_there;
    next.show_unless_tray_shown(4000);
    ASSERT_EQ(shell.timers.size(), 1u);
    EXPECT_EQ(shell.timers[0].first, 4000u);
    EXPECT_FALSE(shell.windows.at("main").visible);  // not before the wait is over
    // Moved out of the list first, so that the task does not run from inside a vector it might
    // change.
    auto task = std::move(shell.timers[0].second);
    task();
    EXPECT_EQ(shell.windows.at("main").visible, !tray_there) << "tray there: " << tray_there;
    // Resets the shared file; the keeper after the loop expects the switch to be off.
    keeper.start_in_tray_changed(false);
  }
  // Off: no wait at all.
  MainWindowKeeper keeper(shell, dir.file());
  EXPECT_FALSE(keeper.starts_in_tray());
  keeper.show_unless_tray_shown(4000);
  EXPECT_TRUE(shell.timers.empty());
}

TEST_F(MainWindowKeeperTest, AnUnreadableFileOrNoFileStillStarts) {
  write(dir.file(), "{\"width\": 1100, \"height\": ");  // cut short by a crash elsewhere
  // The width in the cut-off text is not used, so the first size of 1280 applies.
  EXPECT_EQ(MainWindowKeeper(shell, dir.file()).spec().width, 1280);
  // No data directory: nothing kept, nothing fails.
  MainWindowKeeper keeper(shell, "");
  keeper.start_in_tray_changed(true);
  EXPECT_EQ(keeper.spec().width, 1280);
}

TEST(KeepAwake, HeldWhileTheListenerWantsSoundAndTheSwitchIsOn) {
  FakeShell shell;
  KeepAwake awake(shell);
  auto snapshot = [](bool playing, bool loading, bool reconnecting, bool keep_awake = true) {
    PlayerSnapshot s;
    s.playing = playing;
    s.loading = loading;
    s.reconnecting = reconnecting;
    s.keep_awake = keep_awake;
    return s;
  };
  // One request is held while the switch is on and the player is playing, loading or reconnecting,
  // and the shell is called only when that changes. The eight updates therefore make five calls:
  // inhibit at the second, release at the fifth, then inhibit, release and inhibit at the last
  // three.
  awake.update(snapshot(false, false, false));  // stopped at start: nothing asked
  awake.update(snapshot(false, true, false));   // starting
  awake.update(snapshot(true, false, false));   // playing: still the one request
  awake.update(snapshot(false, false, true));   // being brought back: held on
  awake.update(snapshot(false, false, false));  // reconnecting gave up, or a pause, or the sleep timer
  awake.update(snapshot(true, false, false));
  awake.update(snapshot(true, false, false, false));  // switched off while playing
  awake.update(snapshot(true, false, false, true));   // and on again
  EXPECT_EQ(shell.inhibit_calls,
            (std::vector<std::string>{"inhibit Playing Sunavella FM", "release", "inhibit Playing Sunavella FM",
                                      "release", "inhibit Playing Sunavella FM"}));
}

}  // namespace
}  // namespace sunavella
