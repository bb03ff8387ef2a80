/*
 * Drives a StreamPlayer with a fake shell and a fake backend and checks what it tells the page,
 * what it asks of the backend and what its status says. A test starts a stream with play(), then
 * raises backend signals by hand or moves the fake clock with advance(), which runs the player's
 * own timers for stalls, time limits and titles. What the player emits gathers in shell.emitted
 * and is read back as JSON. Playlist loads are held in `loads` until a test answers them, so late
 * and outdated answers can be tried. The last test goes through the page's command layer instead,
 * to check which window may drive the player.
 */
#include "player/stream_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include "fake_shell.h"
#include "page/commands.h"
#include "page/page_api.h"

namespace sunavella {
namespace {

using nlohmann::json;
using testing::FakeShell;

// A backend that records what it is asked and lets the test signal, with a
// clock and a position heard that the test moves.
class FakeBackend : public StreamBackend {
 public:
  // The log in order of play, stop and fade. Volume changes are not in it; they only show in
  // `level`. Tests clear it when only the calls after a certain point matter.
  std::vector<std::string> calls;
  std::optional<std::string> refuse;  // play fails with this
  // Starts outside the range of 0 to 1 that the player passes on, so a volume that was never set
  // cannot be taken for one that was.
  double level = -1;
  double position = 0;                         // seconds heard
  std::optional<std::uint64_t> held_received;  // the server has stopped sending at this count
  double clock = 1000;
  SignalHandler signal_handler;
  FrameHandler frame_handler;
  std::size_t frame_count = 0;

  bool available() const override { return true; }
  Status play(const std::string& url) override {
    calls.push_back("play " + url);
    // The call is logged and the position set back to 0 before a refusal is looked at, so a
    // refused play still shows in `calls`.
    position = 0;
    if (refuse) return *refuse;
    return kOk;
  }
  void stop() override { calls.emplace_back("stop"); }
  void set_volume(double l) override { level = l; }
  void fade(double l, double seconds) override {
    calls.push_back("fade " + std::to_string(l) + " " + std::to_string(seconds));
  }
  double heard() const override { return position; }
  // Data arrives as the audio is heard, unless a test holds it back.
  std::uint64_t received() const override {
    // The count follows the position, 16000 for a second heard: at 2.5 s it is 40000. With
    // held_received set it stands still while the position may go on, which is how a test parts
    // "no new data" from "no new sound".
    return held_received ? *held_received : static_cast<std::uint64_t>(position * 16000);
  }
  double now() const override { return clock; }
  void set_signal_handler(SignalHandler h) override { signal_handler = std::move(h); }
  void set_frame_handler(std::size_t count, FrameHandler h) override {
    // `h` must be looked at before the next line moves it away. Taking the handler off sets the
    // count back to 0.
    frame_count = h ? count : 0;
    frame_handler = std::move(h);
  }
  // Runs the player's handler before it returns, so a test can check the events on its next line.
  // A player must have set the handler first; calling an empty std::function throws.
  void signal(StreamSignal::Kind kind, int percent = 0) {
    StreamSignal s;
    s.kind = kind;
    s.percent = percent;
    signal_handler(s);
  }
  // The stream names what is heard from `at` on.
  void title(double at, std::string title, std::string artist = {}) {
    StreamSignal s;
    s.kind = StreamSignal::Kind::Title;
    s.at = at;
    s.title = std::move(title);
    s.artist = std::move(artist);
    signal_handler(s);
  }
  void fail(StreamSignal::Failure failure, int status = 0, std::string message = "it failed") {
    StreamSignal s;
    s.kind = StreamSignal::Kind::Error;
    s.failure = failure;
    s.status = status;
    s.message = std::move(message);
    signal_handler(s);
  }
};

// The members' order matters. The player holds on to the shell and the backend and its loader
// writes to `loads`, so all three are built before it and destroyed after it.
class StreamPlayerTest : public ::testing::Test {
 protected:
  FakeShell shell;
  FakeBackend backend;
  // The playlists asked for, each with its answer still to give.
  std::vector<std::pair<std::string, std::function<void(PlaylistDocument)>>> loads;
  StreamPlayer player{shell, backend, [this](const std::string& url, std::function<void(PlaylistDocument)> done) {
                        loads.emplace_back(url, std::move(done));
                      }};
  // When each of the shell's timers is due, on the backend's clock; fired ones are gone.
  std::vector<std::optional<double>> due;

