/*
 * Drives a StreamPlayer between two fakes, so no sound is played and no real window is needed.
 * Calls go in through play, stop, set_volume and fade and are read back from the fake backend,
 * while signals and sample frames are pushed up from the backend and read back as JSON events the
 * shell recorded. The fixture builds a fresh trio for each test, so recorded calls and events
 * start empty. The last test puts the page API and the command dispatcher in front of the player
 * to check which window may drive it.
 */
#include "player/stream_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "page/commands.h"
#include "fake_shell.h"
#include "page/page_api.h"

namespace sunavella {
namespace {

using nlohmann::json;
using testing::FakeShell;

// A backend that records what it is asked and lets the test signal.
class FakeBackend : public StreamBackend {
 public:
  // Holds play, stop and fade in call order. Volume changes are not listed here; they show up only
  // in level.
  std::vector<std::string> calls;
  std::optional<std::string> refuse;  // play fails with this
  // Starts outside the 0 to 1 range, so a volume that was never set can't pass for a real one.
  double level = -1;
  SignalHandler signal_handler;
  FrameHandler frame_handler;
  std::size_t frame_count = 0;

  bool available() const override { return true; }
  Status play(const std::string& url) override {
    // Recorded before the refusal is looked at, so a refused play still counts as a call.
    calls.push_back("play " + url);
    if (refuse) return *refuse;
    return kOk;
  }
  void stop() override { calls.push_back("stop"); }
  void set_volume(double l) override { level = l; }
  void fade(double l, double seconds) override {
    calls.push_back("fade " + std::to_string(l) + " " + std::to_string(seconds));
  }
  void set_signal_handler(SignalHandler h) override { signal_handler = std::move(h); }
  void set_frame_handler(std::size_t count, FrameHandler h) override {
    // Has to come before the move below, which may leave h empty. Clearing the handler resets the
    // count to 0.
    frame_count = h ? count : 0;
    frame_handler = std::move(h);
  }
  // Runs the handler synchronously, so its effects can be checked on the next line. A handler must
  // be installed, since calling an empty std::function throws.
  void signal(StreamSignal::Kind kind, double position = 0, int code = 0, std::string message = {}) {
    StreamSignal s;
    s.kind = kind;
    s.position = position;
    s.code = code;
    s.message = std::move(message);
    signal_handler(s);
  }
};

class StreamPlayerTest : public ::testing::Test {
 protected:
  FakeShell shell;
  FakeBackend backend;
  // Declared after the shell and backend it is built from: members are constructed in this order
  // and destroyed in reverse, so both outlive the player.
  StreamPlayer player{shell, backend};

  // Parses the whole record on each call and leaves out spectrum events, which go out under
  // another name. A stream event without a payload throws here and fails the test.
  std::vector<json> stream_events() {
    std::vector<json> events;
    for (const auto& [name, payload] : shell.emitted)
      if (name == kStreamEvent) events.push_back(json::parse(payload.value()));
    return events;
  }
  // Changing the list of heard events is not enough by itself; listening_changed makes the player
  // look at it again.
  void listen(bool on) {
    shell.heard.clear();
    if (on) shell.heard.push_back(kStreamSpectrumEvent);
    player.listening_changed();
  }
};

TEST_F(StreamPlayerTest, ReportsWhatHappensToTheStreamWithItsAddress) {
  ASSERT_EQ(player.play("http://radio.test/live?ts=1"), kOk);
  // The types on the right are the event names of an HTML media element.
  const std::pair<StreamSignal::Kind, const char*> table[] = {
      {StreamSignal::Kind::Buffering, "waiting"}, {StreamSignal::Kind::Ready, "canplay"},
      {StreamSignal::Kind::Playing, "playing"},   {StreamSignal::Kind::Progress, "progress"},
      {StreamSignal::Kind::Ended, "ended"},
  };
  for (const auto& [kind, type] : table) backend.signal(kind, 2.5);
  const auto events = stream_events();
  ASSERT_EQ(events.size(), std::size(table));
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["type"], table[i].second);
    EXPECT_EQ(events[i]["src"], "http://radio.test/live?ts=1");
    EXPECT_EQ(events[i]["position"], 2.5);
    // The code field belongs to errors, so it must be absent here, not merely 0.
    EXPECT_FALSE(events[i].contains("code"));
  }
}

TEST_F(StreamPlayerTest, AnErrorCarriesItsCodeAndMessageEvenWhenNotValidText) {
  ASSERT_EQ(player.play("http://radio.test/live"), kOk);
  // The byte 0xff can't occur in UTF-8, and the JSON library by default throws when it serialises
  // such text. The player has to replace it with U+FFFD, the bytes EF BF BD expected below.
  backend.signal(StreamSignal::Kind::Error, 0, 4, "Could not determine type of stream \xff");
  const auto events = stream_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "error");
  EXPECT_EQ(events[0]["code"], 4);
  EXPECT_EQ(events[0]["message"], "Could not determine type of stream \xEF\xBF\xBD");
}

