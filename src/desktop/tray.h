// The tray icon and its menu: the listener's way back to a hidden main window,
// to the mini player, to play and pause, and the only way to quit.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "player/player_snapshot.h"
#include "shell/shell.h"

namespace sunavella {

inline constexpr std::string_view kTrayPlay = "play";
inline constexpr std::string_view kTrayShow = "show";
inline constexpr std::string_view kTrayMini = "mini";
inline constexpr std::string_view kTrayQuit = "quit";

// What the tray asks of the player: play or pause, as the player bar's button
// does; the volume one step up (+1) or down (-1), as the keyboard does.
// The play item and the middle click are one action: while the item may not
// be chosen (the stream starts), a middle click does nothing either.
struct TrayPlayer {
  std::function<void()> toggle_play;
  std::function<void(int steps)> step_volume;
  // Whether the play item may be chosen now; without it, always.
  std::function<bool()> play_enabled = {};
};

// The icon (the 32 × 32 RGBA default window icon), the tooltip and the menu.
TraySpec tray_spec(std::string_view icon_rgba);

// A chosen menu item, by id.
void on_tray_menu(Shell& shell, const TrayPlayer& player, std::string_view item_id);

// A pointer event on the icon: a double click with any button brings the main
// window back, a middle click does what the play item would, scrolling
// changes the volume; everything else is left alone.
void on_tray_icon(Shell& shell, const TrayPlayer& player, const TrayIconEvent& event);

// Creates the icon with its menu and handlers. The first failure's text.
Status install_tray(Shell& shell, std::string_view icon_rgba, TrayPlayer player = {});

// Keeps the tray in step with what the desktop is told of the player
// (desktop_snapshot: where the host plays, its player's word on the sound):
// the play item's label ("Play" / "Pause", not to be chosen while the stream
// starts) and the track on air in the tooltip. Only what changed goes to the
// shell.
class TrayStatus {
 public:
  explicit TrayStatus(Shell& shell) : shell_(shell) {}
  void update(const PlayerSnapshot& snapshot);
  // Whether the play item may be chosen, as last given to the shell.
  bool play_enabled() const { return enabled_; }

 private:
  Shell& shell_;
  std::string item_, tooltip_;
  std::atomic<bool> enabled_ = true;
};

}  // namespace sunavella