  // Other events in shell.emitted are passed over, and the order of emission is kept. A stream
  // event without a payload makes value() throw, which fails the test.
  std::vector<json> stream_events() {
    std::vector<json> events;
    for (const auto& [name, payload] : shell.emitted)
      if (name == kStreamEvent) events.push_back(json::parse(payload.value()));
    return events;
  }
  std::vector<std::string> event_types() {
    std::vector<std::string> types;
    for (const auto& e : stream_events()) types.push_back(e["type"]);
    return types;
  }
  // Replaces the whole list of events the pages listen to, then tells the player, because a change
  // of shell.heard alone calls nothing.
  void listen(bool on) {
    shell.heard.clear();
    if (on) shell.heard.emplace_back(kStreamSpectrumEvent);
    player.listening_changed();
  }
  // Moves the clock on by `seconds`, firing the timers that fall due on the
  // way; `audio` says whether new audio is heard meanwhile.
  void advance(double seconds, bool audio = false) {
    // The clock jumps from one due timer to the next and only then to `until`, so a task sees the
    // time it was set for. With `audio` the position moves by the same steps, and a check that
    // runs half way finds half the sound heard.
    const double until = backend.clock + seconds;
    for (;;) {
      // Gives timers set since the last look their due time; `due` runs parallel to shell.timers
      // by index. The clock moves only in this method, so a timer set between two calls still
      // counts from the right moment: 500 ms set at clock 1000 is due at 1000.5. This stands
      // inside the loop because a task may set further timers that fall due before `until`.
      while (due.size() < shell.timers.size())
        due.emplace_back(backend.clock + shell.timers[due.size()].first / 1000.0);
      // due.size() stands for "none found". The search takes the earliest timer, and of two due at
      // the same time the one set first. The 1e-9 keeps a timer due exactly at `until` from being
      // missed through rounding.
      std::size_t next = due.size();
      for (std::size_t i = 0; i < due.size(); ++i)
        if (due[i] && *due[i] <= until + 1e-9 && (next == due.size() || *due[i] < *due[next])) next = i;
      if (next == due.size()) break;
      if (audio) backend.position += *due[next] - backend.clock;
      backend.clock = *due[next];
      due[next].reset();
      // The task is moved out before it runs, as it may add to shell.timers and so move the
      // vector's storage. The emptied entry stays in its place, which keeps the indexes of `due`
      // valid.
      auto task = std::move(shell.timers[next].second);
      task();
    }
    if (audio) backend.position += until - backend.clock;
    backend.clock = until;
  }
  json status() { return json::parse(player.status_json()); }
};

using K = StreamSignal::Kind;
using F = StreamSignal::Failure;

TEST_F(StreamPlayerTest, EachSignalBecomesAnEventTaggedWithItsStart) {
  ASSERT_EQ(player.play("http://radio.test/live?ts=1", "s1"), kOk);
  struct Case {
    std::function<void()> signal;
    json event;  // without the start
  };
  // The steps build on one another and run in this order on one stream. A null event means that
  // the signal must tell the page nothing. A percentage above 100 is cut: 250 is told as 100.
  // Playing is told again only after a Buffering came between.
  const Case table[] = {
      {[&] { backend.signal(K::Buffering, 40); }, {{"type", "buffering"}, {"percent", 40}}},
      {[&] { backend.signal(K::Ready); }, nullptr},
      {[&] { backend.signal(K::Playing); }, {{"type", "sounding"}}},
      {[&] { backend.signal(K::Playing); }, nullptr},  // still sounding: nothing new
      {[&] { backend.signal(K::Buffering, 250); }, {{"type", "buffering"}, {"percent", 100}}},
      {[&] { backend.signal(K::Playing); }, {{"type", "sounding"}}},
      {[&] { backend.signal(K::Ended); }, {{"type", "ended"}}},
      {[&] { backend.signal(K::Ended); }, nullptr},  // told once
      {[&] { backend.signal(K::Finished); }, nullptr},
  };
  std::vector<json> expected = {{{"type", "connecting"}, {"start", "s1"}}};
  for (const auto& c : table) {
    c.signal();
    if (!c.event.is_null()) {
      expected.push_back(c.event);
      // The start is added here rather than in the table. The whole list is compared once at the
      // end, so an event too many at a silent step fails the test as well.
      expected.back()["start"] = "s1";
    }
  }
  EXPECT_EQ(stream_events(), expected);
  EXPECT_FALSE(player.active()) << "all of an ended stream has been heard";
  // The player is still wanted after an end or a failure. In these tests a stop clears that, and
  // so does a start that the backend refuses.
  EXPECT_TRUE(player.wanted());
}

TEST_F(StreamPlayerTest, AFailureTellsItsReasonStatusAndWhetherItMayPass) {
  struct Case {
    F failure;
    int status;
    const char* reason;
    bool transient;
  };
  // Among the HTTP statuses 401, 403 and 410 count as lasting, while 404, 408, 429, 500 and 503
  // may pass. For the other failures the kind alone decides, and their status is 0.
  const Case table[] = {
      {F::Http, 404, "http", true},  // Icecast while the source is away
      {F::Http, 503, "http", true},
      {F::Http, 500, "http", true},
      {F::Http, 408, "http", true},
      {F::Http, 429, "http", true},
      {F::Http, 403, "http", false},
      {F::Http, 401, "http", false},
      {F::Http, 410, "http", false},
      {F::Tls, 0, "tls", false},
      {F::NotAudio, 0, "not-audio", true},
      {F::NoDecoder, 0, "no-decoder", false},
      {F::Network, 0, "network", true},
      {F::Redirects, 0, "redirects", false},
      {F::Unsupported, 0, "unsupported", false},
      {F::Other, 0, "other", true},
  };
  for (const auto& c : table) {
    shell.emitted.clear();
    ASSERT_EQ(player.play("http://radio.test/live", "s2"), kOk);
    // The byte 0xff cannot occur in UTF-8, and JSON text has to be valid UTF-8. The expected
    // message has U+FFFD in its place, the three bytes EF BF BD, so a backend's odd words still
    // reach the page.
    backend.fail(c.failure, c.status, "words \xff");
    const auto events = stream_events();
    ASSERT_EQ(events.size(), 2u) << c.reason << " " << c.status;
    json expected = {{"type", "failed"},
                     {"start", "s2"},
                     {"reason", c.reason},
                     {"transient", c.transient},
                     {"message", "words \xEF\xBF\xBD"}};
    // The status belongs to HTTP failures only. The comparison is of whole objects, so a "status"
    // of 0 on a TLS failure would fail here.
    if (c.failure == F::Http) expected["status"] = c.status;
    EXPECT_EQ(events[1], expected) << c.reason << " " << c.status;
    EXPECT_FALSE(player.active());
    EXPECT_TRUE(player.wanted()) << "the page tries again";
  }
}

TEST_F(StreamPlayerTest, NothingOfAStoppedFailedOrRefusedStreamReachesThePage) {
  ASSERT_EQ(player.play("http://radio.test/a", "s1"), kOk);
  player.stop();
  // The fake still signals after the stop, as a real backend may with a report already on its way.
  // The player has to drop it.
  backend.signal(K::Playing);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting"}));
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"play http://radio.test/a", "stop"}));

  ASSERT_EQ(player.play("http://radio.test/b", "s2"), kOk);
  backend.fail(F::Network);
  backend.signal(K::Playing);
  backend.signal(K::Ended);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "connecting", "failed"}));

  backend.refuse = "GStreamer's playbin is not installed";
  EXPECT_EQ(player.play("http://radio.test/c", "s3"), backend.refuse);
  backend.signal(K::Playing);
  // Still the three events from before: the refused start does not even tell "connecting". The
  // page learns of it from what play() returns, which is the backend's own text.
  EXPECT_EQ(stream_events().size(), 3u);
  EXPECT_FALSE(player.active());
  EXPECT_FALSE(player.wanted()) << "nothing can play";
  EXPECT_EQ(player.status_json(), "null");
}