TEST_F(StreamPlayerTest, NothingOfAStoppedOrRefusedStreamReachesThePage) {
  ASSERT_EQ(player.play("http://radio.test/a"), kOk);
  player.stop();
  // The fake's stop leaves the signal handler in place, so this late report does arrive and must
  // be dropped above the backend.
  backend.signal(StreamSignal::Kind::Playing);
  EXPECT_TRUE(stream_events().empty());
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"play http://radio.test/a", "stop"}));

  backend.refuse = "GStreamer's playbin is not installed";
  // The backend's own error text comes back to the caller unchanged.
  EXPECT_EQ(player.play("http://radio.test/b"), backend.refuse);
  backend.signal(StreamSignal::Kind::Playing);
  EXPECT_TRUE(stream_events().empty());
  EXPECT_FALSE(player.active());
  EXPECT_NE(player.play(""), kOk);  // no address: the backend is not asked
  // The three are play a, stop and the refused play b; the empty address added none.
  EXPECT_EQ(backend.calls.size(), 3u);
}

TEST_F(StreamPlayerTest, SoundingFromTheReportThatItPlaysUntilItWaitsFailsEndsOrStops) {
  std::vector<bool> told;
  player.on_sound_changed([&](bool sounding) { told.push_back(sounding); });
  using K = StreamSignal::Kind;
  struct Step {
    const char* what;
    // Returns void because ASSERT_EQ needs that. A failed assertion leaves just this step, and the
    // loop goes on.
    std::function<void()> act;
    bool sounding;
  };
  for (const Step& step : std::vector<Step>{
           {"started", [&] { ASSERT_EQ(player.play("http://radio.test/a"), kOk); }, false},
           {"data enough", [&] { backend.signal(K::Ready); }, false},
           {"plays", [&] { backend.signal(K::Playing); }, true},
           {"moves on", [&] { backend.signal(K::Progress, 1); }, true},
           {"waits for data", [&] { backend.signal(K::Buffering); }, false},
           {"plays again", [&] { backend.signal(K::Playing); }, true},
           {"fails", [&] { backend.signal(K::Error, 0, 2, "cut"); }, false},
           {"plays after a retry", [&] { backend.signal(K::Playing); }, true},
           {"a new start", [&] { ASSERT_EQ(player.play("http://radio.test/b"), kOk); }, false},
           {"plays", [&] { backend.signal(K::Playing); }, true},
           {"ends", [&] { backend.signal(K::Ended); }, false},
           {"plays", [&] { backend.signal(K::Playing); }, true},
           {"stopped", [&] { player.stop(); }, false},
           {"a stopped stream's late report", [&] { backend.signal(K::Playing); }, false},
       }) {
    step.act();
    EXPECT_EQ(player.sounding(), step.sounding) << step.what;
  }
  // Told each change, once.
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true, false, true, false, true, false}));
}

TEST_F(StreamPlayerTest, VolumeTakesANumberFromZeroToOne) {
  // Finite numbers outside the range are clamped, not refused: 1.5 becomes 1 and -0.2 becomes 0.
  const std::pair<const char*, double> accepted[] = {{"0.5", 0.5}, {"1.5", 1.0}, {"-0.2", 0.0}, {"0", 0.0}, {"1", 1.0}};
  for (const auto& [text, level] : accepted) {
    EXPECT_EQ(player.set_volume(text), kOk) << text;
    EXPECT_DOUBLE_EQ(backend.level, level) << text;
  }
  // A marker none of the texts below could produce, so any write by a refused call would show. The
  // whole text must be a number: a leading space or trailing letter is enough to refuse it, and
  // infinities are refused instead of clamped.
  backend.level = 0.25;
  for (const char* text : {"", "abc", "0.5x", " 0.5", "nan", "inf", "-inf", "1e999"}) {
    EXPECT_NE(player.set_volume(text), kOk) << text;
    EXPECT_EQ(backend.level, 0.25) << text;
  }
}

