/*
 * Carries the page's commands to the backend and the backend's signals and frames back to the
 * pages as events. A non-empty src_ marks a current stream: without it signals are dropped and no
 * frames are asked for. Changes of src_ are therefore followed by update_frames(), which keeps the
 * backend's frame handler in step.
 */
#include "player/stream_player.h"

#include <optional>

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace sunavella {

namespace {

const char* type_of(StreamSignal::Kind kind) {
  switch (kind) {
    case StreamSignal::Kind::Playing: return "playing";
    case StreamSignal::Kind::Buffering: return "waiting";
    case StreamSignal::Kind::Ready: return "canplay";
    case StreamSignal::Kind::Progress: return "progress";
    case StreamSignal::Kind::Error: return "error";
    case StreamSignal::Kind::Ended: return "ended";
  }
  return "error";
}

}  // namespace

std::string host_player_script() {
  return "Object.defineProperty(window, '__SUNAVELLA_PLAYER__', "
         "{ value: Object.freeze({ host: true }) });";
}

StreamPlayer::StreamPlayer(Shell& shell, StreamBackend& backend) : shell_(shell), backend_(backend) {
  spectrum_text_.reserve(SpectrumAnalyser::kBins * 4 + 2);
  backend_.set_signal_handler([this](const StreamSignal& s) { signalled(s); });
}

// Both handlers capture this, and the backend is only referenced here, so they are taken out
// before the members they use are destroyed.
StreamPlayer::~StreamPlayer() {
  backend_.set_frame_handler(0, {});
  backend_.set_signal_handler({});
}

// An empty address is refused before anything changes, so a running stream goes on. Otherwise src_
// stays empty during backend_.play(), so a signal raised inside that call is dropped, and it is
// set only on success: after a failure active() is false and the frames are off.
Status StreamPlayer::play(std::string url) {
  if (url.empty()) return std::string("no stream address");
  src_.clear();
  set_sounding(false);
  if (Status err = backend_.play(url)) {
    update_frames();
    return err;
  }
  src_ = std::move(url);
  analyser_.reset();
  bins_.fill(0);
  update_frames();
  return kOk;
}

void StreamPlayer::stop() {
  backend_.stop();
  src_.clear();
  set_sounding(false);
  update_frames();
}

// Repeated reports of the same state stop here. The new state is stored before the callback runs,
// so sounding() already agrees with it there.
void StreamPlayer::set_sounding(bool sounding) {
  if (sounding == sounding_) return;
  sounding_ = sounding;
  if (sound_changed_) sound_changed_(sounding);
}

// The whole text must be one number: "", " 0.5" and "0.5x" are refused. from_chars also reads
// "inf" and "nan", hence the isfinite test. A finite number out of range is clamped, so "1.5" sets
// 1, whereas fade() refuses it.
Status StreamPlayer::set_volume(std::string_view level) {
  double value = 0;
  const auto [end, error] = std::from_chars(level.data(), level.data() + level.size(), value);
  if (error != std::errc() || end != level.data() + level.size() || !std::isfinite(value))
    return "a volume is a number from 0 to 1, not \"" + std::string(level) + "\"";
  backend_.set_volume(std::clamp(value, 0.0, 1.0));
  return kOk;
}

Status StreamPlayer::fade(std::string_view level, std::string_view seconds) {
  const auto number = [](std::string_view text) -> std::optional<double> {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
  };
  const auto to = number(level);
  const auto over = number(seconds);
  if (!to || *to < 0 || *to > 1) return "a fade level is a number from 0 to 1, not \"" + std::string(level) + "\"";
  if (!over || *over < 0 || *over > 86400)
    return "a fade lasts 0 to 86400 seconds, not \"" + std::string(seconds) + "\"";
  backend_.fade(*to, *over);
  return kOk;
}

void StreamPlayer::listening_changed() { update_frames(); }

// framing_ mirrors whether the handler is installed, so the backend is called only when the answer
// changes.
void StreamPlayer::update_frames() {
  const bool wanted = !src_.empty() && shell_.is_heard(kStreamSpectrumEvent);
  if (wanted == framing_) return;
  framing_ = wanted;
  if (wanted)
    backend_.set_frame_handler(SpectrumAnalyser::kFftSize,
                               [this](std::span<const float> heard) { frame(heard); });
  else
    backend_.set_frame_handler(0, {});
}

void StreamPlayer::frame(std::span<const float> heard) {
  analyser_.analyse(heard, bins_);
  // sent_last_ flips at each frame: starting from false, frames 1, 3 and 5 are sent, 2 and 4 are
  // not. The analysis comes first because its smoothing builds on every frame.
  if (half_rate_) {
    const bool send = !sent_last_;
    sent_last_ = send;
    if (!send) return;
  }
  spectrum_text_.assign(1, '[');
  // A byte has at most three digits, so to_chars cannot run out of room. The longest message is
  // 128 * 3 digits, 127 commas and 2 brackets, 513 characters, within the 514 reserved in the
  // constructor.
  char number[4];
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    if (i) spectrum_text_ += ',';
    const auto [end, ec] = std::to_chars(number, number + sizeof number, bins_[i]);
    spectrum_text_.append(number, end);
  }
  spectrum_text_ += ']';
  shell_.emit(kStreamSpectrumEvent, spectrum_text_);
}

void StreamPlayer::signalled(const StreamSignal& signal) {
  if (src_.empty()) return;  // a stopped stream says nothing more
  switch (signal.kind) {
    case StreamSignal::Kind::Playing: set_sounding(true); break;
    case StreamSignal::Kind::Buffering:
    case StreamSignal::Kind::Error:
    case StreamSignal::Kind::Ended: set_sounding(false); break;
    case StreamSignal::Kind::Ready:
    case StreamSignal::Kind::Progress: break;
  }
  nlohmann::json event = {{"type", type_of(signal.kind)}, {"src", src_}, {"position", signal.position}};
  if (signal.kind == StreamSignal::Kind::Error) {
    event["code"] = signal.code;
    event["message"] = signal.message;
  }
  // With the default handler dump() throws on bytes that are not UTF-8, which an address or error
  // message could hold; here they become U+FFFD.
  shell_.emit(kStreamEvent, event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace sunavella
