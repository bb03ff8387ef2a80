/*
 * Drives the desktop side of the player on a fake shell: page snapshots and the state of the
 * host's stream go in, and MPRIS properties, notifications, the tray's play item and the sleep
 * inhibit are read back. The first tests relay snapshots to DesktopPlayer and act as the cover
 * fetcher by calling cover_fetched themselves. The next run DesktopFollower through a table of
 * page and host states. The last join it to the stream player and the page recovery and let the
 * main page crash. The main page counts as there while kRadioExecuteEvent is in the shell's
 * `heard` list, and listening_changed() follows each change of that list.
 */
#include "desktop/desktop_player.h"

#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "app/recovery.h"
#include "desktop/tray.h"
#include "fake_shell.h"
#include "player/stream_player.h"

namespace sunavella {
namespace {

using testing::FakeShell;

// Keeps the notices and answers at once, before show() returns, so a test can check `shown` right
// after the call that caused it.
class RecordingServer : public NotificationServer {
 public:
  std::vector<TrackNotice> shown;
  void show(const TrackNotice& notice, std::uint32_t, Shown done) override {
    shown.push_back(notice);
    // The id is the number of notices so far: 1 for the first, 2 for the second, so no two share
    // one.
    done(static_cast<std::uint32_t>(shown.size()));
  }
  void withdraw(std::uint32_t) override {}
  void finish_pending() override {}
};

// The texts are pasted into the JSON without escaping, so a title or address with a quote or a
// backslash would break it. Tests that need escapes write the whole snapshot out.
std::string snapshot(const std::string& title, const std::string& art, bool playing = true) {
  return R"({"isPlaying":)" + std::string(playing ? "true" : "false") + R"(,"nowPlaying":{"title":")" + title +
         R"(","artist":"A","album":"","artUrl":")" + art + R"("}})";
}

class DesktopPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell.create_window(main_window_spec()), kOk);
    // The window is hidden before any snapshot comes, so the notices expected below are those
    // given while the main window is out of sight.
    ASSERT_EQ(shell.hide_window(kMainLabel), kOk);
    shell.heard.emplace_back(kRadioExecuteEvent);  // the main page is there
    mpris.listening_changed();
  }
  std::string art_url() {
    const Metadata m = std::get<Metadata>(mpris.properties(kMprisPlayer).at("Metadata"));
    const auto it = m.find("mpris:artUrl");
    // A track without a cover has no such key, which reads as "" here.
    return it == m.end() ? "" : std::get<std::string>(it->second);
  }

  FakeShell shell;
  RecordingServer server;
  std::map<std::string, std::string> disk;  // cover address -> cached file
  std::vector<std::string> fetches;
  // Looks in `disk` at each call, so a test can put a cover there later and have both the notifier
  // and the player find it.
  std::function<std::optional<std::string>(const std::string&)> cached = [this](const std::string& url) {
    const auto it = disk.find(url);
    return it == disk.end() ? std::nullopt : std::optional(it->second);
  };
  // Members are built in the order they are declared, and these three take references or copies of
  // what stands above them: keep shell, server and `cached` first, then mpris and notifier, then
  // desktop.
  MprisPlayer mpris{shell, "com.sunavellafm.desktop"};
  TrackNotifier notifier{shell, server, cached};
  DesktopPlayer desktop{mpris, notifier,
                        DesktopPlayer::Covers{cached, [this](const std::string& url) { fetches.push_back(url); }}};
};

