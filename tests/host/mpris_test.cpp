#include "desktop/mpris.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "app/app.h"
#include "base/uri.h"
#include "fake_shell.h"

namespace sunavella {

// Failures name the D-Bus error.
void PrintTo(MprisError::Kind kind, std::ostream* out) {
  constexpr const char* kNames[] = {"UnknownMethod", "InvalidArgs", "ReadOnly", "Failed"};
  *out << kNames[static_cast<int>(kind)];
}

namespace {

using testing::FakeShell;

PlayerSnapshot playing(bool on = true) {
  PlayerSnapshot s;
  s.playing = on;
  return s;
}

PlayerSnapshot with_track(PlayerSnapshot s, std::string title, std::string artist = "Artist",
                          std::string art = "http://radio.test/covers/1.svg", std::string album = "Album") {
  s.now_playing = NowPlayingTrack{std::move(title), std::move(artist), std::move(album), std::move(art)};
  return s;
}

bool done(const MprisResult& result) { return !result; }
std::optional<MprisError::Kind> refused(const MprisResult& result) {
  return result ? std::optional(result->kind) : std::nullopt;
}

class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell.create_window(main_window_spec()), kOk);
    player.on_changed([this](std::string_view interface, const MprisProperties& changed) {
      signals.emplace_back(std::string(interface), changed);
    });
    player.on_stop_sound([this] { ++sound_stops; });
    page(true);
  }
  // The main window's page there to take commands (it listens for them), or gone.
  void page(bool there) {
    shell.heard.clear();
    if (there) shell.heard.emplace_back(kRadioExecuteEvent);
    player.listening_changed();
  }
  MprisValue get(std::string_view name) { return player.properties(kMprisPlayer).at(std::string(name)); }
  std::string status() { return std::get<std::string>(get("PlaybackStatus")); }
  Metadata metadata() { return std::get<Metadata>(get("Metadata")); }
  std::string trackid() { return std::get<ObjectPath>(metadata().at("mpris:trackid")).path; }
  // The payloads of radio-execute sent to the pages, and nothing else.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const auto& [event, payload] : shell.emitted) {
      EXPECT_EQ(event, "radio-execute");
      out.push_back(payload.value_or("<none>"));
    }
    return out;
  }

  FakeShell shell;
  MprisPlayer player{shell, "com.sunavellafm.desktop"};
  std::vector<std::pair<std::string, MprisProperties>> signals;
  int sound_stops = 0;
};

TEST_F(MprisTest, RootAndPlayerPropertiesAtStart) {
  const MprisProperties root = player.properties(kMprisRoot);
  EXPECT_EQ(root, (MprisProperties{
                      {"CanQuit", true},
                      {"CanRaise", true},
                      {"CanSetFullscreen", false},
                      {"HasTrackList", false},
                      {"Identity", std::string("Sunavella FM")},
                      {"DesktopEntry", std::string("com.sunavellafm.desktop")},
                      {"SupportedUriSchemes", std::vector<std::string>{}},
                      {"SupportedMimeTypes", std::vector<std::string>{}},
                  }));
  const MprisProperties p = player.properties(kMprisPlayer);
  EXPECT_EQ(p.at("PlaybackStatus"), MprisValue(std::string("Stopped")));
  for (const char* yes : {"CanPlay", "CanPause", "CanControl"}) EXPECT_EQ(p.at(yes), MprisValue(true)) << yes;
  for (const char* no : {"CanSeek", "CanGoNext", "CanGoPrevious"}) EXPECT_EQ(p.at(no), MprisValue(false)) << no;
  for (const char* rate : {"Rate", "MinimumRate", "MaximumRate"}) EXPECT_EQ(p.at(rate), MprisValue(1.0)) << rate;
  EXPECT_EQ(p.at("Position"), MprisValue(std::int64_t{0}));
  EXPECT_EQ(p.at("Volume"), MprisValue(0.7));
  EXPECT_EQ(metadata(), (Metadata{{"mpris:trackid", ObjectPath{"/org/mpris/MediaPlayer2/TrackList/NoTrack"}}}));
  EXPECT_TRUE(player.properties("org.example.Other").empty());
}