TEST_F(StreamPlayerTest, OnlyHttpAndHttpsAddressesAndShortPrintableStartIdsPlay) {
  const std::pair<const char*, bool> addresses[] = {
      {"http://radio.test/live", true},
      {"https://radio.test/live", true},
      {"HTTPS://radio.test/live", true},
      {"HtTp://radio.test/live", true},
      {"file:///etc/passwd", false},
      {"ftp://radio.test/live", false},
      {"javascript:alert(1)", false},
      {"http:/radio.test", false},
      {"http://", false},
      {"httpx://radio.test", false},
      {"", false},
      {"radio.test/live", false},
  };
  // A Status holds the words of a refusal, so one without a value means that the start was taken.
  for (const auto& [url, plays] : addresses) EXPECT_EQ(!player.play(url, "s1").has_value(), plays) << url;
  // A start id has 1 to 64 bytes of printable ASCII, the space and "~" included. The last entry
  // gives its length of 3 because the literal would otherwise end at the NUL and be the valid id
  // "a".
  const std::pair<std::string, bool> starts[] = {
      {"s", true},     {"k3x9-1", true},    {std::string(64, 'a'), true},
      {"a b~", true},  {"", false},         {std::string(65, 'a'), false},
      {"a\nb", false}, {"\xc3\xa9", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& [start, plays] : starts)
    EXPECT_EQ(!player.play("http://radio.test/live", start).has_value(), plays) << start;
  std::size_t played = 0;
  for (const auto& call : backend.calls) played += call.starts_with("play ");
  // Four addresses and four ids in the tables are good. The refused ones must be turned away
  // before the backend is asked, since the fake logs play even when it refuses.
  EXPECT_EQ(played, 4u + 4u) << "a refused start builds nothing";
}

TEST_F(StreamPlayerTest, RefusedStartLeavesTheStreamPlaying) {
  ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
  backend.signal(K::Playing);
  // The address is checked before anything of the running stream is touched. A page that sends a
  // bad address therefore keeps its sound, and the status still names s1.
  EXPECT_NE(player.play("file:///x", "s2"), kOk);
  EXPECT_TRUE(player.sounding());
  EXPECT_EQ(status()["start"], "s1");
}

TEST_F(StreamPlayerTest, StatusTellsTheStartItsAddressAndState) {
  EXPECT_EQ(player.status_json(), "null") << "before the first start";
  ASSERT_EQ(player.play("http://radio.test/live?ts=1", "s1"), kOk);
  // Compares the whole status object, so a key too many, such as a title that nobody sent, fails
  // as well.
  const auto expect_state = [&](const char* state) {
    EXPECT_EQ(status(),
              (json{{"start", "s1"}, {"url", "http://radio.test/live?ts=1"}, {"state", state}, {"wanted", true}}))
        << state;
  };
  expect_state("connecting");
  backend.signal(K::Buffering, 10);
  expect_state("buffering");
  backend.signal(K::Playing);
  expect_state("sounding");
  // No audio comes during this time, so the position stands still for more than 2 s and the player
  // reports a stall by itself, without a signal from the backend.
  advance(2.1);
  expect_state("stalled");
  advance(1, true);
  expect_state("sounding");
  backend.fail(F::Network);
  // A failed start is still remembered: its id and address stay in the status with the state
  // "idle". Only the stop below turns the status into null.
  expect_state("idle");
  player.stop();
  EXPECT_EQ(player.status_json(), "null");
}

TEST_F(StreamPlayerTest, AnInputThatEndsBeforeAnySoundWaitsForItsReason) {
  // A redirect loop or a page that is no audio: the source ends, then the reason comes.
  ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
  // An end before any sound is not told yet, as it may be only the first half of a failure. The
  // failure that follows gives the reason, and the page sees one event instead of an "ended" with
  // a "failed" after it.
  backend.signal(K::Ended);
  backend.fail(F::Redirects);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "failed"}));
  EXPECT_EQ(stream_events().back()["reason"], "redirects");

  // No reason at all: the server hung up before any audio.
  shell.emitted.clear();
  ASSERT_EQ(player.play("http://radio.test/live", "s2"), kOk);
  backend.signal(K::Ended);
  // Finished closes the wait: nothing sounded and no reason came, so the player makes up a failure
  // of its own, "network", which may pass.
  backend.signal(K::Finished);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "failed"}));
  EXPECT_EQ(stream_events().back()["reason"], "network");
  EXPECT_EQ(stream_events().back()["transient"], true);
  EXPECT_FALSE(player.active());
  EXPECT_TRUE(player.wanted());

  // A few seconds of audio, then the end: the end is told once they sound.
  shell.emitted.clear();
  ASSERT_EQ(player.play("http://radio.test/live", "s3"), kOk);
  backend.signal(K::Ended);
  // The early Ended is kept back until now. The page is told "sounding" first and "ended" after
  // it, never the other way round.
  backend.signal(K::Playing);
  backend.signal(K::Finished);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding", "ended"}));
}

TEST_F(StreamPlayerTest, TheHostNoticesAStallItsEndAndAStartThatNeverSounds) {
  ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
  backend.signal(K::Playing);
  advance(30, true);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding"})) << "audio comes: nothing to tell";

  advance(1.9);
  EXPECT_TRUE(player.sounding());
  // Makes 2.4 s without new audio in all. The limit lies at about 2 s, and the two steps of 1.9
  // and 0.5 put a check on either side of it.
  advance(0.5);
  EXPECT_EQ(event_types().back(), "stalled");
  EXPECT_FALSE(player.sounding());
  advance(1, true);
  EXPECT_EQ(event_types().back(), "sounding") << "new audio";
  EXPECT_TRUE(player.sounding());

  // The buffer's wait during a stall says nothing more; 10 s without audio ends it.
  advance(2.5);
  backend.signal(K::Buffering, 0);
  advance(7);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding", "stalled", "sounding", "stalled"}));
  EXPECT_TRUE(player.active());
  // 9.5 s without audio have passed and the stream is still active; this step makes it 10.1 s,
  // past the limit of 10 s. The time counts from the last audio heard, not from the moment the
  // stall was told.
  advance(0.6);
  const auto failed = stream_events().back();
  EXPECT_EQ(failed["type"], "failed");
  EXPECT_EQ(failed["reason"], "stalled");
  EXPECT_EQ(failed["transient"], true);
  EXPECT_EQ(backend.calls.back(), "stop") << "the connection is closed";
  EXPECT_FALSE(player.active());
  EXPECT_TRUE(player.wanted());
  // The fake's list of timers never gets shorter, so its size is the number of timers ever set. If
  // it is unchanged after 60 s, a check still pending at the failure did not set itself again.
  const auto timers = shell.timers.size();
  advance(60);
  EXPECT_EQ(shell.timers.size(), timers) << "no timer runs between attempts";

  // A start that never sounds fails after 30 s, however long it buffers.
  shell.emitted.clear();
  ASSERT_EQ(player.play("http://radio.test/live", "s2"), kOk);
  backend.signal(K::Buffering, 5);
  advance(29.5);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "buffering"}));
  // Now 30.5 s since the start. The Buffering signal did not begin the time anew, so a server that
  // trickles data cannot keep a silent start alive.
  advance(1);
  EXPECT_EQ(stream_events().back()["reason"], "timeout");
  EXPECT_EQ(stream_events().back()["start"], "s2");

  // The server stops sending while the buffer still plays: the stall shows
  // from the last data, not from the buffer's end.
  shell.emitted.clear();
  ASSERT_EQ(player.play("http://radio.test/live", "s4"), kOk);
  backend.signal(K::Playing);
  advance(5, true);
  // Freezes the count of data while `audio` below still moves the position. After 1.9 s nothing is
  // told and after 2.4 s a stall is, though sound was heard all along.
  backend.held_received = backend.received();
  advance(1.9, true);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding"}));
  advance(0.5, true);
  EXPECT_EQ(event_types().back(), "stalled") << "sound still comes out, but no data";
  backend.held_received.reset();
  advance(0.5, true);
  EXPECT_EQ(event_types().back(), "sounding") << "the data comes again";

  // After the server's end what is held plays out: no stall is told.
  shell.emitted.clear();
  ASSERT_EQ(player.play("http://radio.test/live", "s3"), kOk);
  backend.signal(K::Playing);
  backend.signal(K::Ended);
  // Longer than both the 10 s limit of a stall and the 30 s limit of a start. Neither may apply
  // once the server has ended the stream, so the list below stops at "ended".
  advance(40);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding", "ended"}));
}

TEST_F(StreamPlayerTest, ChecksOfAnEarlierStartDoNothing) {
  ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
  backend.signal(K::Playing);
  advance(1.5, true);
  ASSERT_EQ(player.play("http://radio.test/live", "s2"), kOk);  // s1's check is still pending
  backend.signal(K::Playing);
  // The check left over from s1 falls due in this time. It must see that its start is no longer
  // the current one; s2 itself has been still for only 1.9 s, which is too short for a stall.
  advance(1.9);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding", "connecting", "sounding"}));
  player.stop();
  // Long enough to pass every limit tested above. After the stop no check may tell anything, so
  // the four events stay four.
  advance(60);
  EXPECT_EQ(event_types().size(), 4u);
}

