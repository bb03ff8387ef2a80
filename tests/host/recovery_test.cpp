#include "app/recovery.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/mini_player.h"
#include "fake_shell.h"

namespace sunavella {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell.create_window(main_window_spec()), kOk);
    ASSERT_EQ(shell.create_window(mini_window_spec()), kOk);
  }
  const std::string& loaded(const std::string& label) { return shell.windows.at(label).loaded; }
  // A snapshot's text as the main window relays it: what cannot be read is not passed on.
  void relay(const std::string& text) {
    if (const auto snapshot = parse_player_snapshot(text)) recovery.main_state_relayed(*snapshot);
  }

  FakeShell shell;
  std::chrono::steady_clock::time_point now{};
  // 2023-11-14 22:13:20 UTC, in the epoch milliseconds the page writes.
  std::chrono::system_clock::time_point wall{std::chrono::milliseconds(1'700'000'000'000)};
  PageRecovery recovery{shell, [this] { return now; }, [this] { return wall; }};
};

TEST_F(RecoveryTest, TheMainWindowTakesUpTheSoundTheListenerWantedAndTheSleepTimer) {
  struct Case {
    const char* snapshot;
    const char* reloads;
    bool resumes;  // the sound goes on: the host's stream may play on meanwhile
  };
  for (const Case& c : {
           Case{nullptr, "app://localhost/index.html", false},  // nothing relayed yet
           Case{R"({"isPlaying":true,"isLoading":false})", "app://localhost/index.html?resume=play", true},
           Case{R"({"isPlaying":false,"isLoading":true})", "app://localhost/index.html?resume=play", true},
           Case{R"({"isPlaying":false,"isLoading":false})", "app://localhost/index.html", false},
           Case{R"({"isPlaying":"yes"})", "app://localhost/index.html", false},
           // a snapshot that cannot be read leaves what the last one said
           Case{R"({"isPlaying":true})", "app://localhost/index.html?resume=play", true},
           Case{"not json", "app://localhost/index.html?resume=play", true},
           // the stream is being brought back: the round goes on
           Case{R"({"isPlaying":false,"isLoading":false,"isReconnecting":true})",
                "app://localhost/index.html?resume=reconnect", true},
           // stopped with the failure text after a round: nothing to take up
           Case{R"({"isReconnecting":false,"error":"Stream connection failed. Please try again."})",
                "app://localhost/index.html", false},
           // a sleep timer running goes on with its end
           Case{R"({"isPlaying":true,"sleepTimerEnd":1700001800000})",
                "app://localhost/index.html?resume=play&sleep=1700001800000", true},
           Case{R"({"isReconnecting":true,"sleepTimerEnd":1700000000001})",
                "app://localhost/index.html?resume=reconnect&sleep=1700000000001", true},
           Case{R"({"isPlaying":false,"sleepTimerEnd":1700001800000})",
                "app://localhost/index.html?sleep=1700001800000", false},
           Case{R"({"isPlaying":true,"sleepTimerEnd":null})", "app://localhost/index.html?resume=play", true},
           Case{R"({"isPlaying":true,"sleepTimerEnd":"1700001800000"})", "app://localhost/index.html?resume=play",
                true},
           // a timer that ended while the page was gone stops playback at once
           Case{R"({"isPlaying":true,"sleepTimerEnd":1700000000000})", "app://localhost/index.html", false},
           Case{R"({"isReconnecting":true,"sleepTimerEnd":1699999940000})", "app://localhost/index.html", false},
           Case{R"({"isLoading":true,"sleepTimerEnd":1})", "app://localhost/index.html", false},
       }) {
    SCOPED_TRACE(c.snapshot ? c.snapshot : "(none)");
    if (c.snapshot) relay(c.snapshot);
    now += 1h;  // no crash loop here
    EXPECT_EQ(recovery.page_gone("main"), c.resumes);
    EXPECT_EQ(loaded("main"), c.reloads);
  }
}

TEST_F(RecoveryTest, ASnapshotWithBrokenTextInATitleIsStillRead) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string title;  // as it stands in the JSON text
  };
  for (const Case& c : {
           Case{"half an emoji", R"(Om \ud83d)"},
           Case{"an overlong sequence", "Om \xC0\xAF"},
           Case{"an escaped NUL", R"(Om \u0000 Mani)"},
           Case{"a raw NUL", "Om \0 Mani"s},
       }) {
    SCOPED_TRACE(c.what);
    relay(R"({"isPlaying":false})");
    relay(R"({"isPlaying":true,"nowPlaying":{"title":")" + c.title +
          R"(","artist":"Live"},"sleepTimerEnd":1700001800000})");
    now += 1h;
    EXPECT_TRUE(recovery.page_gone("main"));
    EXPECT_EQ(loaded("main"), "app://localhost/index.html?resume=play&sleep=1700001800000");
  }
}

