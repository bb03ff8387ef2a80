#include "desktop/track_notifications.h"

#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "app/mini_player.h"
#include "fake_shell.h"

namespace sunavella {
namespace {

using testing::FakeShell;

// A notification server that records what it is asked and answers when told:
// ids count up from 1, and a replaced notification keeps its id, as servers do.
class FakeServer : public NotificationServer {
 public:
  struct Shown {
    TrackNotice notice;
    std::uint32_t replaces;
  };
  std::vector<Shown> shown;
  std::vector<std::uint32_t> withdrawn;
  std::vector<NotificationServer::Shown> pending;  // answers not yet given
  bool answer_at_once = true;
  bool refuse = false;
  bool answers_before_quit = true;  // finish_pending delivers them; false: they come later
  int finishes = 0;

  void show(const TrackNotice& notice, std::uint32_t replaces, NotificationServer::Shown done) override {
    shown.push_back({notice, replaces});
    const std::uint32_t id = refuse ? 0 : replaces != 0 ? replaces : ++last_id_;
    NotificationServer::Shown answer = [done = std::move(done), id](std::uint32_t) { done(id); };
    if (answer_at_once)
      answer(id);
    else
      pending.push_back(std::move(answer));
  }
  void withdraw(std::uint32_t id) override { withdrawn.push_back(id); }
  void finish_pending() override {
    ++finishes;
    if (answers_before_quit) answer_all();
  }
  void answer_all() {
    auto answers = std::move(pending);
    pending.clear();
    for (auto& a : answers) a(0);
  }
  std::uint32_t last_id() const { return last_id_; }

 private:
  std::uint32_t last_id_ = 0;
};

NowPlayingTrack track(const std::string& title, const std::string& art = "") {
  return {title, "Artist of " + title, "Album", art};
}

std::vector<std::string> titles_of(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& s : server.shown) out.push_back(s.notice.title);
  return out;
}

class TrackNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell.create_window(main_window_spec()), kOk);
    // In the background: hidden to the tray.
    ASSERT_EQ(shell.hide_window(kMainLabel), kOk);
    snapshot.playing = true;
    on_air(track("First"));  // the track on air when the listener started
  }
  void on_air(const NowPlayingTrack& t) {
    snapshot.now_playing = t;
    notifier.update(snapshot);
  }
  std::vector<std::string> titles() const { return titles_of(server); }

  FakeShell shell;
  FakeServer server;
  std::map<std::string, std::string> cache;  // art address -> cached file
  TrackNotifier notifier{shell, server, [this](const std::string& url) -> std::optional<std::string> {
                           const auto it = cache.find(url);
                           return it == cache.end() ? std::nullopt : std::optional(it->second);
                         }};
  PlayerSnapshot snapshot;
};

TEST_F(TrackNotifierTest, OneNotificationPerNewTrackInTheBackgroundEachReplacingTheLast) {
  EXPECT_TRUE(server.shown.empty());  // the first track known is no news

  on_air(track("Second"));
  on_air(track("Second"));  // the poll's next answer: the same track
  on_air(track("Third"));
  // The same title by another artist is another track.
  on_air({"Third", "Someone Else", "", ""});

  ASSERT_EQ(titles(), (std::vector<std::string>{"Second", "Third", "Third"}));
  EXPECT_EQ(server.shown[0].notice, (TrackNotice{"Second", "Artist of Second", ""}));
  EXPECT_EQ(server.shown[0].replaces, 0u);
  EXPECT_EQ(server.shown[1].replaces, 1u);
  EXPECT_EQ(server.shown[2].replaces, 1u);
  EXPECT_EQ(server.shown[2].notice.artist, "Someone Else");

  // Quit takes the last one away.
  notifier.withdraw();
  EXPECT_EQ(server.withdrawn, (std::vector<std::uint32_t>{1}));
  notifier.withdraw();
  EXPECT_EQ(server.withdrawn.size(), 1u);
}