TEST_F(MprisTest, PlaybackStatusFollowsTheEngineAndHowTheListenerLeftIt) {
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* status;
  };
  const auto snapshot = [this](auto change) {
    return [this, change] {
      PlayerSnapshot s;
      change(s);
      player.update(s);
    };
  };
  const std::vector<Step> steps{
      {"never played", snapshot([](PlayerSnapshot&) {}), "Stopped"},
      {"starting", snapshot([](PlayerSnapshot& s) { s.loading = true; }), "Playing"},
      {"sounding", snapshot([](PlayerSnapshot& s) { s.playing = true; }), "Playing"},
      {"paused by the listener", snapshot([](PlayerSnapshot&) {}), "Paused"},
      {"bringing a dropped stream back", snapshot([](PlayerSnapshot& s) { s.reconnecting = true; }), "Playing"},
      {"given up on a failure", snapshot([](PlayerSnapshot& s) { s.failed = true; }), "Stopped"},
      {"playing again", snapshot([](PlayerSnapshot& s) { s.playing = true; }), "Playing"},
      {"Stop while playing: still playing until the engine stops", [this] { player.call(kMprisPlayer, "Stop"); },
       "Playing"},
      {"the engine stopped", snapshot([](PlayerSnapshot&) {}), "Stopped"},
      {"played and paused again",
       [&] {
         player.update(playing());
         player.update(playing(false));
       },
       "Paused"},
      {"Stop while paused: stopped at once", [this] { player.call(kMprisPlayer, "Stop"); }, "Stopped"},
  };
  for (const Step& step : steps) {
    signals.clear();
    step.act();
    EXPECT_EQ(status(), step.status) << step.what;
  }
  // The last step changed nothing but the status, and said so.
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].first, kMprisPlayer);
  EXPECT_EQ(signals[0].second, (MprisProperties{{"PlaybackStatus", std::string("Stopped")}}));
}

TEST_F(MprisTest, PropertiesChangedCarriesOnlyWhatChanged) {
  player.update(with_track(playing(), "One"));
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].second.count("PlaybackStatus"), 1u);
  EXPECT_EQ(signals[0].second.count("Metadata"), 1u);
  EXPECT_EQ(signals[0].second.count("Volume"), 0u);

  // The poll's next answer with the same track (other listeners count): silence.
  signals.clear();
  player.update(with_track(playing(), "One"));
  EXPECT_TRUE(signals.empty());

  PlayerSnapshot louder = with_track(playing(), "One");
  louder.volume = 0.25;
  player.update(louder);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].second, (MprisProperties{{"Volume", 0.25}}));

  // Muted: the desktop sees 0, the level is kept for when it comes back.
  louder.muted = true;
  player.update(louder);
  EXPECT_EQ(get("Volume"), MprisValue(0.0));
}