TEST_F(DesktopPlayerTest, EachCoverIsFetchedOnceForBothAndShownByBoth) {
  desktop.snapshot_relayed(snapshot("One", "http://radio.test/covers/1.svg"));
  // Snapshots come at every change of the player; the fetch is asked for once.
  desktop.snapshot_relayed(snapshot("One", "http://radio.test/covers/1.svg"));
  EXPECT_EQ(fetches, std::vector<std::string>{"http://radio.test/covers/1.svg"});
  desktop.cover_fetched("http://radio.test/covers/1.svg", "/c/cover-1.svg");
  EXPECT_EQ(art_url(), "file:///c/cover-1.svg");

  desktop.snapshot_relayed(snapshot("Two", "http://radio.test/covers/2.svg"));
  // The first track's cover must not stay on the second track while the new one is being fetched.
  EXPECT_EQ(art_url(), "");
  // Empty also means that the first track was not announced, although its cover had come.
  EXPECT_TRUE(server.shown.empty());  // waiting for the cover
  desktop.cover_fetched("http://radio.test/covers/2.svg", "/c/cover-2.svg");
  EXPECT_EQ(art_url(), "file:///c/cover-2.svg");
  ASSERT_EQ(server.shown.size(), 1u);
  EXPECT_EQ(server.shown[0].image_path, "/c/cover-2.svg");
  EXPECT_EQ(fetches.size(), 2u);

  // A cover already on disk needs no fetch.
  disk["http://radio.test/covers/3.svg"] = "/c/cover-3.svg";
  desktop.snapshot_relayed(snapshot("Three", "http://radio.test/covers/3.svg"));
  // Still two: the cover was found on disk, and the notice below went out in the same call, with
  // no cover_fetched in between.
  EXPECT_EQ(fetches.size(), 2u);
  EXPECT_EQ(art_url(), "file:///c/cover-3.svg");
  ASSERT_EQ(server.shown.size(), 2u);
  EXPECT_EQ(server.shown[1].image_path, "/c/cover-3.svg");

  // Unreadable snapshots change nothing.
  desktop.snapshot_relayed("not json");
  desktop.snapshot_relayed("");
  EXPECT_EQ(art_url(), "file:///c/cover-3.svg");
}

TEST_F(DesktopPlayerTest, ACoverThatFailedIsNotAskedForAgainAndHoldsNoNotificationBack) {
  // Stations often give every track the same picture.
  desktop.snapshot_relayed(snapshot("One", "http://radio.test/station.png"));
  desktop.cover_fetched("http://radio.test/station.png", std::nullopt);
  desktop.snapshot_relayed(snapshot("One", "http://radio.test/station.png"));
  // Same address as the failed cover, so there is nothing to wait for: the notice for "Two" goes
  // out within this call, without an image.
  desktop.snapshot_relayed(snapshot("Two", "http://radio.test/station.png"));
  EXPECT_EQ(fetches.size(), 1u);
  ASSERT_EQ(server.shown.size(), 1u);
  EXPECT_EQ(server.shown[0].title, "Two");
  EXPECT_EQ(server.shown[0].image_path, "");
  EXPECT_EQ(art_url(), "");
  // Another picture is fetched; the failed one may be tried again after it.
  desktop.snapshot_relayed(snapshot("Three", "http://radio.test/covers/3.svg"));
  desktop.cover_fetched("http://radio.test/covers/3.svg", "/c/cover-3.svg");
  desktop.snapshot_relayed(snapshot("Four", "http://radio.test/station.png"));
  EXPECT_EQ(fetches, (std::vector<std::string>{"http://radio.test/station.png", "http://radio.test/covers/3.svg",
                                               "http://radio.test/station.png"}));
}

TEST_F(DesktopPlayerTest, ATitleWithHalfAnEmojiStillReachesTheDesktop) {
  desktop.snapshot_relayed(snapshot("One", ""));
  // The station cut the emoji in half; the engine stopped meanwhile.
  desktop.snapshot_relayed(R"({"isPlaying":true,"nowPlaying":{"title":"Lotus \ud83d","artist":"A\u0000"}})");
  desktop.snapshot_relayed(R"({"isPlaying":false,"nowPlaying":{"title":"Lotus \ud83d","artist":"A\u0000"}})");
  const MprisProperties p = mpris.properties(kMprisPlayer);
  EXPECT_EQ(p.at("PlaybackStatus"), MprisValue(std::string("Paused")));
  const Metadata m = std::get<Metadata>(p.at("Metadata"));
  // The raw literal leaves the escape to the JSON parser. Half a surrogate pair has no valid UTF-8
  // form, so U+FFFD, the bytes EF BF BD, takes its place; the NUL in the artist's name ends up the
  // same way.
  EXPECT_EQ(m.at("xesam:title"), MetadataValue(std::string("Lotus \xEF\xBF\xBD")));
  EXPECT_EQ(m.at("xesam:artist"), MetadataValue(std::vector<std::string>{"A\xEF\xBF\xBD"}));
  // One notice from three snapshots: the first track is not announced, and the pause repeats a
  // title already shown.
  ASSERT_EQ(server.shown.size(), 1u);
  EXPECT_EQ(server.shown[0].title, "Lotus \xEF\xBF\xBD");
}

