// What the desktop learns of the player: each snapshot the main window relays
// goes to MPRIS and to the track notifications, and the cover of the track on
// air is fetched once into the cache for both.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/mpris.h"
#include "desktop/track_notifications.h"

namespace sunavella {

class DesktopPlayer {
 public:
  struct Covers {
    std::function<std::optional<std::string>(const std::string& url)> cached;
    std::function<void(const std::string& url)> fetch;  // answers through cover_fetched
  };

  DesktopPlayer(MprisPlayer& mpris, TrackNotifier& notifier, Covers covers)
      : mpris_(mpris), notifier_(notifier), covers_(std::move(covers)) {}

  // The main window relayed a snapshot (main thread). One that cannot be read
  // changes nothing.
  void snapshot_relayed(std::string_view json);
  // The same snapshot, already read.
  void update(const PlayerSnapshot& snapshot);

  // A fetch asked for has ended (main thread).
  void cover_fetched(const std::string& url, const std::optional<std::string>& path);

 private:
  void want(const std::string& url);

  MprisPlayer& mpris_;
  TrackNotifier& notifier_;
  Covers covers_;
  std::string fetching_;  // the cover being fetched
  std::string failed_;    // the last cover that could not be fetched: not asked again at once
};

}  // namespace sunavella