TEST_F(StreamPlayerTest, TheSleepFadeGoesOnAcrossANewStart) {
  // 0.8 to 0 over 40 s, set while sounding: the backend ramps it.
  ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
  backend.signal(K::Playing);
  // A fade over 0 s sets its level at once. The one after it starts from there, so the player has
  // to remember the level it last reached.
  ASSERT_EQ(player.fade("0.8", "0"), kOk);
  ASSERT_EQ(player.fade("0", "40"), kOk);
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"play http://radio.test/live", "fade 0.800000 0.000000",
                                                     "fade 0.000000 40.000000"}));
  // 10 s on a failure; 5 s later the new stream starts at 0.8 × 25/40 and,
  // at its first sound 2 s later, ramps the remaining 23 s from 0.8 × 23/40.
  advance(10, true);
  backend.fail(F::Network);
  advance(5);
  // Cleared before the new start, so the list below shows the order: the stream is started, set to
  // the level the plan has reached, and at its first sound set again before the rest of the ramp.
  backend.calls.clear();
  ASSERT_EQ(player.play("http://radio.test/live", "s2"), kOk);
  advance(2);
  backend.signal(K::Playing);
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"play http://radio.test/live", "fade 0.500000 0.000000",
                                                     "fade 0.460000 0.000000", "fade 0.000000 23.000000"}));

  // A fade set before the stream sounds holds its level until the first sound.
  backend.calls.clear();
  ASSERT_EQ(player.play("http://radio.test/live", "s3"), kOk);
  ASSERT_EQ(player.fade("1", "10"), kOk);  // from 0.46 back up to 1
  // The plan's time runs on while the backend holds the level. After 5 of 10 s it stands at 0.46 +
  // 0.54 × 5/10 = 0.73, and the first sound jumps there and ramps the remaining 5 s up to 1.
  advance(5);
  backend.signal(K::Playing);
  EXPECT_EQ(backend.calls,
            (std::vector<std::string>{"play http://radio.test/live", "fade 0.460000 0.000000", "fade 0.460000 0.000000",
                                      "fade 0.730000 0.000000", "fade 1.000000 5.000000"}));

  // A stop leaves the plan; a fade to 1 at once cancels it, and a start after that leaves the fader alone.
  player.stop();
  ASSERT_EQ(player.fade("1", "0"), kOk);
  backend.calls.clear();
  ASSERT_EQ(player.play("http://radio.test/live", "s4"), kOk);
  backend.signal(K::Playing);
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"play http://radio.test/live"}));
}

TEST_F(StreamPlayerTest, SoundingFromTheReportThatItPlaysUntilItWaitsStallsFailsEndsOrStops) {
  std::vector<std::string> told;
  // Reads the player's state inside the callback, so the state must already be the new one when
  // the callback is called.
  player.on_changed([&] {
    const std::string now =
        std::string(player.wanted() ? "w" : "-") + (player.active() ? "a" : "-") + (player.sounding() ? "s" : "-");
    // Repeats are dropped here, so the player may call back more often than the state changes. Of
    // the 17 steps below, four change nothing: Ready, Ended and the two late reports. That leaves
    // the 13 entries expected at the end.
    if (told.empty() || told.back() != now) told.push_back(now);
  });
  struct Step {
    const char* what;
    std::function<void()> act;
    bool sounding;
  };
  // The steps share one player and depend on their order. A failed ASSERT in a step leaves only
  // that step's lambda; the loop goes on to the check after it.
  for (const Step& step : std::vector<Step>{
           {"started", [&] { ASSERT_EQ(player.play("http://radio.test/a", "s1"), kOk); }, false},
           {"data enough", [&] { backend.signal(K::Ready); }, false},
           {"plays", [&] { backend.signal(K::Playing); }, true},
           {"waits for data", [&] { backend.signal(K::Buffering); }, false},
           {"plays again", [&] { backend.signal(K::Playing); }, true},
           {"no new audio", [&] { advance(2.5); }, false},
           {"new audio", [&] { advance(0.5, true); }, true},
           {"fails", [&] { backend.fail(F::Network); }, false},
           {"a failed stream's late report", [&] { backend.signal(K::Playing); }, false},
           {"a new start", [&] { ASSERT_EQ(player.play("http://radio.test/b", "s2"), kOk); }, false},
           {"plays", [&] { backend.signal(K::Playing); }, true},
           {"ended: what is held plays", [&] { backend.signal(K::Ended); }, true},
           {"all heard", [&] { backend.signal(K::Finished); }, false},
           {"again", [&] { ASSERT_EQ(player.play("http://radio.test/b", "s3"), kOk); }, false},
           {"plays", [&] { backend.signal(K::Playing); }, true},
           {"stopped", [&] { player.stop(); }, false},
           {"a stopped stream's late report", [&] { backend.signal(K::Playing); }, false},
       }) {
    step.act();
    EXPECT_EQ(player.sounding(), step.sounding) << step.what;
  }
  // Told each change of wanted, active and sounding.
  EXPECT_EQ(told, (std::vector<std::string>{"wa-", "was", "wa-", "was", "wa-", "was", "w--", "wa-", "was", "w--", "wa-",
                                            "was", "---"}));
}

TEST_F(StreamPlayerTest, VolumeTakesANumberFromZeroToOne) {
  // A finite number outside the range is pulled to its nearer end, 1.5 to 1 and -0.2 to 0. A fade
  // treats such a level differently and refuses it.
  const std::pair<const char*, double> accepted[] = {{"0.5", 0.5}, {"1.5", 1.0}, {"-0.2", 0.0}, {"0", 0.0}, {"1", 1.0}};
  for (const auto& [text, level] : accepted) {
    EXPECT_EQ(player.set_volume(text), kOk) << text;
    EXPECT_DOUBLE_EQ(backend.level, level) << text;
  }
  // A known level that none of the refused texts could set. The whole text must be one finite
  // number: a space before it, letters after it or an overflow such as 1e999 all refuse it, and
  // the backend is then not called.
  backend.level = 0.25;
  for (const char* text : {"", "abc", "0.5x", " 0.5", "nan", "inf", "-inf", "1e999"}) {
    EXPECT_NE(player.set_volume(text), kOk) << text;
    EXPECT_EQ(backend.level, 0.25) << text;
  }
}

// The sleep timer's fade: a level from 0 to 1 and a duration; the volume stays.
TEST_F(StreamPlayerTest, FadeTakesALevelAndADuration) {
  backend.level = 0.6;
  ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
  backend.signal(K::Playing);
  // Leaves only the fades in the log. The stream has to be sounding by now, as a fade set earlier
  // is held at its level instead of being passed on as it is.
  backend.calls.clear();
  const std::pair<const char*, const char*> accepted[] = {{"0", "29"}, {"1", "0"}, {"0.5", "0.25"}};
  for (const auto& [level, seconds] : accepted) EXPECT_EQ(player.fade(level, seconds), kOk) << level << " " << seconds;
  const std::pair<const char*, const char*> refused[] = {
      {"1.5", "1"}, {"-0.1", "1"}, {"", "1"}, {"nan", "1"}, {"0", "-1"}, {"0", "1e999"}, {"0", "86401"}, {"0", " 1"},
  };
  // Here a level out of range is refused, not cut, and so is a negative, infinite or too long
  // duration. The list below holds just the three accepted fades, so a refused one never reaches
  // the backend.
  for (const auto& [level, seconds] : refused) EXPECT_NE(player.fade(level, seconds), kOk) << level << " " << seconds;
  EXPECT_EQ(backend.calls,
            (std::vector<std::string>{"fade 0.000000 29.000000", "fade 1.000000 0.000000", "fade 0.500000 0.250000"}));
  EXPECT_DOUBLE_EQ(backend.level, 0.6);
}