// What the desktop shows of the player: MPRIS, the request to stay awake and
// the tray's play item.
struct Shown {
  std::string status;
  // Whether the shell holds an inhibit, that is, whether the machine is kept awake.
  bool held;
  // The label of the tray's play item and whether it can be clicked.
  std::pair<std::string, bool> item;
  bool operator==(const Shown&) const = default;
};
// GoogleTest finds this through the namespace of Shown, so it must stay in the same one. A failure
// then reads like "Playing, held, Pause (disabled)" instead of raw bytes.
void PrintTo(const Shown& s, std::ostream* out) {
  *out << s.status << (s.held ? ", held, " : ", released, ") << s.item.first << (s.item.second ? "" : " (disabled)");
}

// 4096 bytes of 0xff. The parentheses matter: they choose the constructor that takes a count and a
// character.
const std::string kIcon(32 * 32 * 4, '\xff');

// The desktop's side as main.cpp puts it together, on a fake shell.
struct Desktop {
  // With `host_plays` the follower gets a function that reads `host`; without it, the page's
  // snapshots are its only source. The page is announced last, when the follower is in place.
  explicit Desktop(bool host_plays) {
    EXPECT_EQ(shell.create_window(main_window_spec()), kOk);
    EXPECT_EQ(install_tray(shell, kIcon), kOk);
    mpris.on_stop_sound([this] { stopped = true; });
    if (host_plays)
      follower = std::make_unique<DesktopFollower>(mpris, tray, awake, [this] { return host; });
    else
      follower = std::make_unique<DesktopFollower>(mpris, tray, awake);
    page(true);
  }
  // Makes the page listen or fall silent. The list is emptied first, so repeated calls do not pile
  // up entries.
  void page(bool there) {
    shell.heard.clear();
    if (there) shell.heard.emplace_back(kRadioExecuteEvent);
    mpris.listening_changed();
  }
  // Reads the three places separately, so a test notices when one of them is left behind. at()
  // throws if the tray item was never installed.
  Shown shown() {
    return {std::get<std::string>(mpris.properties(kMprisPlayer).at("PlaybackStatus")), shell.inhibited.has_value(),
            shell.tray_items.at(std::string(kTrayPlay))};
  }

  FakeShell shell;
  MprisPlayer mpris{shell, "com.sunavellafm.desktop"};
  TrayStatus tray{shell};
  KeepAwake awake{shell};
  // Read through the follower's function, so setting it is not enough: the tests call
  // host_changed() or page_relayed() afterwards to have it looked at.
  HostStream host;
  bool stopped = false;
  // Declared last because it refers to mpris, tray and awake, and so must be destroyed before
  // them.
  std::unique_ptr<DesktopFollower> follower;
};