TEST_F(TrackNotifierTest, WhatHoldsANotificationBack) {
  struct Case {
    const char* what;
    std::function<void(PlayerSnapshot&, FakeShell&)> set_up;
    bool notified;
  };
  for (const Case& c : std::vector<Case>{
           {"in the background", [](PlayerSnapshot&, FakeShell&) {}, true},
           {"the mini player focused",
            [](PlayerSnapshot&, FakeShell&sh) { ASSERT_EQ(sh.create_window(mini_window_spec()), kOk); }, true},
           {"starting",
            [](PlayerSnapshot&s, FakeShell&) {
              s.playing = false;
              s.loading = true;
            },
            true},
           {"the main window focused",
            [](PlayerSnapshot&, FakeShell&sh) {
              sh.show_window(kMainLabel);
              sh.focus_window(kMainLabel);
            },
            false},
           {"shown but not focused", [](PlayerSnapshot&, FakeShell&sh) { sh.show_window(kMainLabel); }, true},
           {"Do Not Disturb", [](PlayerSnapshot&s, FakeShell&) { s.do_not_disturb = true; }, false},
           {"the switch off", [](PlayerSnapshot&s, FakeShell&) { s.track_notifications = false; }, false},
           {"paused", [](PlayerSnapshot&s, FakeShell&) { s.playing = false; }, false},
       }) {
    SCOPED_TRACE(c.what);
    FakeShell sh;
    ASSERT_EQ(sh.create_window(main_window_spec()), kOk);
    ASSERT_EQ(sh.hide_window(kMainLabel), kOk);
    sh.windows.at(kMainLabel).focused = false;
    FakeServer srv;
    TrackNotifier n(sh, srv, [](const std::string&) { return std::nullopt; });
    PlayerSnapshot s;
    s.playing = true;
    s.now_playing = track("First");
    n.update(s);
    c.set_up(s, sh);
    s.now_playing = track("Second");
    n.update(s);
    EXPECT_EQ(srv.shown.size(), c.notified ? 1u : 0u);
    // A track that changed while held back is no news later either.
    s = PlayerSnapshot{};
    s.playing = true;
    s.now_playing = track("Second");
    n.update(s);
    EXPECT_EQ(srv.shown.size(), c.notified ? 1u : 0u);
  }
}

TEST_F(TrackNotifierTest, ThePictureIsTheCachedCoverOrComesOnceFetched) {
  cache["http://radio.test/covers/2.svg"] = "/cache/cover-2.svg";
  on_air(track("Second", "http://radio.test/covers/2.svg"));
  ASSERT_EQ(server.shown.size(), 1u);
  EXPECT_EQ(server.shown[0].notice.image_path, "/cache/cover-2.svg");

  // Not cached: the notice waits for the fetch, and only for its own cover.
  on_air(track("Third", "http://radio.test/covers/3.svg"));
  EXPECT_EQ(notifier.waiting_for_cover(), "http://radio.test/covers/3.svg");
  EXPECT_EQ(server.shown.size(), 1u);
  notifier.cover_fetched("http://radio.test/covers/2.svg", "/cache/cover-2.svg");
  EXPECT_EQ(server.shown.size(), 1u);
  notifier.cover_fetched("http://radio.test/covers/3.svg", "/cache/cover-3.svg");
  ASSERT_EQ(server.shown.size(), 2u);
  EXPECT_EQ(server.shown[1].notice, (TrackNotice{"Third", "Artist of Third", "/cache/cover-3.svg"}));
  EXPECT_EQ(notifier.waiting_for_cover(), "");

  // A cover that cannot be fetched: shown without it.
  on_air(track("Fourth", "http://radio.test/covers/4.svg"));
  notifier.cover_fetched("http://radio.test/covers/4.svg", std::nullopt);
  ASSERT_EQ(server.shown.size(), 3u);
  EXPECT_EQ(server.shown[2].notice.image_path, "");

  // A newer track takes the place of one still waiting: only the newer shows.
  on_air(track("Fifth", "http://radio.test/covers/5.svg"));
  on_air(track("Sixth", "http://radio.test/covers/6.svg"));
  notifier.cover_fetched("http://radio.test/covers/5.svg", "/cache/cover-5.svg");
  notifier.cover_fetched("http://radio.test/covers/6.svg", "/cache/cover-6.svg");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Second", "Third", "Fourth", "Sixth"}));
}

