// A desktop notification for each new track while the player plays in the
// background: the title, the artist and the cover, without a sound. Each one
// replaces the one before, so they never pile up, and the last one is
// withdrawn when the player quits. The sidebar's Do Not Disturb and the
// "Track notifications" switch in Settings silence them; so does the main
// window being the focused one, which shows the track already.
// This is the D-Bus-free half; src/shell/gtk_notifications.* talks to the
// desktop's notification server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "player/player_snapshot.h"
#include "shell/notification_server.h"
#include "shell/shell.h"

namespace sunavella {

class TrackNotifier {
 public:
  // `cached_cover` gives the cached copy of a cover's address, if there is one.
  TrackNotifier(Shell& shell, NotificationServer& server,
                std::function<std::optional<std::string>(const std::string& url)> cached_cover);

  // A snapshot of the main window's player (main thread). A new track while
  // the player plays, the main window is not focused, and neither Do Not
  // Disturb nor the switch holds it back, is announced: at once when its cover
  // is cached or it has none, else once the cover has been fetched or failed.
  void update(const PlayerSnapshot& snapshot);

  // The cover at `art_url` has been fetched (`path`) or could not be (main thread).
  void cover_fetched(const std::string& art_url, const std::optional<std::string>& path);

  // The server closed notification `id` (expired, dismissed); the listener
  // clicked notification `id`, which brings the main window back.
  void closed(std::uint32_t id);
  void clicked(std::uint32_t id);

  // At quit: the shown notification is taken away, and so is one still on
  // its way to the server once its id is known; nothing is shown after.
  void withdraw();

  // The cover a notice waits for; empty when none does.
  const std::string& waiting_for_cover() const { return waiting_url_; }

 private:
  void show(TrackNotice notice);
  void shown(std::uint32_t id);
  void take_away();

  Shell& shell_;
  NotificationServer& server_;
  std::function<std::optional<std::string>(const std::string&)> cached_cover_;
  std::optional<NowPlayingTrack> last_track_;
  std::optional<TrackNotice> waiting_;  // for its cover at waiting_url_
  std::string waiting_url_;
  std::uint32_t shown_id_ = 0;       // the notification on screen, 0: none
  bool asking_ = false;              // a show is on its way to the server
  std::optional<TrackNotice> next_;  // to show once it has answered
  bool withdrawn_ = false;           // the player quits
};

}  // namespace sunavella