TEST_F(RecoveryTest, NoWindowButTheMainOneTakesUpSoundAndAReloadThatGivesUpTakesUpNothing) {
  relay(R"({"isPlaying":true,"sleepTimerEnd":1700001800000})");
  EXPECT_FALSE(recovery.page_gone("mini"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(recovery.page_gone("main")) << i;
  EXPECT_FALSE(recovery.page_gone("main"));  // the fourth within a minute: the error page
  EXPECT_TRUE(loaded("main").starts_with("html:"));
}

TEST_F(RecoveryTest, TheMiniWindowReloadsItsOwnRouteAndNeverPlays) {
  relay(R"({"isPlaying":true})");
  recovery.page_gone("mini");
  EXPECT_EQ(loaded("mini"), "app://localhost/index.html#/mini");
  EXPECT_EQ(loaded("main"), "app://localhost/index.html");  // untouched
}

TEST_F(RecoveryTest, MoreThanThreeDeathsInAMinuteShowTheErrorPage) {
  for (int i = 0; i < 3; ++i) {
    recovery.page_gone("main");
    EXPECT_EQ(loaded("main"), "app://localhost/index.html") << i;
    now += 19s;
  }
  recovery.page_gone("main");  // the fourth within 57 s
  EXPECT_TRUE(loaded("main").starts_with("html:")) << loaded("main");
  EXPECT_NE(loaded("main").find(R"(href="app://localhost/index.html">Reload</a>)"), std::string::npos);
  // Each window counts its own deaths.
  recovery.page_gone("mini");
  EXPECT_EQ(loaded("mini"), "app://localhost/index.html#/mini");
  // Once the earlier ones are more than a minute old, it reloads again.
  now += 61s;
  recovery.page_gone("main");
  EXPECT_EQ(loaded("main"), "app://localhost/index.html");
}

TEST_F(RecoveryTest, TheMiniErrorPageLeadsBackToTheMiniRoute) {
  for (int i = 0; i < 4; ++i) recovery.page_gone("mini");
  EXPECT_NE(loaded("mini").find(R"(href="app://localhost/index.html#/mini">Reload</a>)"), std::string::npos);
}

TEST_F(RecoveryTest, WhereTheHostPlaysItsPlayerTellsWhatTheListenerWantsAndStopsOnlyWhatNothingTakesUp) {
  HostStream host;
  int stops = 0;
  recovery.follow_host_player({[&host] { return host; },
                               [&] {
                                 ++stops;
                                 host = {};
                               }});
  struct Case {
    const char* what;
    HostStream host;       // wanted, active, sounding
    const char* snapshot;  // the page's last word, which no longer decides
    const char* reloads;
    bool resumes;
    bool stopped;
  };
  for (const Case& c : {
           // connected: it plays on, and the new page finds it by itself
           Case{"sounding", {true, true, true}, R"({"isPlaying":true})", "app://localhost/index.html", true, false},
           Case{
               "stalled", {true, true, false}, R"({"isReconnecting":true})", "app://localhost/index.html", true, false},
           Case{"connecting, the page's snapshot not there yet",
                {true, true, false},
                R"({"isPlaying":false})",
                "app://localhost/index.html",
                true,
                false},
           // wanted between attempts: the new page brings it back
           Case{"between attempts",
                {true, false, false},
                R"({"isPlaying":true})",
                "app://localhost/index.html?resume=reconnect",
                true,
                false},
           // the page's stale word does not start anything
           Case{"stopped", {}, R"({"isPlaying":true})", "app://localhost/index.html", false, false},
           Case{"sounding with a sleep timer",
                {true, true, true},
                R"({"isPlaying":true,"sleepTimerEnd":1700001800000})",
                "app://localhost/index.html?sleep=1700001800000",
                true,
                false},
           Case{"between attempts with a sleep timer",
                {true, false, false},
                R"({"isReconnecting":true,"sleepTimerEnd":1700001800000})",
                "app://localhost/index.html?resume=reconnect&sleep=1700001800000",
                true,
                false},
           // the timer ended while the page was gone: silence, at once
           Case{"sounding past the sleep timer's end",
                {true, true, true},
                R"({"isPlaying":true,"sleepTimerEnd":1700000000000})",
                "app://localhost/index.html",
                false,
                true},
           Case{"between attempts past the sleep timer's end",
                {true, false, false},
                R"({"isReconnecting":true,"sleepTimerEnd":1699999999999})",
                "app://localhost/index.html",
                false,
                true},
       }) {
    SCOPED_TRACE(c.what);
    host = c.host;
    stops = 0;
    relay(c.snapshot);
    now += 1h;  // no crash loop here
    EXPECT_EQ(recovery.page_gone("main"), c.resumes);
    EXPECT_EQ(loaded("main"), c.reloads);
    EXPECT_EQ(stops, c.stopped ? 1 : 0);
  }

  // Another window's page never touches the stream.
  host = {true, true, true};
  stops = 0;
  EXPECT_FALSE(recovery.page_gone("mini"));
  EXPECT_EQ(stops, 0);

  // The reloads give up: the error page, and the stream stops.
  relay(R"({"isPlaying":true})");
  now += 1h;
  for (int i = 0; i < PageRecovery::kMostReloads; ++i) EXPECT_TRUE(recovery.page_gone("main")) << i;
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(recovery.page_gone("main"));
  EXPECT_TRUE(loaded("main").starts_with("html:"));
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(host.wanted);
}

}  // namespace
}  // namespace sunavella