TEST_F(StreamPlayerTest, TheSpectrumIsComputedOnlyWhilePlayingAndSomePageListens) {
  EXPECT_FALSE(backend.frame_handler);
  listen(true);
  EXPECT_FALSE(backend.frame_handler) << "nothing plays";
  // The analysis begins with the start itself; no Playing signal is needed for the handler to be
  // set.
  ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
  ASSERT_TRUE(backend.frame_handler);
  EXPECT_EQ(backend.frame_count, SpectrumAnalyser::kFftSize);

  // A quiet tone in the middle of bin 20 of 128 peaks there (a loud one
  // fills its neighbours to the top too).
  std::vector<float> heard(SpectrumAnalyser::kFftSize);
  // Twenty whole waves fit into one frame, which puts the tone in the middle of bin 20 of the
  // transform.
  for (std::size_t i = 0; i < heard.size(); ++i)
    heard[i] = 0.01f * static_cast<float>(std::sin(2 * std::numbers::pi * 20 * i / heard.size()));
  // The analyser smooths from frame to frame, so the tone is repeated to let its bin rise to its
  // final height before the value is checked.
  for (int frame = 0; frame < 30; ++frame) backend.frame_handler(heard);
  ASSERT_FALSE(shell.emitted.empty());
  const auto& [name, payload] = shell.emitted.back();
  EXPECT_EQ(name, kStreamSpectrumEvent);
  ASSERT_EQ(payload->find(' '), std::string::npos) << "written without spaces";
  const auto bins = json::parse(*payload).get<std::vector<int>>();
  ASSERT_EQ(bins.size(), SpectrumAnalyser::kBins);
  EXPECT_EQ(std::max_element(bins.begin(), bins.end()) - bins.begin(), 20);
  EXPECT_GT(bins[20], 128);
  EXPECT_EQ(bins[60], 0);

  listen(false);
  EXPECT_FALSE(backend.frame_handler) << "every page hidden or covered";
  listen(true);
  EXPECT_TRUE(backend.frame_handler);
  // Pages still listen at this point, so it is the stop alone that takes the handler off.
  player.stop();
  EXPECT_FALSE(backend.frame_handler);
}

TEST_F(StreamPlayerTest, TheHostsOwnDrawingTakesTheBinsAndPagesGetTextOnlyWhileTheyListen) {
  bool wants = false;
  std::vector<int> peaks;  // of each frame taken
  // Two functions: the first says whether the host wants the analysis now, the second takes the
  // bins of a frame. `wants` is captured by reference so that the test can switch it while the
  // stream plays.
  player.set_spectrum_taker({[&] { return wants; },
                             [&](std::span<const std::uint8_t> bins) {
                               ASSERT_EQ(bins.size(), SpectrumAnalyser::kBins);
                               peaks.push_back(std::max_element(bins.begin(), bins.end()) - bins.begin());
                             }});
  ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
  EXPECT_FALSE(backend.frame_handler) << "nobody wants the analysis";
  wants = true;
  // The player does not watch `wants`. It asks again when told that the listening changed, so
  // whoever changes the answer has to make this call.
  player.listening_changed();
  ASSERT_TRUE(backend.frame_handler) << "the drawing alone wants it";

  std::vector<float> heard(SpectrumAnalyser::kFftSize);
  for (std::size_t i = 0; i < heard.size(); ++i)
    heard[i] = 0.01f * static_cast<float>(std::sin(2 * std::numbers::pi * 20 * i / heard.size()));
  for (int frame = 0; frame < 5; ++frame) backend.frame_handler(heard);
  const auto spectra_sent = [&] {
    return std::count_if(shell.emitted.begin(), shell.emitted.end(),
                         [](const auto& e) { return e.first == kStreamSpectrumEvent; });
  };
  // Five frames went in and each came out with its peak at bin 20, the first one too.
  EXPECT_EQ(peaks, std::vector<int>(5, 20));
  EXPECT_EQ(spectra_sent(), 0) << "no page listens: no text is made or sent";

  listen(true);
  backend.frame_handler(heard);
  EXPECT_EQ(peaks.size(), 6u);
  EXPECT_EQ(spectra_sent(), 1);

  // Has to come before listen(false), which is the call that makes the player ask again. Set after
  // it, the change would go unnoticed and the handler would stay.
  wants = false;
  listen(false);
  EXPECT_FALSE(backend.frame_handler) << "neither wants it";
}

TEST_F(StreamPlayerTest, AStartForgetsThePreviousStreamsSpectrum) {
  listen(true);
  ASSERT_EQ(player.play("http://radio.test/a", "s1"), kOk);
  const std::vector<float> loud(SpectrumAnalyser::kFftSize, 0.9f);
  for (int frame = 0; frame < 10; ++frame) backend.frame_handler(loud);
  // The start id is the same as before on purpose: it is the new start that clears the smoothing,
  // not a changed id.
  ASSERT_EQ(player.play("http://radio.test/b", "s1"), kOk);
  backend.frame_handler(std::vector<float>(SpectrumAnalyser::kFftSize, 0.0f));
  const auto bins = json::parse(*shell.emitted.back().second).get<std::vector<int>>();
  EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0) << "silence after a new start shows nothing";
}

TEST_F(StreamPlayerTest, AtHalfRateEveryOtherFrameIsSentAndEveryFrameStillCounts) {
  listen(true);
  ASSERT_EQ(player.play("http://radio.test/live", "s1"), kOk);
  std::vector<float> tone(SpectrumAnalyser::kFftSize);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.01f * static_cast<float>(std::sin(2 * std::numbers::pi * 20 * i / tone.size()));
  const std::vector<float> silence(SpectrumAnalyser::kFftSize, 0.0f);
  const auto spectra = [&] {
    std::vector<std::string> sent;
    for (const auto& [name, payload] : shell.emitted)
      if (name == kStreamSpectrumEvent) sent.push_back(*payload);
    return sent;
  };

  // The same sound through a player at full rate, for comparison.
  FakeShell full_shell;
  FakeBackend full_backend;
  StreamPlayer full{full_shell, full_backend};
  // Set before the first start, so the player finds the listener when it plays and need not be
  // told of a change.
  full_shell.heard.emplace_back(kStreamSpectrumEvent);
  ASSERT_EQ(full.play("http://radio.test/live", "s1"), kOk);

  player.set_half_rate(true);
  // Silence and tone alternate so that a skipped frame leaves its mark on the next one sent. The
  // fifth frame, silence, still shows the tone of the fourth, which half rate does not send. Had
  // the fourth not been analysed, the two players would differ here.
  const std::vector<const std::vector<float>*> sound = {&silence, &tone, &tone, &tone, &silence, &tone};
  for (const auto* frame : sound) {
    backend.frame_handler(*frame);
    full_backend.frame_handler(*frame);
  }
  const auto half = spectra();
  // Of six frames the first, third and fifth are sent: the count begins with a frame that is sent.
  ASSERT_EQ(half.size(), 3u);
  // What is sent is what the full-rate player sent for the same frames: the
  // skipped frames were analysed all the same (the smoothing saw them).
  std::vector<std::string> full_sent;
  for (const auto& [name, payload] : full_shell.emitted)
    if (name == kStreamSpectrumEvent) full_sent.push_back(*payload);
  ASSERT_EQ(full_sent.size(), sound.size());
  EXPECT_EQ(half, (std::vector<std::string>{full_sent[0], full_sent[2], full_sent[4]}));

  player.set_half_rate(false);
  // All four are sent, which with the three from before makes the seven below.
  for (int frame = 0; frame < 4; ++frame) backend.frame_handler(tone);
  EXPECT_EQ(spectra().size(), 7u) << "every frame again once the power saver ends";
}