// Where the host plays, its stream decides whether there is sound, and the page adds only details.
// A stream that is wanted and active but silent disables the play item when the page says
// isLoading, yet leaves it enabled when the page says isPlaying, since that is a stall and not a
// start. Without a host and without a page, MPRIS says Stopped while the inhibit and the "Pause"
// label stay, as the reload is to play again.
TEST(DesktopFollower, WhatTheDesktopShowsFollowsTheHostsPlayerWhereItPlaysAndThePageElsewhere) {
  const Shown playing{"Playing", true, {"Pause", true}}, starting{"Playing", true, {"Pause", false}},
      stopped{"Stopped", false, {"Play", true}}, awake_off{"Playing", false, {"Pause", true}};
  struct Case {
    const char* what;
    const char* snapshot;            // the page's last
    std::optional<HostStream> host;  // wanted, active, sounding; none: the web view plays
    bool page_there;
    Shown shown;
  };
  for (const Case& c : std::vector<Case>{
           {"web: playing", R"({"isPlaying":true})", std::nullopt, true, playing},
           {"web: starting", R"({"isLoading":true})", std::nullopt, true, starting},
           {"web: bringing it back", R"({"isReconnecting":true})", std::nullopt, true, playing},
           {"web: stopped", R"({"isPlaying":false})", std::nullopt, true, stopped},
           {"web: kept awake switched off", R"({"isPlaying":true,"keepAwake":false})", std::nullopt, true, awake_off},
           // a reload that takes the sound up: the listener still wants it
           {"web: the page reloading",
            R"({"isPlaying":true})",
            std::nullopt,
            false,
            {"Stopped", true, {"Pause", true}}},
           {"host: sounding", R"({"isPlaying":true})", HostStream{true, true, true}, true, playing},
           {"host: sounding, a new page knows nothing yet", R"({"isPlaying":false})", HostStream{true, true, true},
            true, playing},
           {"host: connecting for the page's start", R"({"isLoading":true})", HostStream{true, true, false}, true,
            starting},
           {"host: stalled", R"({"isPlaying":true})", HostStream{true, true, false}, true, playing},
           {"host: between attempts", R"({"isReconnecting":true})", HostStream{true, false, false}, true, playing},
           {"host: stopped, the page still said playing", R"({"isPlaying":true})", HostStream{}, true, stopped},
           {"host: stopped after a failure", R"({"error":"Stream connection failed."})", HostStream{}, true, stopped},
           {"host: kept awake switched off", R"({"isPlaying":true,"keepAwake":false})", HostStream{true, true, true},
            true, awake_off},
           {"host: no page, sounding", R"({"isPlaying":false})", HostStream{true, true, true}, false, playing},
           {"host: no page, between attempts", R"({"isPlaying":false})", HostStream{true, false, false}, false,
            playing},
           {"host: no page, stopped", R"({"isPlaying":true})", HostStream{}, false, stopped},
       }) {
    SCOPED_TRACE(c.what);
    // An empty HostStream is not the same as none: the host is still the one that plays, with
    // nothing wanted.
    Desktop desktop(c.host.has_value());
    // Host and page are set before the snapshot is relayed, so that the last update sees the whole
    // case.
    if (c.host) desktop.host = *c.host;
    desktop.page(c.page_there);
    desktop.follower->page_relayed(*parse_player_snapshot(c.snapshot));
    EXPECT_EQ(desktop.shown(), c.shown);
  }
}

TEST(DesktopFollower, EachChangeOfTheHostsPlayerReachesTheDesktopWithoutASnapshot) {
  Desktop desktop(true);
  desktop.follower->page_relayed(*parse_player_snapshot(R"({"isPlaying":false,"nowPlaying":{"title":"One"}})"));
  ASSERT_EQ(desktop.shown().status, "Stopped");
  desktop.host = {true, true, true};
  desktop.follower->host_changed();
  EXPECT_EQ(desktop.shown(), (Shown{"Playing", true, {"Pause", true}}));
  desktop.host = {};
  desktop.follower->host_changed();
  // The page's last snapshot is the same as at the start, where it gave Stopped. Now that the
  // track has played, the same snapshot gives Paused.
  EXPECT_EQ(desktop.shown(), (Shown{"Paused", false, {"Play", true}}));
  // One inhibit and one release for the whole run: updates that change nothing must not reach the
  // shell again.
  EXPECT_EQ(desktop.shell.inhibit_calls, (std::vector<std::string>{"inhibit Playing Sunavella FM", "release"}));
}

// A backend that records what it is asked and lets the test signal.
class FakeBackend : public StreamBackend {
 public:
  // Only play and stop are recorded. An empty list therefore means the stream was neither started
  // nor stopped, but says nothing about volume or fades.
  std::vector<std::string> calls;
  SignalHandler signal_handler;

  bool available() const override { return true; }
  // Reports success but gives no signal: the stream does not sound until the test calls signal()
  // with Playing.
  Status play(const std::string& url) override {
    calls.push_back("play " + url);
    return kOk;
  }
  void stop() override { calls.emplace_back("stop"); }
  void set_volume(double) override {}
  void fade(double, double) override {}
  double heard() const override { return 0; }
  std::uint64_t received() const override { return 0; }
  double now() const override { return 0; }
  void set_signal_handler(SignalHandler h) override { signal_handler = std::move(h); }
  void set_frame_handler(std::size_t, FrameHandler) override {}
  // Runs the player's handler directly, before returning, with every field but the kind left at
  // its default.
  void signal(StreamSignal::Kind kind) {
    StreamSignal s;
    s.kind = kind;
    signal_handler(s);
  }
};

