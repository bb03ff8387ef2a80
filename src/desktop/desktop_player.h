// What the desktop learns of the player: MPRIS, the track notifications, the
// tray's play item and the request to stay awake follow the main window's
// snapshots, merged with the host's own player where it plays the stream
// (DesktopFollower); the cover of the track on air is fetched once into the
// cache for MPRIS and the notifications (DesktopPlayer).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/keep_awake.h"
#include "desktop/mpris.h"
#include "desktop/track_notifications.h"
#include "desktop/tray.h"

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

// Tells the desktop the player's state (desktop_snapshot) at each snapshot of
// the main window's page and at each change of the host's player: MPRIS, the
// tray's play item, the request to stay awake, and through the DesktopPlayer
// (once attached) the notifications and covers. Where the host plays, what
// it says holds also while no page is alive: after a crash, during a reload,
// after the recovery gave up. Main thread only.
class DesktopFollower {
 public:
  // `host`: what the host's player says now; empty where the web view plays.
  DesktopFollower(MprisPlayer& mpris, TrayStatus& tray, KeepAwake& awake, std::function<HostStream()> host = {});

  // The notifications and covers, once they are there; MPRIS is told through it from then on.
  void attach(DesktopPlayer* player);

  // The main window's page relayed a snapshot.
  void page_relayed(const PlayerSnapshot& snapshot);
  // The host's player changed (wanted, connected or sounding).
  void host_changed();
  // The main window's page died; `taken_up`: the page loaded again takes up
  // the listener's sound. What the dead page said of the sound is over where
  // the host plays (its player tells) and where nothing takes it up; where
  // the web view plays and the reload takes it up, the listener still wants
  // it meanwhile.
  void main_page_gone(bool taken_up);

  // What the desktop was told last.
  const PlayerSnapshot& told() const { return told_; }

 private:
  void tell();

  MprisPlayer& mpris_;
  TrayStatus& tray_;
  KeepAwake& awake_;
  std::function<HostStream()> host_;
  DesktopPlayer* player_ = nullptr;
  PlayerSnapshot page_;  // the page's last snapshot
  PlayerSnapshot told_;
};

}  // namespace sunavella