// The commands reach the player only from the main window's page.
// A playlist fetched whole from `url`.
PlaylistDocument fetched(std::string body, std::string url = "http://radio.test/list.m3u", std::string type = "") {
  PlaylistDocument document;
  document.ok = true;
  document.body = std::move(body);
  document.url = std::move(url);
  document.content_type = std::move(type);
  return document;
}

// The addresses the backend was asked to play, in order, without the stops and fades between them.
// The 5 is the length of "play ".
std::vector<std::string> plays(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls)
    if (call.starts_with("play ")) out.push_back(call.substr(5));
  return out;
}

TEST_F(StreamPlayerTest, APlaylistPlaysItsFirstEntryThatSoundsWithinOneStart) {
  ASSERT_EQ(player.play("http://radio.test/list.m3u", "s1"), kOk);
  EXPECT_TRUE(plays(backend.calls).empty()) << "nothing plays before the playlist is read";
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].first, "http://radio.test/list.m3u");
  EXPECT_EQ(status()["state"], "connecting");

  // One absolute and one relative entry, with CRLF line ends that must not become part of an
  // address.
  loads[0].second(fetched("#EXTM3U\r\n#EXTINF:-1,Dead\r\nhttp://dead.test/a.mp3\r\nlive.mp3\r\n"));
  EXPECT_EQ(plays(backend.calls), std::vector<std::string>{"http://dead.test/a.mp3"});
  // Before any sound a failure belongs to the entry and not to the start: the next entry is played
  // at once and the page is told nothing.
  backend.fail(F::Http, 404);
  EXPECT_EQ(plays(backend.calls), (std::vector<std::string>{"http://dead.test/a.mp3", "http://radio.test/live.mp3"}));
  backend.signal(K::Playing);

  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding"}));
  // The status keeps the address the page asked for, not that of the entry that plays, so the page
  // can recognise its own request.
  EXPECT_EQ(status()["url"], "http://radio.test/list.m3u");
  EXPECT_EQ(status()["state"], "sounding");
  EXPECT_TRUE(player.sounding());
}

TEST_F(StreamPlayerTest, AnEntryThatNeverSoundsOrEndsAtOnceGivesWayToTheNext) {
  ASSERT_EQ(player.play("http://radio.test/list.pls", "s1"), kOk);
  loads[0].second(fetched("[playlist]\nFile1=http://a.test/\nFile2=http://b.test/\nFile3=http://c.test/\n",
                          "http://radio.test/list.pls"));
  // The limit of 30 s that fails a plain start moves a playlist on to its next entry instead.
  // Exactly 30 s is enough to reach it.
  advance(30);  // a.test says nothing at all
  EXPECT_EQ(plays(backend.calls).back(), "http://b.test/");
  backend.signal(K::Ended);  // b.test closes before any audio
  backend.signal(K::Finished);
  EXPECT_EQ(plays(backend.calls).back(), "http://c.test/");
  // 50 s have passed since play(), but the limit is counted anew for each entry, so this one is
  // still waiting and nothing has failed.
  advance(20);  // c.test has its own 30 s
  EXPECT_EQ(event_types(), std::vector<std::string>{"connecting"});
  backend.signal(K::Playing);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding"}));
}

TEST_F(StreamPlayerTest, WhenEveryEntryFailsTheStartFailsWithTheLastOnesReason) {
  ASSERT_EQ(player.play("http://radio.test/list.xspf", "s1"), kOk);
  loads[0].second(
      fetched("<playlist><trackList><track><location>http://a.test/</location></track>"
              "<track><location>http://b.test/</location></track></trackList></playlist>",
              "http://radio.test/list.xspf"));
  backend.fail(F::Http, 404);
  // No entry is left, so this failure becomes that of the start. The 404 of the first entry is
  // forgotten altogether: neither its status nor its "may pass" shows in the event.
  backend.fail(F::Tls, 0, "certificate not trusted");
  const auto events = stream_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["type"], "failed");
  EXPECT_EQ(events[1]["reason"], "tls");
  EXPECT_EQ(events[1]["transient"], false);
  EXPECT_FALSE(events[1].contains("status"));
  // Looks for the backend's words inside the message, so the player is free to put words of its
  // own around them.
  EXPECT_NE(events[1]["message"].get<std::string>().find("certificate not trusted"), std::string::npos);
  EXPECT_EQ(plays(backend.calls).size(), 2u) << "each entry is tried once";
  EXPECT_TRUE(player.wanted());
  EXPECT_FALSE(player.active());
}

TEST_F(StreamPlayerTest, APlaylistThatCannotBeReadOrNamesNoStreamFailsAtOnce) {
  // Answers for a fetch that failed. Their failure, status and message go into the "failed" event
  // in the same way as those of a backend signal.
  PlaylistDocument not_found;
  not_found.failure = F::Http;
  not_found.status = 404;
  not_found.message = "HTTP 404 Not Found";
  PlaylistDocument too_large;
  too_large.failure = F::NotAudio;
  too_large.message = "response too large";
  struct Case {
    const char* name;
    PlaylistDocument answer;
    const char* reason;
    bool transient;
    int status;
    const char* words;
  };
  // A list whose entries all have other schemes is "unsupported" and will not pass. A list that
  // names nothing is "not-audio" and may pass, as it can be filled later.
  const Case table[] = {
      {"only other schemes", fetched("udp://239.0.0.1:1234\nfile:///etc/passwd\n"), "unsupported", false, 0,
       "the playlist has no http or https entry"},
      {"empty", fetched(""), "not-audio", true, 0, "the playlist names no stream"},
      {"comments only", fetched("#EXTM3U\n#EXTINF:-1,Nothing\n"), "not-audio", true, 0, "names no stream"},
      {"not found", not_found, "http", true, 404, "404"},
      {"too large", too_large, "not-audio", true, 0, "too large"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    shell.emitted.clear();
    backend.calls.clear();
    loads.clear();
    ASSERT_EQ(player.play("http://radio.test/list.m3u", "s1"), kOk);
    ASSERT_EQ(loads.size(), 1u);
    loads[0].second(c.answer);
    const auto events = stream_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["type"], "failed");
    EXPECT_EQ(events[1]["reason"], c.reason);
    EXPECT_EQ(events[1]["transient"], c.transient);
    // A missing status reads as 0, so one check covers the events with a status and those without.
    EXPECT_EQ(events[1].value("status", 0), c.status);
    EXPECT_NE(events[1]["message"].get<std::string>().find(c.words), std::string::npos) << events[1]["message"];
    EXPECT_TRUE(plays(backend.calls).empty());
  }
}

