// The station's stream as the host plays it. The main window's radio engine
// drives it with three commands (stream_play, stream_stop, stream_volume), as
// it would drive a media element; what happens to the stream reaches the
// page as `stream-event`, and the spectrum of what is heard as
// `stream-spectrum`, at the display rate, only while some page listens for
// it (a page listens only while it is shown).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "shell/stream_backend.h"
#include "player/spectrum.h"

namespace sunavella {

inline constexpr const char* kStreamEvent = "stream-event";
inline constexpr const char* kStreamSpectrumEvent = "stream-spectrum";

// The script that tells the UI's pages, before their own scripts run, that
// the host plays the stream (window.__SUNAVELLA_PLAYER__).
std::string host_player_script();

class StreamPlayer {
 public:
  StreamPlayer(Shell& shell, StreamBackend& backend);
  ~StreamPlayer();
  StreamPlayer(const StreamPlayer&) = delete;
  StreamPlayer& operator=(const StreamPlayer&) = delete;

  // Main thread only.
  // Ends any stream and plays `url` on a fresh connection; its events carry
  // `url` as their "src", so the page can tell them from a stopped stream's.
  Status play(std::string url);
  void stop();
  // The level heard, as a text of a number from 0 to 1.
  Status set_volume(std::string_view level);
  // The sleep timer's fade after the volume: to `level` (0 to 1) over
  // `seconds` (0 or more, at most a day), both texts of numbers.
  Status fade(std::string_view level, std::string_view seconds);
  // A page started or stopped listening for the spectrum.
  void listening_changed();
  // At half rate (the desktop saves power) the spectrum is sent for every
  // other frame heard; every frame is still analysed, so it moves as before.
  void set_half_rate(bool half) { half_rate_ = half; }

  // Whether a stream is playing, loading or buffering now.
  bool active() const { return !src_.empty(); }

  // Whether sound is coming out now: from the stream's report that it plays
  // until it waits for data, fails, ends or is stopped.
  bool sounding() const { return sounding_; }
  // Told each change of sounding() (main thread).
  void on_sound_changed(std::function<void(bool sounding)> changed) { sound_changed_ = std::move(changed); }

 private:
  void set_sounding(bool sounding);
  void signalled(const StreamSignal& signal);
  void frame(std::span<const float> heard);
  void update_frames();

  Shell& shell_;
  StreamBackend& backend_;
  std::string src_;  // the address of the stream started last; empty while stopped
  bool framing_ = false;
  bool half_rate_ = false;
  bool sent_last_ = false;  // at half rate: whether the last frame heard was sent
  bool sounding_ = false;
  std::function<void(bool)> sound_changed_;
  SpectrumAnalyser analyser_;
  std::array<std::uint8_t, SpectrumAnalyser::kBins> bins_{};
  std::string spectrum_text_;  // reused: one message a frame allocates nothing
};

}  // namespace sunavella
