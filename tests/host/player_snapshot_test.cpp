/*
 * Checks how the page's player state, sent as JSON text, becomes a PlayerSnapshot, and how that is
 * combined with the state of the host's own stream. parse_player_snapshot gets full, sparse,
 * mistyped and damaged texts: a member that is missing or of the wrong type takes its initial
 * value, while text that is not a complete JSON object gives no snapshot. desktop_snapshot then
 * takes a snapshot and, where the host plays, a HostStream; the host decides the flags about sound
 * and the page keeps the rest. The tests are mostly tables of cases, with SCOPED_TRACE naming the
 * one that failed.
 */
#include "player/player_snapshot.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace sunavella {
namespace {

TEST(PlayerSnapshot, ReadsWhatTheDesktopIsToldAndTakesInitialValuesForTheRest) {
  // The volume, trackNotifications and keepAwake differ here from their initial values 0.7, true
  // and true, so a member that was not read would show. Members the test does not look at, such as
  // listeners, must not disturb the others.
  const auto full = parse_player_snapshot(
      R"({"isPlaying":true,"isLoading":false,"isBuffering":true,"isReconnecting":false,"volume":0.35,)"
      R"("isMuted":true,"nowPlaying":{"title":"T","artist":"A","album":"L","artUrl":"http://x/c.png",)"
      R"("isLive":false,"listeners":3,"stationName":"S"},"error":null,"dndMode":true,"trackNotifications":false,)"
      R"("keepAwake":false,"startInTray":true})");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->playing && full->muted && full->do_not_disturb && full->wants_sound());
  EXPECT_FALSE(full->loading || full->reconnecting || full->failed || full->track_notifications);
  EXPECT_DOUBLE_EQ(full->volume, 0.35);
  EXPECT_EQ(full->now_playing, (NowPlayingTrack{"T", "A", "L", "http://x/c.png"}));
  EXPECT_FALSE(full->keep_awake);
  EXPECT_EQ(full->start_in_tray, true);

  // What the mini player's snapshot alone has (an older page): notifications on.
  const auto bare = parse_player_snapshot(R"({"isPlaying":false,"nowPlaying":null})");
  ASSERT_TRUE(bare);
  // A nowPlaying of null means that there is no track, the same as a missing member.
  EXPECT_FALSE(bare->wants_sound() || bare->do_not_disturb || bare->failed || bare->now_playing);
  EXPECT_TRUE(bare->track_notifications);
  // Kept awake unless switched off; whether to start in the tray is not said.
  EXPECT_TRUE(bare->keep_awake);
  EXPECT_FALSE(bare->start_in_tray);
  // A value of the wrong type counts as missing: "no" does not switch keepAwake off, and 1 does
  // not switch startInTray on.
  EXPECT_TRUE(parse_player_snapshot(R"({"keepAwake":"no","startInTray":1})")->keep_awake);
  EXPECT_FALSE(parse_player_snapshot(R"({"keepAwake":"no","startInTray":1})")->start_in_tray);
  EXPECT_DOUBLE_EQ(bare->volume, 0.7);
}

TEST(PlayerSnapshot, OddMembers) {
  struct Case {
    const char* json;
    bool wants_sound;
    double volume;
    bool failed;
    bool has_track;
  };
  // Loading and reconnecting ask for sound just as playing does. A volume outside 0 to 1 is
  // brought to the nearer end, so -3 gives 0 and 7 gives 1, but the text "0.2" is no number and
  // leaves 0.7. A nowPlaying that is a text gives no track, whereas an object gives one even when
  // its title cannot be used.
  for (const Case& c : {
           Case{R"({"isLoading":true})", true, 0.7, false, false},
           Case{R"({"isReconnecting":true})", true, 0.7, false, false},
           Case{R"({"isPlaying":"yes","volume":"0.2"})", false, 0.7, false, false},
           Case{R"({"volume":-3})", false, 0, false, false},
           Case{R"({"volume":7})", false, 1, false, false},
           Case{R"({"error":"Stream connection failed. Please try again."})", false, 0.7, true, false},
           Case{R"({"nowPlaying":"a text"})", false, 0.7, false, false},
           // a record with members missing or of other types: empty texts
           Case{R"({"nowPlaying":{"title":5}})", false, 0.7, false, true},
       }) {
    SCOPED_TRACE(c.json);
    const auto s = parse_player_snapshot(c.json);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->wants_sound(), c.wants_sound);
    EXPECT_DOUBLE_EQ(s->volume, c.volume);
    EXPECT_EQ(s->failed, c.failed);
    EXPECT_EQ(s->now_playing.has_value(), c.has_track);
  }
  EXPECT_EQ(parse_player_snapshot(R"({"nowPlaying":{"title":5}})")->now_playing->title, "");
  // Valid JSON that is not an object is refused like broken JSON, and an object cut off before its
  // brace is refused whole although its one member could be read.
  for (const char* junk : {"", "null", "[]", "\"text\"", "{", "{\"isPlaying\":true"})
    EXPECT_FALSE(parse_player_snapshot(junk)) << junk;
}

