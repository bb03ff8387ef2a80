#include "desktop/tray.h"

#include <gtest/gtest.h>

#include "app/mini_player.h"
#include "fake_shell.h"

namespace sunavella {
namespace {

using testing::FakeShell;
using Kind = TrayMenuEntry::Kind;

const std::string kIcon = [] {
  std::string rgba(32 * 32 * 4, '\0');
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<char>(i * 7);
  return rgba;
}();

// A shell with a hidden, unfocused main window and the tray installed; what
// the tray asked of the player is recorded.
struct TrayTest : ::testing::Test {
  FakeShell shell;
  std::vector<std::string> asked;
  void SetUp() override {
    WindowSpec main;
    main.label = "main";
    main.visible = false;
    main.focused = false;
    ASSERT_EQ(shell.create_window(main), kOk);
    ASSERT_EQ(install_tray(shell, kIcon,
                           TrayPlayer{[this] { asked.emplace_back("toggle"); },
                                      [this](int steps) { asked.emplace_back("volume " + std::to_string(steps)); }}),
              kOk);
    shell.calls.clear();
  }
  void choose(const std::string& id) { shell.tray_handlers.on_menu(id); }
  void icon(TrayIconEvent::Kind kind, unsigned button, int steps = 0) {
    shell.tray_handlers.on_icon(TrayIconEvent{kind, button, steps});
  }
  void run_pool() {
    auto tasks = std::move(shell.pool_queue);
    shell.pool_queue.clear();
    for (auto& t : tasks) t();
  }
  const FakeShell::Window& main() { return shell.windows.at("main"); }
};

TEST(TraySpec, MenuTooltipAndIcon) {
  const TraySpec spec = tray_spec(kIcon);
  EXPECT_EQ(spec.tooltip, "Sunavella FM \xE2\x80\x94 The Sound of Stillness");
  EXPECT_EQ(spec.icon_rgba, kIcon);
  EXPECT_EQ(spec.middle_click_item, "play");
  ASSERT_EQ(spec.menu.size(), 6u);
  const struct {
    Kind kind;
    const char* id;
    const char* text;
  } expected[] = {
      {Kind::Item, "play", "Play"}, {Kind::Item, "show", "Show Sunavella FM"},
      {Kind::Separator, "", ""},    {Kind::Item, "mini", "Mini Player"},
      {Kind::Separator, "", ""},    {Kind::Item, "quit", "Quit"},
  };
  for (std::size_t i = 0; i < spec.menu.size(); ++i) {
    EXPECT_EQ(spec.menu[i].kind, expected[i].kind) << i;
    EXPECT_EQ(spec.menu[i].id, expected[i].id) << i;
    EXPECT_EQ(spec.menu[i].text, expected[i].text) << i;
    EXPECT_TRUE(spec.menu[i].enabled) << i;
  }
}

TEST(TrayInstall, HandsTheSpecToTheShellOnce) {
  FakeShell shell;
  ASSERT_EQ(install_tray(shell, kIcon), kOk);
  ASSERT_TRUE(shell.tray);
  EXPECT_EQ(shell.tray->menu.size(), 6u);
  EXPECT_EQ(shell.tray->icon_rgba.size(), 4096u);
  EXPECT_TRUE(shell.tray_handlers.on_menu && shell.tray_handlers.on_icon);
}

TEST(TrayInstall, FailuresStopWithTheirText) {
  for (std::size_t size : {0u, 4095u, 4097u}) {
    FakeShell shell;
    EXPECT_EQ(install_tray(shell, std::string(size, 'x')), Status("no default window icon")) << size;
    EXPECT_FALSE(shell.tray);
    EXPECT_TRUE(shell.calls.empty());
  }
  FakeShell shell;
  shell.fail["tray"] = "cannot create the tray icon";
  EXPECT_EQ(install_tray(shell, kIcon), Status("cannot create the tray icon"));
}

TEST_F(TrayTest, ShowAndDoubleClickShowThenFocusMain) {
  auto check = [&](const char* what, auto act) {
    shell.windows.at("main").visible = false;
    shell.windows.at("main").focused = false;
    shell.calls.clear();
    act();
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "focus main"})) << what;
    EXPECT_TRUE(main().visible && main().focused) << what;
  };
  check("show item", [&] { choose("show"); });
  for (unsigned button : {1u, 2u, 3u}) check("double click", [&] { icon(TrayIconEvent::Kind::DoubleClick, button); });
}

