// The wake-up alarm's chime: a calm two-tone bell, generated (a sine whose
// pitch steps down a third and whose level swells and fades with each
// strike), played by GStreamer on the desktop's sound output as the
// player's own sound. About three seconds; a new play replaces one still
// sounding.
#pragma once

#include <string>

typedef struct _GstElement GstElement;

namespace sunavella {

class GstChime {
 public:
  // `app_name`: what the desktop's mixer shows for the sound.
  explicit GstChime(std::string app_name) : app_name_(std::move(app_name)) {}
  ~GstChime();
  GstChime(const GstChime&) = delete;
  GstChime& operator=(const GstChime&) = delete;

  // Main thread.
  void play();
  void stop();

 private:
  std::string app_name_;
  GstElement* pipeline_ = nullptr;
  unsigned bus_watch_ = 0;
};

}  // namespace sunavella