// The host's player, the recovery and the desktop wired as main.cpp wires
// them, through a crash of the main page.
class HostPlaysOnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell.create_window(main_window_spec()), kOk);
    ASSERT_EQ(install_tray(shell, kIcon), kOk);
    // The connections are made before anything plays, so that the first change already reaches the
    // follower. Both the desktop's stop and the recovery's end in player.stop().
    player.on_changed([this] { follower.host_changed(); });
    mpris.on_stop_sound([this] { player.stop(); });
    recovery.follow_host_player({host_stream, [this] { player.stop(); }});
    page(true);
    // The listener plays; the page says so and the host's stream sounds.
    ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
    // The order of a real start: the page says it is loading, the backend begins to sound, then
    // the page says it is playing.
    relay(R"({"isLoading":true,"nowPlaying":{"title":"One","artist":"A"}})");
    backend.signal(StreamSignal::Kind::Playing);
    relay(R"({"isPlaying":true,"nowPlaying":{"title":"One","artist":"A"}})");
    ASSERT_EQ(shown(), (Shown{"Playing", true, {"Pause", true}}));
    // Forgets the "play" of the setup, so that the tests see only what happens to the stream
    // afterwards.
    backend.calls.clear();
  }
  void page(bool there) {
    shell.heard.clear();
    if (there) shell.heard.emplace_back(kRadioExecuteEvent);
    mpris.listening_changed();
  }
  void relay(const char* text) {
    // The text must be a readable snapshot, since the result is used unchecked. Both the recovery
    // and the follower hear of it, as both depend on what the page said last.
    const auto state = parse_player_snapshot(text);
    recovery.main_state_relayed(*state);
    follower.page_relayed(*state);
  }
  // The main page's process died, as the shell reports it.
  void crash() {
    // The page falls silent first, so the recovery and the follower already act on a shell without
    // a listener. What page_gone returns goes straight to the follower, which must know how the
    // recovery dealt with the death.
    page(false);
    follower.main_page_gone(recovery.page_gone(kMainLabel));
  }
  Shown shown() {
    return {std::get<std::string>(mpris.properties(kMprisPlayer).at("PlaybackStatus")), shell.inhibited.has_value(),
            shell.tray_items.at(std::string(kTrayPlay))};
  }
  // No title in the metadata reads as "", which is how a test sees that the track was taken away.
  std::string title() {
    const Metadata m = std::get<Metadata>(mpris.properties(kMprisPlayer).at("Metadata"));
    const auto it = m.find("xesam:title");
    return it == m.end() ? "" : std::get<std::string>(it->second);
  }

  FakeShell shell;
  FakeBackend backend;
  StreamPlayer player{shell, backend};
  // Asks the player anew at each call, so the recovery and the follower, which both hold this
  // function, see the stream as it is at that moment.
  std::function<HostStream()> host_stream = [this] {
    return HostStream{player.wanted(), player.active(), player.sounding()};
  };
  // The recovery's clock. It stands still unless a test moves it, so crashes in a row all happen
  // at the same instant.
  std::chrono::steady_clock::time_point now{};
  PageRecovery recovery{shell, [this] { return now; }};
  MprisPlayer mpris{shell, "com.sunavellafm.desktop"};
  TrayStatus tray{shell};
  KeepAwake awake{shell};
  // Built last, from the objects above it; the handler given to player.on_changed reaches it by
  // reference.
  DesktopFollower follower{mpris, tray, awake, host_stream};
};

