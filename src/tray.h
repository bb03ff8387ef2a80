// The tray icon and its menu: the listener's way back to a hidden main window,
// to the mini player, and the only way to quit.
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace sunavella {

inline constexpr std::string_view kTrayShow = "show";
inline constexpr std::string_view kTrayMini = "mini";
inline constexpr std::string_view kTrayQuit = "quit";

// The icon (the 32 × 32 RGBA default window icon), the tooltip and the menu.
TraySpec tray_spec(std::string_view icon_rgba);

// A chosen menu item, by id.
void on_tray_menu(Shell& shell, std::string_view item_id);

// A pointer event on the icon: a double click with any button brings the main
// window back; everything else is left alone.
void on_tray_icon(Shell& shell, const TrayIconEvent& event);

// Creates the icon with its menu and handlers. The first failure's text.
Status install_tray(Shell& shell, std::string_view icon_rgba);

}  // namespace sunavella
