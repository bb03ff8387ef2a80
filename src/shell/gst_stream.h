// The stream played with GStreamer on the main loop.
#pragma once

#include <memory>

#include "shell/stream_backend.h"

namespace sunavella {

// Has no GStreamer type in its interface; what the stream holds sits behind impl_.
class GstStream final : public StreamBackend {
 public:
  struct Identity {
    std::string application_name;  // what the desktop's mixer shows
    std::string icon_name;
  };
  explicit GstStream(Identity identity);
  ~GstStream() override;

  bool available() const override;
  Status play(const std::string& url) override;
  void stop() override;
  void set_volume(double level) override;
  void fade(double level, double seconds) override;
  double heard() const override;
  std::uint64_t received() const override;
  double now() const override;
  void set_signal_handler(SignalHandler handler) override;
  void set_frame_handler(std::size_t count, FrameHandler handler) override;

 private:
  struct Impl;
  // Impl is incomplete here, so the destructor must be defined where Impl is complete: one
  // defaulted in this header would fail to compile in the files that include it.
  std::unique_ptr<Impl> impl_;
};

}  // namespace sunavella
