/*
 * A relayed snapshot of the radio page is handed to DesktopPlayer, which passes it on to the MPRIS
 * properties and to the track notifications. It also asks for the cover, unless that is on disk or
 * was asked for already. The result comes back through cover_fetched, which updates the art
 * address and releases a notification that was waiting for the picture. The tests play the cover
 * cache with a map and a list of requested addresses.
 */
#include "desktop/desktop_player.h"

#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "fake_shell.h"

namespace sunavella {
namespace {

using testing::FakeShell;

class RecordingServer : public NotificationServer {
 public:
  std::vector<TrackNotice> shown;
  void show(const TrackNotice& notice, std::uint32_t, Shown done) override {
    shown.push_back(notice);
    // Confirms at once, inside show, with the running count as id, so ids start at 1.
    done(static_cast<std::uint32_t>(shown.size()));
  }
  void withdraw(std::uint32_t) override {}
  void finish_pending() override {}
};

// The JSON is put together as plain text, so title and art must not contain quotes or backslashes.
// The test with escapes writes its snapshots out in full for that reason.
std::string snapshot(const std::string& title, const std::string& art, bool playing = true) {
  return R"({"isPlaying":)" + std::string(playing ? "true" : "false") + R"(,"nowPlaying":{"title":")" + title +
         R"(","artist":"A","album":"","artUrl":")" + art + R"("}})";
}

class DesktopPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell.create_window(main_window_spec()), kOk);
    ASSERT_EQ(shell.hide_window(kMainLabel), kOk);
    // The listener is entered first because listening_changed carries no argument that could tell
    // of it.
    shell.heard.emplace_back(kRadioExecuteEvent);  // the main page is there
    mpris.listening_changed();
  }
  std::string art_url() {
    const Metadata m = std::get<Metadata>(mpris.properties(kMprisPlayer).at("Metadata"));
    const auto it = m.find("mpris:artUrl");
    // A missing entry is returned as empty text, so the tests can compare "no art" like any other
    // value.
    return it == m.end() ? "" : std::get<std::string>(it->second);
  }

  FakeShell shell;
  RecordingServer server;
  std::map<std::string, std::string> disk;  // cover address -> cached file
  std::vector<std::string> fetches;
  // One lookup serves the notifier and the cover fetches, so both see the same disk. It must be
  // declared before the members that are built from it, as mpris and notifier must come before
  // desktop.
  std::function<std::optional<std::string>(const std::string&)> cached = [this](const std::string& url) {
    const auto it = disk.find(url);
    return it == disk.end() ? std::nullopt : std::optional(it->second);
  };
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
  // The art of the previous track is dropped at once and not kept until the new cover arrives.
  EXPECT_EQ(art_url(), "");
  EXPECT_TRUE(server.shown.empty());  // waiting for the cover
  desktop.cover_fetched("http://radio.test/covers/2.svg", "/c/cover-2.svg");
  EXPECT_EQ(art_url(), "file:///c/cover-2.svg");
  // One notice after two titles: the first track seen is not announced, the second is, once its
  // cover is there.
  ASSERT_EQ(server.shown.size(), 1u);
  EXPECT_EQ(server.shown[0].image_path, "/c/cover-2.svg");
  EXPECT_EQ(fetches.size(), 2u);

  // A cover already on disk needs no fetch.
  disk["http://radio.test/covers/3.svg"] = "/c/cover-3.svg";
  desktop.snapshot_relayed(snapshot("Three", "http://radio.test/covers/3.svg"));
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
  // No path means that the fetch failed.
  desktop.cover_fetched("http://radio.test/station.png", std::nullopt);
  desktop.snapshot_relayed(snapshot("One", "http://radio.test/station.png"));
  desktop.snapshot_relayed(snapshot("Two", "http://radio.test/station.png"));
  EXPECT_EQ(fetches.size(), 1u);
  ASSERT_EQ(server.shown.size(), 1u);
  // "Two" is announced without waiting, because its picture is already known to have failed. The
  // notice simply goes out without an image.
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
  // Sets a first track, so that the next title counts as a change and is announced.
  desktop.snapshot_relayed(snapshot("One", ""));
  // The station cut the emoji in half; the engine stopped meanwhile.
  desktop.snapshot_relayed(R"({"isPlaying":true,"nowPlaying":{"title":"Lotus \ud83d","artist":"A\u0000"}})");
  desktop.snapshot_relayed(R"({"isPlaying":false,"nowPlaying":{"title":"Lotus \ud83d","artist":"A\u0000"}})");
  const MprisProperties p = mpris.properties(kMprisPlayer);
  EXPECT_EQ(p.at("PlaybackStatus"), MprisValue(std::string("Paused")));
  const Metadata m = std::get<Metadata>(p.at("Metadata"));
  // Half a surrogate pair has no valid UTF-8 form, so it becomes U+FFFD, the bytes EF BF BD. The
  // zero character in the artist is replaced in the same way.
  EXPECT_EQ(m.at("xesam:title"), MetadataValue(std::string("Lotus \xEF\xBF\xBD")));
  EXPECT_EQ(m.at("xesam:artist"), MetadataValue(std::vector<std::string>{"A\xEF\xBF\xBD"}));
  // Two snapshots with the same title make one notice; a pause alone does not announce the track
  // again.
  ASSERT_EQ(server.shown.size(), 1u);
  EXPECT_EQ(server.shown[0].title, "Lotus \xEF\xBF\xBD");
}

}  // namespace
}  // namespace sunavella
