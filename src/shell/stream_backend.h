// The host's audio output as the logic sees it: one live stream played from an
// address, its volume, what happens to it, and the samples being heard, for
// the spectrum. src/shell/gst_stream.* plays it with GStreamer; tests use a
// fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "shell/shell.h"

namespace sunavella {

// What happened to the stream started last.
struct StreamSignal {
  enum class Kind {
    Playing,    // sound is coming out (also again after buffering)
    Buffering,  // waiting for data, sound paused; `percent` filled
    Ready,      // enough data to play on
    Error,      // the stream failed and its connection is closed: `failure`, `status`, `message`
    Ended,      // the server closed the stream; what is held still plays
    Finished,   // all of an ended stream has been heard; nothing of it is left
    Playlist,   // the address answered with a playlist of streams, not audio
                // (`message`: its content type, if any); its connection is closed
    Title,      // the stream names what it carries from `at` on (`title`, and
                // `artist` where it names one apart): an ICY title, an Ogg comment
  };
  // Why a stream failed, as far as the backend can tell.
  enum class Failure {
    Http,         // the server answered with an HTTP error: `status`
    Tls,          // the secure connection failed (a certificate not trusted, a broken handshake)
    NotAudio,     // what came is no audio stream (an HTML page, garbage)
    NoDecoder,    // audio that nothing installed here decodes
    Network,      // unreachable, refused, reset, a name that does not resolve
    Redirects,    // too many redirects, or a loop
    Unsupported,  // an address nothing here reads
    Other,
  };
  Kind kind = Kind::Playing;
  int percent = 0;
  Failure failure = Failure::Other;
  int status = 0;       // the HTTP status, for Http
  std::string message;  // the platform's own words, for the log
  // For an Error before any sound: the type of what came (the server's
  // Content-Type, or the type found in the data), where known. A playlist of
  // streams fails so, and the player reads it itself.
  std::string content_type;
  // For Title: the stream's words, and the position (in heard()'s seconds)
  // from which the sound they name is heard. Told when the data reaches the
  // player's own buffer, ahead of that.
  std::string title;
  std::string artist;
  double at = 0;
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
  // `seconds` of the sound heard; 0 seconds, or a stream that has not yet
  // sounded, sets it at once. Each new stream starts at 1; the volume is not
  // touched.
  virtual void fade(double level, double seconds) = 0;
  // Seconds of the current stream heard so far: stands still while no new
  // audio comes out (waiting for data, a connection that went quiet); 0
  // before any and without a stream.
  virtual double heard() const = 0;
  // Bytes of the current stream received from the server so far: stands
  // still at once when the server stops sending, while what the buffer holds
  // still plays. 0 before any and without a stream.
  virtual std::uint64_t received() const = 0;
  // Seconds on a clock that only moves forward: the time the stall timers
  // and the fade's plan are measured in.
  virtual double now() const = 0;

  // Main thread only; signals arrive on the main thread.
  virtual void set_signal_handler(SignalHandler handler) = 0;
  // While a handler is set, calls it on the main thread at the display rate
  // with the last `count` samples heard, at 44.1 kHz whatever the stream's
  // rate (resampled), but only while sound plays. An empty
  // handler stops the frames.
  virtual void set_frame_handler(std::size_t count, FrameHandler handler) = 0;
};

}  // namespace sunavella