TEST_F(MprisTest, EachTrackGetsANewTrackidAndTheMetadataOfItsRecord) {
  player.update(with_track(playing(), "One", "Ananda", "http://radio.test/covers/1.svg", "Temple"));
  const std::string first = trackid();
  EXPECT_TRUE(first.starts_with("/com/sunavellafm/desktop/track/")) << first;
  Metadata m = metadata();
  EXPECT_EQ(m.at("xesam:title"), MetadataValue(std::string("One")));
  EXPECT_EQ(m.at("xesam:artist"), MetadataValue(std::vector<std::string>{"Ananda"}));
  EXPECT_EQ(m.at("xesam:album"), MetadataValue(std::string("Temple")));
  EXPECT_EQ(m.count("mpris:artUrl"), 0u);  // not cached yet
  EXPECT_EQ(m.count("mpris:length"), 0u);  // live

  // The same track again, even with other art: the same id.
  player.update(with_track(playing(), "One", "Ananda", "http://radio.test/covers/9.svg", "Temple"));
  EXPECT_EQ(trackid(), first);
  // Another title, or the same title by another artist: a new id each time.
  player.update(with_track(playing(), "Two", "Ananda"));
  const std::string second = trackid();
  player.update(with_track(playing(), "Two", "Sila"));
  const std::string third = trackid();
  EXPECT_NE(second, first);
  EXPECT_NE(third, second);
  EXPECT_NE(third, first);
  // Back to the first track: a new play of it, a new id.
  player.update(with_track(playing(), "One", "Ananda"));
  EXPECT_NE(trackid(), first);

  // No album: no album key. A page starting again knows no track: the last one stays.
  player.update(with_track(playing(), "Three", "Sila", "", ""));
  const Metadata before = metadata();
  EXPECT_EQ(before.count("xesam:album"), 0u);
  player.update(playing());
  EXPECT_EQ(metadata(), before);
}

TEST_F(MprisTest, TheCachedCoverBecomesAFileAddressOfTheCurrentTrackOnly) {
  player.update(with_track(playing(), "One", "A", "http://radio.test/covers/1.svg"));
  EXPECT_EQ(player.missing_cover(), "http://radio.test/covers/1.svg");
  signals.clear();
  player.cover_cached("http://radio.test/covers/1.svg", "/home/l/.cache/app/covers/cover-1 x.svg");
  EXPECT_EQ(metadata().at("mpris:artUrl"),
            MetadataValue(std::string("file:///home/l/.cache/app/covers/cover-1%20x.svg")));
  EXPECT_EQ(player.missing_cover(), "");
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].second.count("Metadata"), 1u);

  // A cover that arrives late for a track gone by is not shown with the next one.
  player.update(with_track(playing(), "Two", "A", "http://radio.test/covers/2.svg"));
  EXPECT_EQ(metadata().count("mpris:artUrl"), 0u);
  player.cover_cached("http://radio.test/covers/1.svg", "/c/cover-1.svg");
  EXPECT_EQ(metadata().count("mpris:artUrl"), 0u);
  EXPECT_EQ(player.missing_cover(), "http://radio.test/covers/2.svg");
  // A track without art misses nothing.
  player.update(with_track(playing(), "Three", "A", ""));
  EXPECT_EQ(player.missing_cover(), "");
}

TEST_F(MprisTest, PlayerMethodsSendThePageWhatItsPlayControlWouldDo) {
  struct Case {
    const char* method;
    std::vector<std::string> sent;
  };
  for (const bool sounding : {false, true}) {
    for (const Case& c : {
             Case{"Play", {"play"}},
             Case{"Pause", {"pause"}},
             Case{"PlayPause", {"togglePlay"}},
             Case{"Stop", {"stop"}},
             Case{"Next", {}},
             Case{"Previous", {}},
             Case{"Seek", {}},
             Case{"SetPosition", {}},
             Case{"OpenUri", {}},
         }) {
      // The page drops what is redundant; the last snapshot may be out of date.
      SCOPED_TRACE(std::string(c.method) + (sounding ? " while playing" : " while stopped"));
      shell.emitted.clear();
      PlayerSnapshot s;
      s.loading = sounding;  // starting counts as playing
      player.update(s);
      EXPECT_TRUE(done(player.call(kMprisPlayer, c.method)));
      EXPECT_EQ(commands(), c.sent);
    }
  }
  shell.emitted.clear();
  for (const auto& [interface, method] :
       {std::pair{kMprisPlayer, "Raise"}, std::pair{kMprisPlayer, "play"}, std::pair{kMprisRoot, "Play"},
        std::pair{std::string_view("org.example.Other"), "Play"}})
    EXPECT_EQ(refused(player.call(interface, method)), MprisError::Kind::UnknownMethod) << method;
  EXPECT_TRUE(commands().empty());
}