TEST_F(TrayTest, ShowTriesTheFocusAfterAFailedShowAndIgnoresBoth) {
  shell.fail = {{"show", "cannot show"}, {"focus", "cannot focus"}};
  choose("show");
  icon(TrayIconEvent::Kind::DoubleClick, 1);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "focus main", "show main", "focus main"}));
}

TEST_F(TrayTest, ShowWithoutAMainWindowDoesNothing) {
  shell.windows.erase("main");
  choose("show");
  icon(TrayIconEvent::Kind::DoubleClick, 1);
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(TrayTest, ShowLeavesAnOpenMiniPlayerOpen) {
  ASSERT_EQ(open_mini_player(shell), kOk);
  choose("show");
  EXPECT_TRUE(shell.has_window("mini"));
  EXPECT_TRUE(main().visible && main().focused);
}

TEST_F(TrayTest, MiniOpensThePlayerOnTheWorkerPool) {
  ASSERT_EQ(shell.show_window("main"), kOk);
  shell.calls.clear();
  choose("mini");
  // Nothing happens on the calling (main) thread: it must stay free to build the window.
  EXPECT_TRUE(shell.calls.empty());
  ASSERT_EQ(shell.pool_queue.size(), 1u);
  run_pool();
  EXPECT_TRUE(shell.has_window("mini"));
  EXPECT_FALSE(main().visible);
  EXPECT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].first, "radio-request-state");

  // Chosen again while the mini player is open: it is only focused.
  shell.calls.clear();
  shell.emitted.clear();
  choose("mini");
  run_pool();
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"focus mini"}));
  EXPECT_TRUE(shell.emitted.empty());
}

TEST_F(TrayTest, MiniFailureIsDiscarded) {
  shell.fail = {{"create", "a window labelled mini already exists"}};
  choose("mini");
  run_pool();  // must not throw or reach anyone
  EXPECT_FALSE(shell.has_window("mini"));
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_FALSE(shell.exit_code);
}

TEST_F(TrayTest, QuitExitsWithCodeZero) {
  ASSERT_EQ(open_mini_player(shell), kOk);  // whatever is on screen
  choose("quit");
  EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(TrayTest, PlayItemMiddleClickAndScrollGoToThePlayer) {
  choose("play");
  icon(TrayIconEvent::Kind::Click, 2);
  icon(TrayIconEvent::Kind::Scroll, 0, 1);
  icon(TrayIconEvent::Kind::Scroll, 0, -3);
  icon(TrayIconEvent::Kind::Scroll, 0, 0);  // sideways: nothing
  EXPECT_EQ(asked, (std::vector<std::string>{"toggle", "toggle", "volume 1", "volume -3"}));
  EXPECT_TRUE(shell.calls.empty());  // no window shown for any of them
}

// The middle click is the play item's: while the stream starts the item may
// not be chosen, and neither the item nor a middle click starts it again.
TEST(TrayPlayItem, MiddleClickAndItemDoNothingWhileTheItemIsDisabled) {
  FakeShell shell;
  TrayStatus status(shell);
  int toggles = 0;
  ASSERT_EQ(install_tray(shell, kIcon,
                         TrayPlayer{[&] { ++toggles; }, [](int) {}, [&status] { return status.play_enabled(); }}),
            kOk);
  const auto middle_click = [&] { shell.tray_handlers.on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, 2, 0}); };
  const auto choose_play = [&] { shell.tray_handlers.on_menu("play"); };
  PlayerSnapshot s;
  const struct {
    const char* what;
    bool playing, loading, reconnecting;
    int toggles;  // what one middle click and one choice of the item ask of the player
  } cases[] = {
      {"stopped", false, false, false, 2},
      {"starting", false, true, false, 0},
      {"playing", true, false, false, 2},
      {"being brought back", false, false, true, 2},
      {"starting again after a stall", true, true, false, 0},
  };
  for (const auto& c : cases) {
    s.playing = c.playing;
    s.loading = c.loading;
    s.reconnecting = c.reconnecting;
    status.update(s);
    ASSERT_EQ(shell.tray_items.at("play").second, c.toggles != 0) << c.what;
    toggles = 0;
    middle_click();
    choose_play();
    EXPECT_EQ(toggles, c.toggles) << c.what;
  }
}

