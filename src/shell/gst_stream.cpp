#include "shell/gst_stream.h"

namespace sunavella {

struct GstStream::Impl {};
GstStream::GstStream(Identity) : impl_(std::make_unique<Impl>()) {}
GstStream::~GstStream() = default;
bool GstStream::available() const { return false; }
Status GstStream::play(const std::string&) { return std::string("not built yet"); }
void GstStream::stop() {}
void GstStream::set_volume(double) {}
void GstStream::set_signal_handler(SignalHandler) {}
void GstStream::set_frame_handler(std::size_t, FrameHandler) {}

}  // namespace sunavella