TEST_F(MprisTest, CommandsInQuickSuccessionAllReachThePageInOrderBeforeItsSnapshotsDo) {
  // The snapshot that would show the first command's effect comes after the
  // second command: each pair must leave the page where the last one says.
  struct Case {
    bool sounding;
    std::vector<const char*> methods;
    std::vector<std::string> sent;
  };
  for (const Case& c : {
           Case{false, {"Play", "Pause"}, {"play", "pause"}},
           Case{true, {"Pause", "Play"}, {"pause", "play"}},
           Case{false, {"Play", "Stop"}, {"play", "stop"}},
           Case{true, {"Stop", "Play"}, {"stop", "play"}},
           Case{false, {"PlayPause", "PlayPause", "Pause"}, {"togglePlay", "togglePlay", "pause"}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.sent));
    PlayerSnapshot s;
    s.playing = c.sounding;
    player.update(s);
    shell.emitted.clear();
    for (const char* method : c.methods) EXPECT_TRUE(done(player.call(kMprisPlayer, method)));
    EXPECT_EQ(commands(), c.sent);
  }
}

TEST_F(MprisTest, WhereTheWebViewPlaysNothingPlaysWhileTheMainPageIsGone) {
  player.update(with_track(playing(), "One"));
  ASSERT_EQ(status(), "Playing");
  signals.clear();

  // The page died while playing, and its media element with it: the desktop
  // hears nothing and is told so at once.
  page(false);
  EXPECT_EQ(status(), "Stopped");
  EXPECT_EQ(trackid(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].second.count("PlaybackStatus"), 1u);
  EXPECT_EQ(signals[0].second.count("Metadata"), 1u);

  // A page loaded again starts stopped until its own snapshots say otherwise.
  page(true);
  EXPECT_EQ(status(), "Stopped");
  player.update(playing());
  EXPECT_EQ(status(), "Playing");
  EXPECT_EQ(std::get<std::string>(metadata().at("xesam:title")), "One");
}

TEST_F(MprisTest, WhereTheHostPlaysItsPlayerIsPlayingWithOrWithoutThePage) {
  player.follow_host_player();
  const auto host = [this](bool wanted, bool active, bool sounding, const PlayerSnapshot& page = {}) {
    player.update(desktop_snapshot(page, HostStream{wanted, active, sounding}));
  };
  host(true, true, true, with_track(playing(), "One"));
  ASSERT_EQ(status(), "Playing");
  signals.clear();

  // The page dies or is reloaded: the stream plays on, and so does MPRIS,
  // with the track on air, without a word to the desktop.
  page(false);
  EXPECT_EQ(status(), "Playing");
  EXPECT_EQ(std::get<std::string>(metadata().at("xesam:title")), "One");
  EXPECT_TRUE(signals.empty());
  // Stalled, or between attempts: still wanted, still Playing.
  host(true, true, false);
  EXPECT_EQ(status(), "Playing");
  host(true, false, false);
  EXPECT_EQ(status(), "Playing");
  // The page comes back and takes the stream over: no Stopped in between,
  // even before its first snapshot, nor with a first one that knows nothing yet.
  page(true);
  EXPECT_EQ(status(), "Playing");
  host(true, true, true);
  EXPECT_EQ(status(), "Playing");
  EXPECT_TRUE(signals.empty());

  // Stopped while the page is gone (the recovery gave up, a desktop pause):
  // Stopped with no track, at once.
  page(false);
  host(false, false, false);
  EXPECT_EQ(status(), "Stopped");
  EXPECT_EQ(trackid(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].second.count("PlaybackStatus"), 1u);
  // A page that comes back to nothing playing starts stopped, not paused.
  page(true);
  EXPECT_EQ(status(), "Stopped");
  // With the page there the listener's stop keeps its rules: paused after a
  // pause, stopped after a failure.
  host(true, true, true);
  host(false, false, false);
  EXPECT_EQ(status(), "Paused");
  PlayerSnapshot failed;
  failed.failed = true;
  host(false, false, false, failed);
  EXPECT_EQ(status(), "Stopped");
}

