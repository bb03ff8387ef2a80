/*
 * Plays timed sequences of tracks against a listen scheduler and checks which messages fall due,
 * at which second and in which order. Time is passed in as plain numbers, so minutes of listening
 * run without waiting. The later tests take the pieces around the scheduler one by one: the queue
 * kept as JSON text, the request body, the wait derived from rate limit headers, and the helpers
 * that clean an address, read a duration or recognise a jingle.
 */
#include "desktop/listens.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sunavella {
namespace {

using nlohmann::json;

// The scheduler is given two clocks: milliseconds to measure hearing, and epoch seconds to stamp
// listened_at. run() subtracts kEpoch again, so the tables can count from the start.
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kEpoch = 1'800'000'000;

// The album is composed before the artist is moved into the result; afterwards it would be built
// from a moved-from string.
ListenTrack track(std::string title, std::string artist, std::optional<double> duration = std::nullopt) {
  std::string album = "Album of " + artist;
  return ListenTrack{std::move(title), std::move(artist), std::move(album), duration};
}

// A scripted listener: each step sets what is on air and whether it sounds
// at a time (seconds from the start); the scheduler's ticks run every second
// in between, as the host's timer does.
struct Step {
  std::int64_t at_s;
  std::optional<ListenTrack> on_air;
  bool sounding;
};

struct Sent {
  ListenType type;
  std::string title;
  std::int64_t at_s;         // when it became due
  std::int64_t listened_at;  // singles: seconds from the start
  bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Sent.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << (s.type == ListenType::Single ? "single " : "playing_now ") << s.title << " due at " << s.at_s
             << " listened at " << s.listened_at;
}

// Returns the messages in the order they came out, so a comparison checks order as well as
// content. The steps must be sorted by at_s: one whose second has gone by is never matched and
// holds back those after it.
std::vector<Sent> run(const std::vector<Step>& steps, std::int64_t until_s) {
  ListenScheduler scheduler("Sunavella FM");
  std::vector<Sent> sent;
  const auto note = [&](const std::vector<DueListen>& due, std::int64_t at) {
    for (const auto& d : due)
      sent.push_back(
          {d.type, d.listen.track.title, at, d.type == ListenType::Single ? d.listen.listened_at - kEpoch : 0});
  };
  std::size_t next = 0;
  for (std::int64_t t = 0; t <= until_s; ++t) {
    // Changes are applied before the tick of the same second, which therefore already sees the new
    // title. The while lets several steps share a second.
    while (next < steps.size() && steps[next].at_s == t) {
      note(scheduler.update(steps[next].on_air, steps[next].sounding, t * kSecond, kEpoch + t), t);
      ++next;
    }
    note(scheduler.tick(t * kSecond), t);
  }
  return sent;
}

TEST(ListenScheduler, SendsPlayingNowAndSingleAtTheRightMoments) {
  // Half of 180 s is 90 s and half of 120 s is 60 s; half of 3600 s would be 1800 s, so the limit
  // of 240 s comes first.
  const auto a180 = track("Metta Chant", "Ven. Ananda", 180.0);
  const auto b = track("Evening Bell", "Temple Choir", 120.0);
  const auto long_one = track("Night Sutta", "Ven. Bodhi", 3600.0);
  const auto no_duration = track("Morning Talk", "Ven. Sumedho");
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int64_t until_s;
    std::vector<Sent> expected;
  };
  // Due times follow heard seconds, not elapsed ones. In the pause case 30 s are heard before the
  // pause and 60 s are still needed from 100 on, which gives 160. The title that arrives paused
  // counts from 20 and is due at 20 + 90 = 110, with listened_at 20 rather than 5. The repeated
  // title has 50 s heard when its 120 s become known, so it is due at 60.
  const std::vector<Case> cases = {
      {"half of the duration heard",
       {{0, a180, true}},
       200,
       {{ListenType::PlayingNow, "Metta Chant", 0, 0}, {ListenType::Single, "Metta Chant", 90, 0}}},
      {"a long title counts after four minutes",
       {{0, long_one, true}},
       300,
       {{ListenType::PlayingNow, "Night Sutta", 0, 0}, {ListenType::Single, "Night Sutta", 240, 0}}},
      {"paused time does not count; resuming announces again",
       {{0, a180, true}, {30, a180, false}, {100, a180, true}},
       200,
       {{ListenType::PlayingNow, "Metta Chant", 0, 0},
        {ListenType::PlayingNow, "Metta Chant", 100, 0},
        {ListenType::Single, "Metta Chant", 160, 0}}},
      {"a title that changes before half is heard is not a listen",
       {{0, a180, true}, {60, b, true}},
       200,
       {{ListenType::PlayingNow, "Metta Chant", 0, 0},
        {ListenType::PlayingNow, "Evening Bell", 60, 0},
        {ListenType::Single, "Evening Bell", 120, 60}}},
      {"without a duration: at the title's end once heard 30 s",
       {{0, no_duration, true}, {45, b, true}},
       50,
       {{ListenType::PlayingNow, "Morning Talk", 0, 0},
        {ListenType::Single, "Morning Talk", 45, 0},
        {ListenType::PlayingNow, "Evening Bell", 45, 0}}},
      {"without a duration: not when heard under 30 s",
       {{0, no_duration, true}, {10, no_duration, false}, {50, no_duration, true}, {60, b, true}},
       61,
       {{ListenType::PlayingNow, "Morning Talk", 0, 0},
        {ListenType::PlayingNow, "Morning Talk", 50, 0},
        {ListenType::PlayingNow, "Evening Bell", 60, 0}}},
      {"without a duration: after four minutes at the latest",
       {{0, no_duration, true}, {300, b, true}},
       300,
       {{ListenType::PlayingNow, "Morning Talk", 0, 0},
        {ListenType::Single, "Morning Talk", 240, 0},
        {ListenType::PlayingNow, "Evening Bell", 300, 0}}},
      {"a title that arrives while paused is announced when sound starts",
       {{0, std::nullopt, false}, {5, a180, false}, {20, a180, true}},
       120,
       {{ListenType::PlayingNow, "Metta Chant", 20, 0}, {ListenType::Single, "Metta Chant", 110, 20}}},
      {"never while silent", {{0, a180, false}}, 400, {}},
      {"the station's jingles and IDs are skipped",
       {{0, track("Station ID", "Sunavella FM", 20.0), true},
        {20, track("Sunavella FM", "Live Broadcast"), true},
        {40, track("Jingle", "", 10.0), true},
        {50, track("Bell", "  sunavella fm ", 10.0), true}},
       300,
       {}},
      {"the same title told again with its duration keeps its hearing",
       {{0, no_duration, true}, {50, track("Morning Talk", "Ven. Sumedho", 120.0), true}},
       100,
       {{ListenType::PlayingNow, "Morning Talk", 0, 0}, {ListenType::Single, "Morning Talk", 60, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.steps, c.until_s), c.expected);
  }
}

// Half of 100 s is 50 s, so with sound from 1,000 ms the single is due at 51,000. The pause at
// 11,000 leaves 10,000 heard; the missing 40,000, counted from 20,000, give 60,000, and a tick at
// exactly that time sends it.
TEST(ListenScheduler, SaysWhenTheSingleIsNextDue) {
  ListenScheduler scheduler("Sunavella FM");
  EXPECT_EQ(scheduler.next_due_ms(), std::nullopt);
  scheduler.update(track("Metta Chant", "Ven. Ananda", 100.0), true, 1'000, kEpoch);
  EXPECT_EQ(scheduler.next_due_ms(), 51'000);
  scheduler.update(track("Metta Chant", "Ven. Ananda", 100.0), false, 11'000, kEpoch + 10);
  EXPECT_EQ(scheduler.next_due_ms(), std::nullopt);  // paused: never
  EXPECT_EQ(scheduler.heard_ms(500'000), 10'000);
  scheduler.update(track("Metta Chant", "Ven. Ananda", 100.0), true, 20'000, kEpoch + 19);
  EXPECT_EQ(scheduler.next_due_ms(), 60'000);
  ASSERT_EQ(scheduler.tick(60'000).size(), 1u);
  EXPECT_EQ(scheduler.next_due_ms(), std::nullopt);  // sent once
  EXPECT_TRUE(scheduler.tick(900'000).empty());
}

// T0 to T4 go into a queue of three, so T0 and T1 are pushed out and T2 comes to the front.
TEST(ListenQueue, KeepsAtMostItsCapacityAndSurvivesATextRoundTrip) {
  ListenQueue queue(3);
  for (int i = 0; i < 5; ++i)
    queue.push(Listen{track("T" + std::to_string(i), "A", i ? std::optional(90.5) : std::nullopt), kEpoch + i});
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.front()->track.title, "T2");  // the oldest went first

  const auto back = ListenQueue::from_json(queue.to_json(), 3);
  EXPECT_EQ(back.items(), queue.items());

  // Kept by a build with a larger queue: only the newest are taken.
  EXPECT_EQ(ListenQueue::from_json(queue.to_json(), 2).front()->track.title, "T3");
  EXPECT_EQ(ListenQueue::kCapacity, 500u);
}

// Damaged text must not cost its good parts. Of the six elements in the last case one survives:
// the others are not objects, lack the artist, hold the time as a string or have an empty title.
TEST(ListenQueue, ReadsWhatItCanOfADamagedText) {
  struct Case {
    const char* text;
    std::size_t size;
  };
  const Case cases[] = {
      {"", 0},
      {"not json", 0},
      {"{\"title\":\"x\"}", 0},
      {"[1, null, {\"title\":\"T\",\"artist\":\"A\",\"listened_at\":5}, {\"title\":\"T\",\"listened_at\":5},"
       " {\"title\":\"T\",\"artist\":\"A\",\"listened_at\":\"5\"}, "
       "{\"title\":\"\",\"artist\":\"A\",\"listened_at\":5}]",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ListenQueue::from_json(c.text).size(), c.size);
  }
}

TEST(SubmitListensBody, NamesTheTrackThePlayerAndTheStation) {
  const ListenClient client{"Sunavella FM", "Sunavella FM", "1.0.0", "https://sunavellafm.com"};
  // The fraction makes the conversion visible: 181.25 s has to arrive as 181250 ms.
  const Listen listen{track("Metta Chant", "Ven. Ananda", 181.25), kEpoch};
  const auto single = json::parse(submit_listens_body(ListenType::Single, listen, client));
  EXPECT_EQ(single["listen_type"], "single");
  // An ASSERT, because the const operator[] of nlohmann::json does not check the index used next.
  ASSERT_EQ(single["payload"].size(), 1u);
  const auto& item = single["payload"][0];
  EXPECT_EQ(item["listened_at"], kEpoch);
  EXPECT_EQ(item["track_metadata"]["track_name"], "Metta Chant");
  EXPECT_EQ(item["track_metadata"]["artist_name"], "Ven. Ananda");
  EXPECT_EQ(item["track_metadata"]["release_name"], "Album of Ven. Ananda");
  const auto& info = item["track_metadata"]["additional_info"];
  EXPECT_EQ(info["media_player"], "Sunavella FM");
  EXPECT_EQ(info["submission_client"], "Sunavella FM");
  EXPECT_EQ(info["submission_client_version"], "1.0.0");
  EXPECT_EQ(info["origin_url"], "https://sunavellafm.com");
  EXPECT_EQ(info["duration_ms"], 181250);

  // Unknown values are left out of the body rather than sent empty. This listen does carry a
  // listened_at, which a playing_now message has to drop.
  Listen bare{ListenTrack{"Bell", "Choir", "", std::nullopt}, kEpoch};
  const auto now = json::parse(submit_listens_body(ListenType::PlayingNow, bare, client));
  EXPECT_EQ(now["listen_type"], "playing_now");
  EXPECT_FALSE(now["payload"][0].contains("listened_at"));
  EXPECT_FALSE(now["payload"][0]["track_metadata"].contains("release_name"));
  EXPECT_FALSE(now["payload"][0]["track_metadata"]["additional_info"].contains("duration_ms"));
}

TEST(RateLimit, ReadsTheHeadersAndSaysHowLongToWait) {
  RateLimit limit;
  // One RateLimit collects the values line by line. Names match in either case, and spaces and
  // line ends are dropped. The -3 is not taken, so the 0 read earlier stays.
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "x-ratelimit-remaining: 0\r\n", "X-RateLimit-Reset-In:  7 \r\n",
                           "X-RateLimit-Limit: 30\r\n", "X-RateLimit-Remaining: -3\r\n"})
    read_rate_limit_header(line, limit);
  EXPECT_EQ(limit.remaining, 0);
  EXPECT_EQ(limit.reset_in_s, 7);

  struct Case {
    long status;
    RateLimit limit;
    std::int64_t wait_ms;
  };
  // Each limit is {remaining, reset_in_s}. The wait is the reset time in milliseconds, at least
  // 1,000 after a 429 and at most 3,600,000, where 999,999 s would give 999,999,000.
  const Case cases[] = {
      {200, {5, 7}, 0},                 // requests left: at once
      {200, {0, 7}, 7'000},             // none left: until the window resets
      {429, {0, 3}, 3'000},             // refused: until the window resets
      {429, {}, 10'000},                // refused without a word: a few seconds
      {429, {std::nullopt, 0}, 1'000},  // never at once after a refusal
      {200, {0, 999'999}, 3'600'000},   // an hour at most
      {200, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(rate_limit_wait_ms(c.status, c.limit), c.wait_ms);
  }
}

TEST(ListenServerAddress, IsAnHttpAddressWithoutATrailingSlash) {
  // An empty result means the text is refused. Spaces around an address are trimmed, but one
  // inside it is an error.
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.listenbrainz.org", "https://api.listenbrainz.org"},
      {"  https://lb.example.org/  ", "https://lb.example.org"},
      {"http://127.0.0.1:8080/api//", "http://127.0.0.1:8080/api"},
      {"ftp://lb.example.org", ""},
      {"lb.example.org", ""},
      {"https://", ""},
      {"https://lb example.org", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_listen_server(in), out) << in;
}

// Zero and text count as no duration, the same answer as for a missing member or a snapshot that
// is not an object.
TEST(SnapshotDuration, ReadsTheNowPlayingDuration) {
  EXPECT_EQ(snapshot_duration(R"({"nowPlaying":{"title":"T","duration":212}})"), 212.0);
  EXPECT_EQ(snapshot_duration(R"({"nowPlaying":{"title":"T"}})"), std::nullopt);
  EXPECT_EQ(snapshot_duration(R"({"nowPlaying":{"duration":0}})"), std::nullopt);
  EXPECT_EQ(snapshot_duration(R"({"nowPlaying":{"duration":"212"}})"), std::nullopt);
  EXPECT_EQ(snapshot_duration(R"({"nowPlaying":null})"), std::nullopt);
  EXPECT_EQ(snapshot_duration("[]"), std::nullopt);
}

// The station's name has to be the whole title or artist, ignoring case; a title that merely
// contains it is a real track.
TEST(StationJingle, IsATitleWithoutAnArtistOrNamedAfterTheStation) {
  EXPECT_TRUE(is_station_jingle(track("ID", ""), "Sunavella FM"));
  EXPECT_TRUE(is_station_jingle(track("ID", "SUNAVELLA FM"), "Sunavella FM"));
  EXPECT_TRUE(is_station_jingle(track("Sunavella FM", "Live Broadcast"), "Sunavella FM"));
  EXPECT_FALSE(is_station_jingle(track("Sunavella FM Anthem Remix", "Choir"), "Sunavella FM"));
  EXPECT_FALSE(is_station_jingle(track("Metta Chant", "Ven. Ananda"), "Sunavella FM"));
}

}  // namespace
}  // namespace sunavella