TEST_F(TrackNotifierTest, NeverTwoOnTheirWayAtOnceSoTheyNeverPile) {
  server.answer_at_once = false;
  on_air(track("Second"));
  on_air(track("Third"));
  on_air(track("Fourth"));
  // The server has not answered the first yet: the others wait, newest only.
  ASSERT_EQ(server.shown.size(), 1u);
  server.answer_all();
  ASSERT_EQ(titles(), (std::vector<std::string>{"Second", "Fourth"}));
  EXPECT_EQ(server.shown[1].replaces, 1u);
  server.answer_all();
  EXPECT_TRUE(server.pending.empty());
}

TEST_F(TrackNotifierTest, AtQuitANotificationStillOnItsWayIsWithdrawnToo) {
  struct Case {
    const char* what;
    bool one_on_screen;        // a notification shown before the one on its way
    bool answers_before_quit;  // the server answers while the quit waits
    std::vector<std::uint32_t> withdrawn;
  };
  for (const Case& c : {
           Case{"the first one, answered while the quit waits", false, true, {1}},
           Case{"the first one, answered only after the wait", false, false, {1}},
           Case{"one replacing another, answered while the quit waits", true, true, {1}},
           // The replaced id is withdrawn at once (a server keeps it for the
           // replacement), and again once the answer confirms it.
           Case{"one replacing another, answered only after the wait", true, false, {1, 1}},
       }) {
    SCOPED_TRACE(c.what);
    FakeShell sh;
    ASSERT_EQ(sh.create_window(main_window_spec()), kOk);
    ASSERT_EQ(sh.hide_window(kMainLabel), kOk);
    FakeServer srv;
    srv.answers_before_quit = c.answers_before_quit;
    TrackNotifier n(sh, srv, [](const std::string&) { return std::nullopt; });
    PlayerSnapshot s;
    s.playing = true;
    for (const char* title : {"First", "Second", "Third", "Fourth"}) {
      if (std::string_view(title) == "Third") srv.answer_at_once = false;
      if (!c.one_on_screen && std::string_view(title) == "Second") continue;
      s.now_playing = track(title);
      n.update(s);  // "Third" is on its way; "Fourth" waits for it
    }
    ASSERT_EQ(srv.pending.size(), 1u);

    n.withdraw();
    EXPECT_EQ(srv.finishes, 1);
    srv.answer_all();  // a late answer, as the loop would deliver it
    EXPECT_EQ(srv.withdrawn, c.withdrawn);
    // Nothing new shows after the quit: not the one that waited, not a new track.
    s.now_playing = track("Fifth");
    n.update(s);
    srv.answer_all();
    const std::vector<std::string> shown =
        c.one_on_screen ? std::vector<std::string>{"Second", "Third"} : std::vector<std::string>{"Third"};
    EXPECT_EQ(titles_of(srv), shown);
  }
}

TEST_F(TrackNotifierTest, TheServersAnswersAndEvents) {
  // Refused: the next one replaces nothing.
  server.refuse = true;
  on_air(track("Second"));
  server.refuse = false;
  on_air(track("Third"));
  EXPECT_EQ(server.shown[1].replaces, 0u);

  // A click on the notification brings the main window back; on another id nothing.
  notifier.clicked(7);
  EXPECT_FALSE(shell.windows.at(kMainLabel).visible);
  notifier.clicked(1);
  EXPECT_TRUE(shell.is_window_focused(kMainLabel));

  // Closed by the listener: nothing to replace or withdraw any more.
  notifier.closed(7);
  notifier.closed(1);
  ASSERT_EQ(shell.hide_window(kMainLabel), kOk);
  on_air(track("Fourth"));
  EXPECT_EQ(server.shown.back().replaces, 0u);
  EXPECT_EQ(server.last_id(), 2u);
  notifier.closed(2);
  notifier.withdraw();
  EXPECT_TRUE(server.withdrawn.empty());
}

}  // namespace
}  // namespace sunavella