TEST_F(MprisTest, WithoutAPageACallBringsItBackOrIsRefusedButNeverGoesNowhere) {
  player.follow_host_player();
  const auto host = [this](bool wanted) {
    player.update(desktop_snapshot(with_track(PlayerSnapshot{}, "One"), HostStream{wanted, wanted, wanted}));
  };
  const std::string home = main_window_spec().url;
  struct Case {
    const char* method;
    bool wanted;         // what the host's player says
    const char* loaded;  // what the main window loads; nullptr: nothing
    bool sound_stopped;
  };
  for (const Case& c : {
           Case{"Play", false, "?resume=play", false},
           Case{"PlayPause", false, "?resume=play", false},
           Case{"Play", true, nullptr, false},  // it plays already
           Case{"PlayPause", true, "", true},   // a pause: it stops, the page comes back paused
           Case{"Pause", true, "", true},
           Case{"Stop", true, "", true},
           Case{"Pause", false, nullptr, false},  // nothing plays: paused already
           Case{"Stop", false, nullptr, false},
       }) {
    SCOPED_TRACE(std::string(c.method) + (c.wanted ? " while the host plays" : " in silence"));
    page(false);
    host(c.wanted);
    shell.windows.at(kMainLabel).loaded.clear();
    shell.emitted.clear();
    sound_stops = 0;
    EXPECT_TRUE(done(player.call(kMprisPlayer, c.method)));
    EXPECT_EQ(shell.windows.at(kMainLabel).loaded, c.loaded ? home + c.loaded : "");
    EXPECT_EQ(sound_stops, c.sound_stopped ? 1 : 0);
    EXPECT_TRUE(commands().empty()) << "a command no page hears";
    // Once the page listens it is told to play, should another load have
    // replaced the one asked for (a page already playing drops it).
    host(false);
    page(true);
    const bool to_play = c.loaded && std::string_view(c.loaded) == "?resume=play";
    EXPECT_EQ(commands(), to_play ? std::vector<std::string>{"play"} : std::vector<std::string>{});
  }
  // A pause asked for later takes the play's place.
  page(false);
  EXPECT_TRUE(done(player.call(kMprisPlayer, "Play")));
  host(true);
  EXPECT_TRUE(done(player.call(kMprisPlayer, "Pause")));
  page(true);
  EXPECT_TRUE(commands().empty());
  shell.emitted.clear();

  // The page cannot be loaded: Play answers an error.
  page(false);
  host(false);
  shell.fail["load"] = "no such window";
  EXPECT_EQ(refused(player.call(kMprisPlayer, "Play")), MprisError::Kind::Failed);
  EXPECT_EQ(refused(player.call(kMprisPlayer, "PlayPause")), MprisError::Kind::Failed);
  // Nor does a volume go nowhere.
  EXPECT_EQ(refused(player.set(kMprisPlayer, "Volume", 0.5)), MprisError::Kind::Failed);
  EXPECT_TRUE(commands().empty());
}

TEST_F(MprisTest, WhereTheWebViewPlaysAPauseWithoutAPageHasNothingToStop) {
  // The dead page's last word was "playing", but its element went with it.
  player.update(playing());
  page(false);
  for (const char* method : {"Pause", "Stop"}) {
    EXPECT_TRUE(done(player.call(kMprisPlayer, method))) << method;
    EXPECT_EQ(shell.windows.at(kMainLabel).loaded, main_window_spec().url) << method;
  }
  EXPECT_EQ(sound_stops, 0);
  // PlayPause plays: the page comes back to play.
  EXPECT_TRUE(done(player.call(kMprisPlayer, "PlayPause")));
  EXPECT_EQ(shell.windows.at(kMainLabel).loaded, main_window_spec().url + "?resume=play");
  EXPECT_EQ(sound_stops, 0);
}

