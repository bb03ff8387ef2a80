// The desktop's notification server as the track notifications use it; the
// shell's is gtk_notifications.* (org.freedesktop.Notifications).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sunavella {

struct TrackNotice {
  std::string title;
  std::string artist;
  std::string image_path;  // the cached cover; empty: none
  bool operator==(const TrackNotice&) const = default;
};

// A notification of its own (a programme reminder, a missed alarm): a title,
// a plain body and actions as (key, label) pairs; it may make a sound.
struct Notice {
  std::string title;
  std::string body;
  std::vector<std::pair<std::string, std::string>> actions;
  bool operator==(const Notice&) const = default;
};

// The desktop's notification server, as the notifier uses it.
class NotificationServer {
 public:
  using Shown = std::function<void(std::uint32_t id)>;
  virtual ~NotificationServer() = default;
  // Shows `notice` as a new notification and reports its id, or 0 when it
  // could not be shown, on the main thread. A server that shows only track
  // notices reports 0.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): the servers that show it keep `shown`
  virtual void notify(const Notice& /*notice*/, Shown shown) { shown(0); }
  // Shows `notice` in place of notification `replaces` (0: none) and reports
  // the id it got, or 0 when it could not be shown, on the main thread.
  virtual void show(const TrackNotice& notice, std::uint32_t replaces, Shown shown) = 0;
  // Takes notification `id` away; returns once the server has been asked.
  virtual void withdraw(std::uint32_t id) = 0;
  // At quit, with the event loop over: delivers the answers of shows still
  // on their way, waiting a little for them (bounded).
  virtual void finish_pending() = 0;
};

}  // namespace sunavella