TEST(PlayerSnapshot, TheSleepTimersEndIsAWholePositiveTimeOrNone) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> end;
  };
  // A fraction is rounded up, so .25 gives the next millisecond. 1e300 is far beyond the 64-bit
  // range of about 9.2e18 and must be turned away before any conversion. Zero, negative numbers
  // and texts give no end time either.
  for (const Case& c : {
           Case{R"({"sleepTimerEnd":1700001800000})", 1700001800000},
           Case{R"({"sleepTimerEnd":1700001800000.25})", 1700001800001},  // never before the page's time
           Case{R"({"sleepTimerEnd":null})", std::nullopt},
           Case{R"({"sleepTimerEnd":"1700001800000"})", std::nullopt},
           Case{R"({"sleepTimerEnd":0})", std::nullopt},
           Case{R"({"sleepTimerEnd":-5})", std::nullopt},
           Case{R"({"sleepTimerEnd":1e300})", std::nullopt},
           Case{R"({"isPlaying":true})", std::nullopt},
       }) {
    SCOPED_TRACE(c.json);
    // Used without a check because each text in the table is a whole object, so a snapshot comes
    // back.
    EXPECT_EQ(parse_player_snapshot(c.json)->sleep_timer_end_ms, c.end);
  }
}

TEST(PlayerSnapshot, TextThatIsNotWellFormedBecomesReplacementCharactersAndTheRestIsRead) {
  // A station that cuts an emoji in half, bytes that are not UTF-8, a NUL
  // (which D-Bus and the notification texts cannot hold).
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string title_json;  // as it stands between the quotes
    std::string title;
  };
  // In raw literals the escapes reach the parser as written, while the other rows put the bytes
  // themselves into the text. Each bad byte becomes one replacement character, so the overlong
  // slash gives two and the overlong NUL three. That slash is split from its b because b is a hex
  // digit and would be taken into the escape, and the raw NUL needs its length of 7 or the string
  // would end after Om.
  for (const Case& c : std::vector<Case>{
           {"a lone high surrogate, escaped", R"(Lotus \ud83d)", "Lotus " + fffd},
           {"a lone high surrogate before a letter", R"(\ud83dx)", fffd + "x"},
           {"a lone low surrogate", R"(\ude4f end)", fffd + " end"},
           {"a whole pair stays", R"(\ud83d\ude4f)", "\xF0\x9F\x99\x8F"},
           {"an overlong slash",
            "a\xC0\xAF"
            "b",
            "a" + fffd + fffd + "b"},
           {"an overlong NUL", "\xE0\x80\x80", fffd + fffd + fffd},
           {"a stray continuation byte", "\x80Om", fffd + "Om"},
           {"an escaped NUL", R"(Om\u0000Mani)", "Om" + fffd + "Mani"},
           {"a raw NUL", std::string("Om\0Mani", 7), "Om" + fffd + "Mani"},
       }) {
    SCOPED_TRACE(c.what);
    // The title goes in without any escaping, since its damage is the point. The artist and
    // dndMode come after it, so reading them correctly shows that parsing went on past the bad
    // text.
    const std::string json = R"({"isPlaying":true,"volume":0.4,"nowPlaying":{"title":")" + c.title_json +
                             R"(","artist":"Ananda"},"dndMode":true})";
    const auto s = parse_player_snapshot(json);
    ASSERT_TRUE(s) << "the whole snapshot was dropped";
    EXPECT_TRUE(s->playing);
    EXPECT_DOUBLE_EQ(s->volume, 0.4);
    EXPECT_TRUE(s->do_not_disturb);
    ASSERT_TRUE(s->now_playing);
    EXPECT_EQ(s->now_playing->title, c.title);
    EXPECT_EQ(s->now_playing->artist, "Ananda");
    // What the desktop gets is text it can carry: UTF-8 without NUL.
    EXPECT_TRUE(
        g_utf8_validate(s->now_playing->title.data(), static_cast<gssize>(s->now_playing->title.size()), nullptr));
  }
}