TEST_F(TrayTest, OtherItemsAndEventsDoNothing) {
  for (const char* id : {"", "Show", "QUIT", "quit ", "mini-player", "show\n", "Play"}) choose(id);
  for (unsigned button : {1u, 3u}) icon(TrayIconEvent::Kind::Click, button);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_TRUE(shell.pool_queue.empty());
  EXPECT_FALSE(shell.exit_code);
  EXPECT_FALSE(main().visible);
}

// What the tray shows follows the main window's player.
TEST(TrayStatus, PlayItemAndTooltipFollowThePlayer) {
  FakeShell shell;
  ASSERT_EQ(install_tray(shell, kIcon), kOk);
  TrayStatus status(shell);
  const std::string dash = "\xE2\x80\x94";
  const std::string idle_tooltip = "Sunavella FM " + dash + " The Sound of Stillness";
  auto snapshot = [](bool playing, bool loading, bool reconnecting, std::optional<NowPlayingTrack> track) {
    PlayerSnapshot s;
    s.playing = playing;
    s.loading = loading;
    s.reconnecting = reconnecting;
    s.now_playing = std::move(track);
    return s;
  };
  const NowPlayingTrack track{"Metta Sutta", "Ven. Ananda", "", ""};
  const struct {
    const char* what;
    PlayerSnapshot snapshot;
    const char* item;
    bool enabled;
    std::string tooltip;
  } cases[] = {
      {"stopped, nothing on air", snapshot(false, false, false, std::nullopt), "Play", true, idle_tooltip},
      {"starting", snapshot(false, true, false, track), "Pause", false, "Ven. Ananda " + dash + " Metta Sutta"},
      {"playing", snapshot(true, false, false, track), "Pause", true, "Ven. Ananda " + dash + " Metta Sutta"},
      {"being brought back", snapshot(false, false, true, track), "Pause", true,
       "Ven. Ananda " + dash + " Metta Sutta"},
      {"no artist", snapshot(true, false, false, NowPlayingTrack{"Chanting", "", "", ""}), "Pause", true, "Chanting"},
      {"an empty title", snapshot(false, false, false, NowPlayingTrack{"", "Someone", "", ""}), "Play", true,
       idle_tooltip},
  };
  for (const auto& c : cases) {
    status.update(c.snapshot);
    EXPECT_EQ(shell.tray_items.at("play"), std::make_pair(std::string(c.item), c.enabled)) << c.what;
    EXPECT_EQ(shell.tray_tooltip, c.tooltip) << c.what;
  }
}

TEST(TrayStatus, ALongTitleIsShortenedWithinACharacter) {
  FakeShell shell;
  ASSERT_EQ(install_tray(shell, kIcon), kOk);
  TrayStatus status(shell);
  PlayerSnapshot s;
  std::string title;
  for (int i = 0; i < 5000; ++i) title += "\xE2\x98\xB8";  // ☸, three bytes each
  s.now_playing = NowPlayingTrack{title, "", "", ""};
  status.update(s);
  // 120 wheels and an ellipsis: whole characters only.
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "\xE2\x98\xB8";
  EXPECT_EQ(shell.tray_tooltip, expected + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace sunavella
