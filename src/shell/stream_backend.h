// The host's audio output as the logic sees it: one live stream played from an
// address, its volume, what happens to it, and the samples being heard, for
// the spectrum. src/shell/gst_stream.* plays it with GStreamer; tests use a
// fake.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "shell/shell.h"

namespace sunavella {

// What happened to the stream started last.
struct StreamSignal {
  enum class Kind {
    Playing,    // sound is coming out (also again after buffering)
    Buffering,  // waiting for data; `percent` filled
    Ready,      // enough data to play on
    Progress,   // more of the stream has been heard: `position` moved on
    Error,      // the stream failed: `code` and `message`
    Ended,      // the server closed the stream and all of it has been heard
  };
  Kind kind = Kind::Playing;
  double position = 0;  // seconds of this stream heard so far
  int percent = 0;
  // The media element's codes: 2 network, 3 decode, 4 address or format not supported.
  int code = 0;
  std::string message;
};

class StreamBackend {
 public:
  using SignalHandler = std::function<void(const StreamSignal&)>;
  // The mono samples being heard at this moment, oldest first.
  using FrameHandler = std::function<void(std::span<const float> heard)>;

  virtual ~StreamBackend() = default;

  // Whether a stream can be played at all here (the elements it needs exist).
  virtual bool available() const = 0;
  // Ends any stream and opens a fresh connection to `url`, then plays it.
  // Fails only when nothing can be built to play it; what goes wrong later
  // arrives as an Error signal.
  virtual Status play(const std::string& url) = 0;
  // Ends the stream and closes its connection at once. Nothing of it is
  // signalled afterwards.
  virtual void stop() = 0;
  // 0 (silent) to 1 (as sent).
  virtual void set_volume(double level) = 0;
  // A second gain after the volume, for the sleep timer's fade: ramps
  // smoothly (sample by sample) from where it is to `level` (0..1) over
  // `seconds` of the sound heard; 0 seconds sets it at once. Each new stream
  // starts at 1; the volume is not touched.
  virtual void fade(double level, double seconds) = 0;

  // Main thread only; signals arrive on the main thread.
  virtual void set_signal_handler(SignalHandler handler) = 0;
  // While a handler is set, calls it on the main thread at the display rate
  // with the last `count` samples heard, but only while sound plays. An empty
  // handler stops the frames.
  virtual void set_frame_handler(std::size_t count, FrameHandler handler) = 0;
};

}  // namespace sunavella