TEST_F(MprisTest, RaiseShowsAndFocusesTheMainWindowAndQuitEndsWithZero) {
  ASSERT_EQ(shell.hide_window(kMainLabel), kOk);
  shell.windows.at(kMainLabel).focused = false;
  shell.calls.clear();
  EXPECT_TRUE(done(player.call(kMprisRoot, "Raise")));
  EXPECT_TRUE(shell.is_window_focused(kMainLabel));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_FALSE(shell.exit_code);

  EXPECT_TRUE(done(player.call(kMprisRoot, "Quit")));
  EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(MprisTest, VolumeWrittenFromOutsideGoesToThePageClampedAndChangesWithItsAnswer) {
  struct Case {
    double level;
    const char* sent;
  };
  for (const Case& c :
       {Case{0.5, "setVolume:0.5"}, Case{0.35, "setVolume:0.35"}, Case{1, "setVolume:1"}, Case{0, "setVolume:0"},
        Case{-0.5, "setVolume:0"}, Case{3, "setVolume:1"}, Case{0.1 + 0.2, "setVolume:0.30000000000000004"}}) {
    shell.emitted.clear();
    EXPECT_TRUE(done(player.set(kMprisPlayer, "Volume", c.level))) << c.level;
    EXPECT_EQ(commands(), std::vector<std::string>{c.sent}) << c.level;
  }
  // Nothing changes until the page's snapshot says so.
  EXPECT_EQ(get("Volume"), MprisValue(0.7));
}

TEST_F(MprisTest, WritesThatAreRefusedAndRateZeroIsAPause) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::string_view interface;
    const char* name;
    MprisValue value;
    std::optional<MprisError::Kind> answer;
    std::vector<std::string> sent;
  };
  using K = MprisError::Kind;
  for (const Case& c : std::vector<Case>{
           {"Volume NaN", kMprisPlayer, "Volume", kNaN, K::InvalidArgs, {}},
           {"Volume infinite", kMprisPlayer, "Volume", kInf, K::InvalidArgs, {}},
           {"Volume -infinite", kMprisPlayer, "Volume", -kInf, K::InvalidArgs, {}},
           {"Volume a text", kMprisPlayer, "Volume", std::string("loud"), K::InvalidArgs, {}},
           {"Rate NaN", kMprisPlayer, "Rate", kNaN, K::InvalidArgs, {}},
           {"PlaybackStatus", kMprisPlayer, "PlaybackStatus", std::string("Playing"), K::ReadOnly, {}},
           {"Identity", kMprisRoot, "Identity", std::string("x"), K::ReadOnly, {}},
           // Rate 1.0 is all there is: others are ignored, without an error ...
           {"Rate 2", kMprisPlayer, "Rate", 2.0, std::nullopt, {}},
           {"Rate 1", kMprisPlayer, "Rate", 1.0, std::nullopt, {}},
           // ... but 0 is a Pause.
           {"Rate 0", kMprisPlayer, "Rate", 0.0, std::nullopt, {"pause"}},
       }) {
    SCOPED_TRACE(c.what);
    player.update(playing());
    shell.emitted.clear();
    EXPECT_EQ(refused(player.set(c.interface, c.name, c.value)), c.answer);
    EXPECT_EQ(commands(), c.sent);
    EXPECT_EQ(get("Rate"), MprisValue(1.0));
    EXPECT_EQ(get("Volume"), MprisValue(0.7));
  }
}

TEST(FileUri, EscapesWhatAnAddressMayNotHold) {
  EXPECT_EQ(file_uri("/home/a/.cache/x/cover-00ff.png"), "file:///home/a/.cache/x/cover-00ff.png");
  EXPECT_EQ(file_uri("/home/Zoë Ann/#1%?.svg"), "file:///home/Zo%C3%AB%20Ann/%231%25%3F.svg");
}

}  // namespace
}  // namespace sunavella