TEST_F(StreamPlayerTest, AnAddressThatAnswersWithAPlaylistIsReadAsOne) {
  ASSERT_EQ(player.play("http://radio.test/listen", "s1"), kOk);
  // The address does not look like a playlist, so it goes straight to the backend, and only the
  // backend's signal shows what it is.
  EXPECT_TRUE(loads.empty());
  StreamSignal playlist;
  // Built by hand because the fake's signal() sets no message, and here the message carries the
  // content type.
  playlist.kind = K::Playlist;
  playlist.message = "audio/x-scpls";
  backend.signal_handler(playlist);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].first, "http://radio.test/listen");
  loads[0].second(
      fetched("[playlist]\nNumberOfEntries=1\nFile1=/live.mp3\n", "http://radio.test/listen", "audio/x-scpls"));
  EXPECT_EQ(plays(backend.calls).back(), "http://radio.test/live.mp3");
  // An entry that is a playlist again is no stream: with none after it, the start fails.
  backend.signal_handler(playlist);
  // The loader is not asked again. Playlists are followed one level deep, so two that name each
  // other cannot keep a start going round.
  EXPECT_EQ(loads.size(), 1u);
  const auto events = stream_events();
  EXPECT_EQ(events.back()["type"], "failed");
  EXPECT_EQ(events.back()["reason"], "not-audio");
}

TEST_F(StreamPlayerTest, HlsBehindAPlaylistsNameIsOneStream) {
  ASSERT_EQ(player.play("http://radio.test/live.m3u", "s1"), kOk);
  // The #EXT-X tag marks the text as HLS, whose segments are no entries to try one by one. The
  // backend gets the playlist itself, at the address it was read from, cdn.test, and not at the
  // one the page gave.
  loads[0].second(fetched("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg1.ts\n#EXTINF:2,\nseg2.ts\n",
                          "http://cdn.test/live.m3u"));
  EXPECT_EQ(plays(backend.calls), std::vector<std::string>{"http://cdn.test/live.m3u"});
  // An .m3u8 address is not fetched by the host at all.
  ASSERT_EQ(player.play("http://radio.test/live.M3U8", "s2"), kOk);
  EXPECT_EQ(loads.size(), 1u);
  EXPECT_EQ(plays(backend.calls).back(), "http://radio.test/live.M3U8");
}

TEST_F(StreamPlayerTest, AnEntryThatSoundedAndThenFailsEndsTheStart) {
  ASSERT_EQ(player.play("http://radio.test/list.m3u", "s1"), kOk);
  loads[0].second(fetched("http://a.test/\nhttp://b.test/\n"));
  backend.signal(K::Playing);
  backend.fail(F::Network);
  EXPECT_EQ(plays(backend.calls).size(), 1u) << "the page brings a stream that played back itself";
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding", "failed"}));
}

TEST_F(StreamPlayerTest, ALateAnswerForAnEarlierStartOrAfterAStopDoesNothing) {
  ASSERT_EQ(player.play("http://radio.test/one.m3u", "s1"), kOk);
  ASSERT_EQ(player.play("http://radio.test/two.m3u", "s2"), kOk);
  // The answer for s1 comes while s2 still waits for its own. It must neither play its entry nor
  // be taken as the answer for s2.
  loads[0].second(fetched("http://one.test/"));
  EXPECT_TRUE(plays(backend.calls).empty());
  player.stop();
  loads[1].second(fetched("http://two.test/"));
  EXPECT_TRUE(plays(backend.calls).empty());
  EXPECT_EQ(player.status_json(), "null");
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "connecting"}));
}

TEST_F(StreamPlayerTest, WithoutALoaderAPlaylistIsUnsupported) {
  FakeShell bare_shell;
  FakeBackend bare_backend;
  StreamPlayer bare{bare_shell, bare_backend};
  // play() accepts the start, since the address itself is good. The failure is told as an event
  // before play() returns, so the test needs no timer to see it.
  ASSERT_EQ(bare.play("http://radio.test/list.pls", "s1"), kOk);
  ASSERT_FALSE(bare_shell.emitted.empty());
  const auto last = json::parse(bare_shell.emitted.back().second.value());
  EXPECT_EQ(last["type"], "failed");
  EXPECT_EQ(last["reason"], "unsupported");
}

// The stream's own titles, told when their sound is heard.
class StreamTitlesTest : public StreamPlayerTest {
 protected:
  // The loop takes a copy of each event, so a match can be moved into the result.
  std::vector<json> titles() {
    std::vector<json> told;
    for (auto e : stream_events())
      if (e["type"] == "title") told.push_back(std::move(e));
    return told;
  }
  // Starts a stream and brings it to its first sound. A failed ASSERT leaves only this helper, not
  // the test that called it.
  void sounding(std::string start = "s1") {
    ASSERT_EQ(player.play("http://radio.test/live.mp3", std::move(start)), kOk);
    backend.signal(K::Playing);
  }
};

TEST_F(StreamTitlesTest, ATitleAnnouncedAheadIsToldWhenThePositionReachesIt) {
  sounding();
  // Moves only the position, not the clock, so no check runs between this and the title.
  backend.position = 3;
  backend.title(7.5, "Artist A - Song One");
  EXPECT_TRUE(titles().empty()) << "told when it arrived, 4.5 s ahead of its sound";
  advance(4, /*audio=*/true);  // heard up to 7.0
  EXPECT_TRUE(titles().empty());
  // The position reaches 7.75, 0.25 s past the title, which is time enough for one of the player's
  // checks to find it.
  advance(0.75, /*audio=*/true);  // past 7.5, within one check
  ASSERT_EQ(titles().size(), 1u);
  EXPECT_EQ(titles()[0], json({{"start", "s1"}, {"type", "title"}, {"title", "Artist A - Song One"}}));
}

TEST_F(StreamTitlesTest, TheFirstTitleIsToldWithTheFirstSoundAndArtistsApart) {
  ASSERT_EQ(player.play("http://radio.test/live.ogg", "s1"), kOk);
  // Its place, 0, equals the position already, yet it has to wait: without a first sound nothing
  // counts as heard. The page then gets "sounding" before the title.
  backend.title(0, "Song One", "Artist A");
  EXPECT_TRUE(titles().empty()) << "nothing is heard before the first sound";
  backend.signal(K::Playing);
  ASSERT_EQ(titles().size(), 1u);
  EXPECT_EQ(titles()[0], json({{"start", "s1"}, {"type", "title"}, {"title", "Song One"}, {"artist", "Artist A"}}));
  EXPECT_EQ(event_types(), (std::vector<std::string>{"connecting", "sounding", "title"}));
}

TEST_F(StreamTitlesTest, RepeatsSayNothingAndOnlyTheLatestReachedIsTold) {
  sounding();
  backend.title(0, "A - One");
  backend.title(0, "A - One");  // the parser passing the same tags on again
  backend.title(2, "B - Two");
  // The same words at another place are still a repeat. What is compared is the title, not where
  // it begins.
  backend.title(2.1, "B - Two");
  backend.title(4.05, "C - Three");
  backend.title(4.2, "D - Four");
  advance(1, true);
  advance(4, true);  // both of C and D reached by one check
  advance(1, true);
  std::vector<std::string> told;
  for (const auto& e : titles()) told.push_back(e["title"]);
  EXPECT_EQ(told, (std::vector<std::string>{"A - One", "B - Two", "D - Four"}));
  // Compared with the last title told, after its own check has long passed, so the player has to
  // remember what it told and not just what is pending.
  backend.title(6, "D - Four");
  advance(1, true);
  EXPECT_EQ(titles().size(), 3u);
}