// A table of what the page says against what the host's stream does. Sound that is heard means
// playing, whatever the page said. A stream that is wanted but silent is loading if the page said
// so, and reconnecting when the page said playing, reconnecting or nothing. When no stream is
// wanted, playing and loading are dropped but a failure stays.
TEST(DesktopSnapshot, TheHostsPlayerTellsTheSoundAndThePageEverythingElse) {
  struct Flags {
    bool playing, loading, reconnecting, failed;
    // Compares the four flags at once, so a case fails also when a second flag is left set beside
    // the right one.
    bool operator==(const Flags&) const = default;
  };
  const auto flags = [](const PlayerSnapshot& s) { return Flags{s.playing, s.loading, s.reconnecting, s.failed}; };
  // Sets only the four flags; the other fields stay at their initial values until the loop fills
  // them.
  const auto page = [](Flags f) {
    PlayerSnapshot s;
    s.playing = f.playing;
    s.loading = f.loading;
    s.reconnecting = f.reconnecting;
    s.failed = f.failed;
    return s;
  };
  constexpr Flags kIdle{false, false, false, false}, kPlaying{true, false, false, false},
      kStarting{false, true, false, false}, kReconnecting{false, false, true, false},
      kFailed{false, false, false, true};
  struct Case {
    const char* what;
    Flags page;
    HostStream host;  // wanted, active, sounding
    Flags told;
  };
  for (const Case& c : {
           Case{"sounding, the page agrees", kPlaying, {true, true, true}, kPlaying},
           // a page loaded again that has not taken the stream over yet
           Case{"sounding, the page knows nothing yet", kIdle, {true, true, true}, kPlaying},
           Case{"connecting for the page's start", kStarting, {true, true, false}, kStarting},
           // the host knows of a stall before the page says so
           Case{"stalled while the page still says playing", kPlaying, {true, true, false}, kReconnecting},
           Case{"connecting again during a round", kReconnecting, {true, true, false}, kReconnecting},
           Case{"between attempts", kReconnecting, {true, false, false}, kReconnecting},
           Case{"wanted with no page to say how", kIdle, {true, false, false}, kReconnecting},
           // the dead page's last word does not keep the desktop playing
           Case{"stopped while the page said playing", kPlaying, {false, false, false}, kIdle},
           Case{"stopped while the page said starting", kStarting, {false, false, false}, kIdle},
           Case{"stopped after a failure", kFailed, {false, false, false}, kFailed},
           // sound again: the page's old failure is over
           Case{"sounding after a failure", kFailed, {true, true, true}, kPlaying},
       }) {
    SCOPED_TRACE(c.what);
    // The fields apart from sound get values of their own here, so that one lost on the way to the
    // desktop would be noticed.
    PlayerSnapshot from = page(c.page);
    from.volume = 0.25;
    from.muted = true;
    from.keep_awake = false;
    from.do_not_disturb = true;
    from.now_playing = NowPlayingTrack{"T", "A", "L", "http://x/c.png"};
    from.sleep_timer_end_ms = 1'700'000'000'000;
    const PlayerSnapshot told = desktop_snapshot(from, c.host);
    EXPECT_EQ(flags(told), c.told);
    // wants_sound() must follow the host even against the page: an idle page with a wanted stream
    // is told as reconnecting, which wants sound, and a playing page with a stopped stream is told
    // as idle, which does not.
    EXPECT_EQ(told.wants_sound(), c.host.wanted);
    // Everything but the sound is the page's.
    EXPECT_DOUBLE_EQ(told.volume, 0.25);
    EXPECT_TRUE(told.muted && told.do_not_disturb);
    EXPECT_FALSE(told.keep_awake);
    EXPECT_EQ(told.now_playing, from.now_playing);
    EXPECT_EQ(told.sleep_timer_end_ms, from.sleep_timer_end_ms);
    // Where the web view plays, the page's word is all there is.
    EXPECT_EQ(flags(desktop_snapshot(from, std::nullopt)), c.page);
  }
}

}  // namespace
}  // namespace sunavella