// The sleep timer's fade: a level from 0 to 1 and a duration; the volume stays.
TEST_F(StreamPlayerTest, FadeTakesALevelAndADuration) {
  backend.level = 0.6;
  const std::pair<const char*, const char*> accepted[] = {{"0", "29"}, {"1", "0"}, {"0.5", "0.25"}};
  for (const auto& [level, seconds] : accepted) EXPECT_EQ(player.fade(level, seconds), kOk) << level << " " << seconds;
  // Unlike the volume, a fade level out of range is refused: 1.5 is an error here. A duration of 0
  // is accepted above, but a negative, overflowing or very long one is not.
  const std::pair<const char*, const char*> refused[] = {
      {"1.5", "1"}, {"-0.1", "1"}, {"", "1"}, {"nan", "1"}, {"0", "-1"}, {"0", "1e999"}, {"0", "86401"}, {"0", " 1"},
  };
  for (const auto& [level, seconds] : refused) EXPECT_NE(player.fade(level, seconds), kOk) << level << " " << seconds;
  // std::to_string prints six decimals, hence "29.000000". The list also proves that no refused
  // fade got through to the backend.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"fade 0.000000 29.000000", "fade 1.000000 0.000000",
                                                      "fade 0.500000 0.250000"}));
  EXPECT_DOUBLE_EQ(backend.level, 0.6);
}

TEST_F(StreamPlayerTest, TheSpectrumIsComputedOnlyWhilePlayingAndSomePageListens) {
  EXPECT_FALSE(backend.frame_handler);
  listen(true);
  EXPECT_FALSE(backend.frame_handler) << "nothing plays";
  ASSERT_EQ(player.play("http://radio.test/live"), kOk);
  ASSERT_TRUE(backend.frame_handler);
  EXPECT_EQ(backend.frame_count, SpectrumAnalyser::kFftSize);

  // A quiet tone in the middle of bin 20 of 128 peaks there (a loud one
  // fills its neighbours to the top too).
  std::vector<float> heard(SpectrumAnalyser::kFftSize);
  // Exactly 20 whole cycles fit in the frame, which puts the tone at the centre of bin 20. The
  // product is already a double when it is divided, so no integer division occurs.
  for (std::size_t i = 0; i < heard.size(); ++i)
    heard[i] = 0.01f * static_cast<float>(std::sin(2 * std::numbers::pi * 20 * i / heard.size()));
  // Repeated because the analyser smooths over time; the level needs several frames to build up.
  for (int frame = 0; frame < 30; ++frame) backend.frame_handler(heard);
  ASSERT_FALSE(shell.emitted.empty());
  const auto& [name, payload] = shell.emitted.back();
  EXPECT_EQ(name, kStreamSpectrumEvent);
  // Checked on the raw text, since parsing would accept spaces as well.
  ASSERT_EQ(payload->find(' '), std::string::npos) << "written without spaces";
  const auto bins = json::parse(*payload).get<std::vector<int>>();
  ASSERT_EQ(bins.size(), SpectrumAnalyser::kBins);
  // max_element returns the first of equal maxima, so a lower neighbour at the same height would
  // give 19 or less.
  EXPECT_EQ(std::max_element(bins.begin(), bins.end()) - bins.begin(), 20);
  EXPECT_GT(bins[20], 128);
  EXPECT_EQ(bins[60], 0);

  listen(false);
  EXPECT_FALSE(backend.frame_handler) << "every page hidden or covered";
  listen(true);
  EXPECT_TRUE(backend.frame_handler);
  player.stop();
  EXPECT_FALSE(backend.frame_handler);
}

TEST_F(StreamPlayerTest, AStartForgetsThePreviousStreamsSpectrum) {
  listen(true);
  ASSERT_EQ(player.play("http://radio.test/a"), kOk);
  const std::vector<float> loud(SpectrumAnalyser::kFftSize, 0.9f);
  // Fills the smoothing with a strong signal, so that anything carried over to the next stream
  // would be visible.
  for (int frame = 0; frame < 10; ++frame) backend.frame_handler(loud);
  ASSERT_EQ(player.play("http://radio.test/b"), kOk);
  // A single silent frame: with more of them, old levels could fade out and hide a missing reset.
  backend.frame_handler(std::vector<float>(SpectrumAnalyser::kFftSize, 0.0f));
  const auto bins = json::parse(*shell.emitted.back().second).get<std::vector<int>>();
  EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0) << "silence after a new start shows nothing";
}