TEST_F(HostPlaysOnTest, TheStreamPlaysOnWhileTheMainPageIsLoadedAgain) {
  crash();
  EXPECT_TRUE(backend.calls.empty()) << "the stream was not touched";
  EXPECT_EQ(shell.windows.at(kMainLabel).loaded, main_window_spec().url);  // it finds the stream itself
  EXPECT_EQ(shown(), (Shown{"Playing", true, {"Pause", true}}));
  EXPECT_EQ(title(), "One");
  // A single entry and no release: the machine could not fall asleep at any point of the crash.
  EXPECT_EQ(shell.inhibit_calls, std::vector<std::string>{"inhibit Playing Sunavella FM"});
  // It waits for data with no page there: still what the listener wants.
  backend.signal(StreamSignal::Kind::Buffering);
  EXPECT_EQ(shown(), (Shown{"Playing", true, {"Pause", true}}));
  backend.signal(StreamSignal::Kind::Playing);
  // The new page takes the stream over; its first snapshot knows nothing yet.
  page(true);
  // The new page says it is not playing, but the host's stream is sounding, and that wins.
  relay(R"({"isPlaying":false})");
  EXPECT_EQ(shown(), (Shown{"Playing", true, {"Pause", true}}));
  EXPECT_EQ(shell.inhibit_calls.size(), 1u) << "held all along";
}

TEST_F(HostPlaysOnTest, WhenTheReloadsGiveUpTheStreamStopsAndTheDesktopIsToldAtOnce) {
  // As many deaths as the recovery answers with a reload, each followed by a page that comes up
  // again. The clock does not move, so none of them is old enough to be forgotten.
  for (int i = 0; i < PageRecovery::kMostReloads; ++i) {
    crash();
    page(true);
  }
  EXPECT_TRUE(backend.calls.empty());
  crash();  // one death too many within the minute: the error page
  EXPECT_TRUE(shell.windows.at(kMainLabel).loaded.starts_with("html:"));
  // Exactly one stop, although the loop before it left the stream alone.
  EXPECT_EQ(backend.calls, std::vector<std::string>{"stop"});
  EXPECT_FALSE(player.wanted());
  EXPECT_EQ(shown(), (Shown{"Stopped", false, {"Play", true}}));
  // With the error page up the track goes too; a pause would have kept it.
  EXPECT_EQ(title(), "");
  EXPECT_EQ(shell.inhibit_calls, (std::vector<std::string>{"inhibit Playing Sunavella FM", "release"}));
}

TEST_F(HostPlaysOnTest, APauseFromTheDesktopWithNoPageStopsTheStreamAndReleasesTheInhibit) {
  crash();
  EXPECT_FALSE(mpris.call(kMprisPlayer, "Pause"));
  // With no page to pass the pause to, it reaches the player through the on_stop_sound handler set
  // in SetUp.
  EXPECT_EQ(backend.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(shown(), (Shown{"Stopped", false, {"Play", true}}));
  // The tray's play item does the same as the desktop's PlayPause: it plays again.
  EXPECT_FALSE(mpris.call(kMprisPlayer, "PlayPause"));
  // A play request cannot be handed to a page that is gone, so the main page is loaded again with
  // resume=play in its address. After a crash alone it is loaded without it.
  EXPECT_EQ(shell.windows.at(kMainLabel).loaded, main_window_spec().url + "?resume=play");
}

TEST(DesktopFollower, WhereTheWebViewPlaysAReloadThatGivesUpReleasesTheInhibit) {
  Desktop desktop(false);
  std::chrono::steady_clock::time_point now{};
  // Not given a host player to follow, so the page's own snapshots are all it knows of the sound.
  PageRecovery recovery{desktop.shell, [&now] { return now; }};
  const auto state = parse_player_snapshot(R"({"isPlaying":true})");
  recovery.main_state_relayed(*state);
  desktop.follower->page_relayed(*state);
  // The same steps as the fixture's crash() above: page silent, recovery asked, follower told.
  const auto crash = [&] {
    desktop.page(false);
    desktop.follower->main_page_gone(recovery.page_gone(kMainLabel));
  };
  for (int i = 0; i < PageRecovery::kMostReloads; ++i) {
    crash();
    // The reload plays again: the listener still wants sound meanwhile.
    EXPECT_EQ(desktop.shown(), (Shown{"Stopped", true, {"Pause", true}})) << i;
  }
  // One death more than the recovery reloads after. Nothing will bring the sound back, so the
  // inhibit goes and the play item returns to "Play".
  crash();
  EXPECT_EQ(desktop.shown(), (Shown{"Stopped", false, {"Play", true}}));
  EXPECT_FALSE(desktop.stopped) << "no host player to stop";
}

}  // namespace
}  // namespace sunavella
