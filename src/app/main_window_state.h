// How the main window opens at start: its size and whether it is maximised,
// as the listener left them, and whether the player starts in the tray. Kept
// in a small file of the per-user data directory between starts; the
// window's position stays the window manager's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace sunavella {

struct MainWindowState {
  std::optional<WindowSize> size;  // while not maximised; none before the first start
  bool maximized = false;
  bool start_in_tray = false;
  bool operator==(const MainWindowState&) const = default;
};

// The file's JSON text. Members that are missing, of another type or out of
// range take their defaults; a text that is not a JSON object gives the
// defaults.
MainWindowState parse_main_window_state(std::string_view json);
std::string main_window_state_json(const MainWindowState& state);

// The size the main window opens at: the one wanted (the listener's last, or
// the first size 1280 × 800) where the work area less a margin holds it,
// else that work area; never below the 800 × 600 minimum, unless the work
// area itself is smaller still.
WindowSize fitted_window_size(std::optional<WindowSize> wanted, std::optional<WindowSize> work_area);

class MainWindowKeeper {
 public:
  // `path`: the file; empty when nothing can be kept (the start still works).
  MainWindowKeeper(Shell& shell, std::string path);

  // The main window for this start: the manifest's, at the kept size and
  // maximised state, and hidden when the player starts in the tray.
  WindowSpec spec() const;
  bool starts_in_tray() const { return state_.start_in_tray; }

  // After the tray is installed, on a start in the tray: when no tray shows
  // the icon `ms` milliseconds later, the main window shows anyway, as a
  // player nobody can reach would be no player.
  void show_unless_tray_shown(unsigned ms);

  // The listener changed the Settings switch (main thread): kept at once.
  void start_in_tray_changed(bool on);
  // The main window was hidden, or the player quits: its size is kept.
  void window_hidden();

 private:
  void write();

  Shell& shell_;
  std::string path_;
  MainWindowState state_;
};

}  // namespace sunavella