TEST_F(StreamPlayerTest, AtHalfRateEveryOtherFrameIsSentAndEveryFrameStillCounts) {
  listen(true);
  ASSERT_EQ(player.play("http://radio.test/live"), kOk);
  std::vector<float> tone(SpectrumAnalyser::kFftSize);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.01f * static_cast<float>(std::sin(2 * std::numbers::pi * 20 * i / tone.size()));
  const std::vector<float> silence(SpectrumAnalyser::kFftSize, 0.0f);
  // Collects everything sent since the test began, so later counts are totals.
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
  // Set before play, which finds the listener itself; no listening_changed call is needed.
  full_shell.heard.push_back(kStreamSpectrumEvent);
  ASSERT_EQ(full.play("http://radio.test/live"), kOk);

  player.set_half_rate(true);
  // The order makes skipped frames matter. Frame 2 is sent after the skipped tone in frame 1, and
  // frame 4 is silence after the skipped tone in frame 3, so both differ if the smoothing missed
  // those.
  const std::vector<const std::vector<float>*> sound = {&silence, &tone, &tone, &tone, &silence, &tone};
  for (const auto* frame : sound) {
    backend.frame_handler(*frame);
    full_backend.frame_handler(*frame);
  }
  const auto half = spectra();
  ASSERT_EQ(half.size(), 3u);
  // What is sent is what the full-rate player sent for the same frames: the
  // skipped frames were analysed all the same (the smoothing saw them).
  std::vector<std::string> full_sent;
  // Needs no filter by name: no signal is raised on this backend, so spectra are all it emits.
  for (const auto& [name, payload] : full_shell.emitted) full_sent.push_back(*payload);
  ASSERT_EQ(full_sent.size(), sound.size());
  EXPECT_EQ(half, (std::vector<std::string>{full_sent[0], full_sent[2], full_sent[4]}));

  player.set_half_rate(false);
  for (int frame = 0; frame < 4; ++frame) backend.frame_handler(tone);
  // Three sent at half rate plus all four of these.
  EXPECT_EQ(spectra().size(), 7u) << "every frame again once the power saver ends";
}

// The commands reach the player only from the main window's page.
TEST(StreamCommandsTest, OnlyTheMainWindowDrivesTheStream) {
  FakeShell shell;
  FakeBackend backend;
  StreamPlayer player{shell, backend};
  CommandServices services{[](std::string_view) { return std::optional<std::string>(); },
                           [](std::string, std::string) {},
                           [](std::string_view) {},
                           [](std::string, Reply reply) { reply(Answer::of(nullptr)); },
                           "linux",
                           [&](std::string url) { return player.play(std::move(url)); },
                           [&] { player.stop(); },
                           [&](std::string_view level) { return player.set_volume(level); },
                           [&](std::string_view level, std::string_view seconds) { return player.fade(level, seconds); }};
  CommandDispatcher commands{shell, services};
  PageApi api{shell, commands, PageServices{}};
  auto send = [&](const std::string& label, const json& message) {
    // If no reply comes, "unanswered" stays and fails the comparisons with "null". The callback
    // writes to this local, so the reply must arrive before handle returns.
    PageAnswer answer{"unanswered", std::nullopt};
    api.handle(label, message, [&](PageAnswer a) { answer = std::move(a); });
    return answer;
  };
  const json play = {{"kind", "invoke"}, {"cmd", "stream_play"}, {"args", {{"url", "http://radio.test/x"}}}};
  EXPECT_TRUE(send("mini", play).error.has_value());
  // The refusal comes before the player is touched, not after a start.
  EXPECT_TRUE(backend.calls.empty());
  EXPECT_FALSE(send("main", play).error.has_value());
  // A command with no result answers with JSON null.
  EXPECT_EQ(send("main", {{"kind", "invoke"}, {"cmd", "stream_volume"}, {"args", {{"level", "0.3"}}}}).json, "null");
  EXPECT_DOUBLE_EQ(backend.level, 0.3);
  EXPECT_TRUE(send("main", {{"kind", "invoke"}, {"cmd", "stream_volume"}, {"args", {{"level", 0.3}}}}).error)
      << "a level is a text, as every argument";
  const json fade = {{"kind", "invoke"}, {"cmd", "stream_fade"}, {"args", {{"level", "0"}, {"seconds", "29"}}}};
  EXPECT_TRUE(send("mini", fade).error.has_value());
  EXPECT_EQ(send("main", fade).json, "null");
  EXPECT_FALSE(send("main", {{"kind", "invoke"}, {"cmd", "stream_stop"}}).error.has_value());
  // One fade only, so the mini player's attempt left no trace. The volume change is missing
  // because the fake keeps it in level.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"play http://radio.test/x", "fade 0.000000 29.000000", "stop"}));

  // A host without a player answers so, and the page keeps its own.
  CommandDispatcher bare{shell, CommandServices{services.store_get, services.store_set, services.store_remove,
                                                services.fetch_json, "linux"}};
  Answer answer;
  // The stream callbacks were left out of these services and are empty; the dispatcher must answer
  // with an error instead of calling one.
  bare.dispatch("stream_play", {{"url", "http://radio.test/x"}}, [&](Answer a) { answer = std::move(a); });
  EXPECT_TRUE(answer.error.has_value());
}

}  // namespace
}  // namespace sunavella