TEST_F(StreamTitlesTest, ANewStartAStopOrAFailureDropsWhatIsPending) {
  struct Case {
    const char* name;
    // Before it runs, "A - One" has been told and "B - Two" waits at 2 s.
    std::function<void()> end;  // ends the first start, with a title pending
    bool restarts;              // a second start plays after it
  };
  const Case table[] = {
      {"a new start", [] {}, true},
      {"a stop", [&] { player.stop(); }, false},
      {"a failure", [&] { backend.fail(F::Network); }, true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    shell.emitted.clear();
    sounding("first");
    backend.title(0, "A - One");
    backend.title(2, "B - Two");
    ASSERT_EQ(titles().size(), 1u);
    c.end();
    if (c.restarts) {
      sounding("second");
      // The same words on the new start are told again: it forgot the title.
      backend.title(0, "A - One");
    }
    // Passes the place where "B - Two" would begin, on the new start as well, whose position began
    // again at 0. If the old title were still pending, it would be told here.
    advance(3, true);
    const auto told = titles();
    if (c.restarts) {
      ASSERT_EQ(told.size(), 2u);
      EXPECT_EQ(told[1], json({{"start", "second"}, {"type", "title"}, {"title", "A - One"}}));
    } else {
      EXPECT_EQ(told.size(), 1u);
    }
    player.stop();
  }
}

TEST_F(StreamTitlesTest, TheStatusNamesTheTitleHeardForANewDocument) {
  sounding();
  EXPECT_FALSE(status().contains("title"));
  backend.title(0, "One", "Artist A");
  backend.title(5, "Two");
  // The title at 5 s is known already, but the status names only what is heard now, so a page that
  // loads in the meantime does not run ahead of the sound.
  EXPECT_EQ(status()["title"], "One");
  EXPECT_EQ(status()["artist"], "Artist A");
  advance(5.5, true);
  EXPECT_EQ(status()["title"], "Two");
  // The second title came without an artist. The first one's must go with it, or the status would
  // pair "Two" with "Artist A".
  EXPECT_FALSE(status().contains("artist"));
  backend.fail(F::Network);
  EXPECT_FALSE(status().contains("title")) << "the connection that carried it is gone";
}

TEST_F(StreamTitlesTest, TheTitlesOfAnEndedStreamPlayOutWithIt) {
  sounding();
  backend.title(3, "B - Two");
  backend.signal(K::Ended);
  // The title's place is reached only after the server's end. The checks that tell titles
  // therefore have to go on while the held audio plays out.
  advance(4, true);
  ASSERT_EQ(titles().size(), 1u);
  EXPECT_EQ(titles()[0]["title"], "B - Two");
}

TEST(StreamCommandsTest, OnlyTheMainWindowDrivesTheStream) {
  FakeShell shell;
  FakeBackend backend;
  StreamPlayer player{shell, backend};
  // Filled by position, so the order must be that of the struct's fields. The last four functions
  // are the stream commands and go straight to the player.
  CommandServices services{
      [](std::string_view) { return std::optional<std::string>(); },
      [](const std::string&, const std::string&) {},
      [](std::string_view) {},
      [](const std::string&, const Reply& reply) { reply(Answer::of(nullptr)); },
      "linux",
      [&](const std::string& url, std::string start) { return player.play(url, std::move(start)); },
      [&] { player.stop(); },
      [&](std::string_view level) { return player.set_volume(level); },
      [&](std::string_view level, std::string_view seconds) { return player.fade(level, seconds); }};
  CommandDispatcher commands{shell, services};
  PageApi api{shell, commands, PageServices{}};
  auto send = [&](const std::string& label, const json& message) {
    // Shows up in a check if the handler was not called before send() returned, so a command that
    // is never answered does not pass for a good one.
    PageAnswer answer{"unanswered", std::nullopt};
    api.handle(label, message, [&](PageAnswer a) { answer = std::move(a); });
    return answer;
  };
  const json play = {
      {"kind", "invoke"}, {"cmd", "stream_play"}, {"args", {{"url", "http://radio.test/x"}, {"start", "s1"}}}};
  EXPECT_TRUE(send("mini", play).error.has_value());
  // The refusal comes before the player is reached: the backend was not asked for anything.
  EXPECT_TRUE(backend.calls.empty());
  EXPECT_FALSE(send("main", play).error.has_value());
  // Needed for the fade below. Before the first sound the player would hold the level instead of
  // passing on the ramp.
  backend.signal(K::Playing);
  EXPECT_EQ(send("main", {{"kind", "invoke"}, {"cmd", "stream_volume"}, {"args", {{"level", "0.3"}}}}).json, "null");
  EXPECT_DOUBLE_EQ(backend.level, 0.3);
  EXPECT_TRUE(send("main", {{"kind", "invoke"}, {"cmd", "stream_volume"}, {"args", {{"level", 0.3}}}}).error)
      << "a level is a text, as every argument";
  const json fade = {{"kind", "invoke"}, {"cmd", "stream_fade"}, {"args", {{"level", "0"}, {"seconds", "29"}}}};
  EXPECT_TRUE(send("mini", fade).error.has_value());
  EXPECT_EQ(send("main", fade).json, "null");
  EXPECT_FALSE(send("main", {{"kind", "invoke"}, {"cmd", "stream_stop"}}).error.has_value());
  // One play, one fade and one stop: those of the "mini" window left no trace.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"play http://radio.test/x", "fade 0.000000 29.000000", "stop"}));

  // stream_status answers the player's JSON text; a start the player refuses is refused to the page.
  CommandServices with_status = services;
  // Set on a copy, so `services` stays without a status command.
  with_status.stream_status = [&] { return player.status_json(); };
  CommandDispatcher status_commands{shell, with_status};
  Answer status_answer;
  status_commands.dispatch("stream_status", json::object(), [&](Answer a) { status_answer = std::move(a); });
  EXPECT_EQ(status_answer.value, "null") << "stopped";
  status_commands.dispatch("stream_play", {{"url", "file:///etc/passwd"}, {"start", "s2"}},
                           [&](Answer a) { status_answer = std::move(a); });
  EXPECT_TRUE(status_answer.error.has_value());
  status_commands.dispatch("stream_play", {{"url", "https://radio.test/y"}, {"start", "s3"}},
                           [&](Answer a) { status_answer = std::move(a); });
  status_commands.dispatch("stream_status", json::object(), [&](Answer a) { status_answer = std::move(a); });
  // The answer is a JSON string whose content is itself JSON text, so it is taken out as a string
  // first and then parsed. The refused file address left nothing behind: the status names s3
  // alone.
  EXPECT_EQ(json::parse(status_answer.value.get<std::string>()),
            (json{{"start", "s3"}, {"url", "https://radio.test/y"}, {"state", "connecting"}, {"wanted", true}}));
  player.stop();

  // A host without a player answers so, and the page keeps its own.
  CommandDispatcher bare{shell, CommandServices{services.store_get, services.store_set, services.store_remove,
                                                services.fetch_json, "linux"}};
  Answer answer;
  // The stream functions were left out when `bare` was built. The command must then answer with an
  // error, not call an empty function, which would throw.
  bare.dispatch("stream_play", {{"url", "http://radio.test/x"}, {"start", "s1"}},
                [&](Answer a) { answer = std::move(a); });
  EXPECT_TRUE(answer.error.has_value());
}

}  // namespace
}  // namespace sunavella
