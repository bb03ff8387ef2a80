#include "tray.h"

#include <string>

#include "app.h"
#include "mini_player.h"
#include "station_config.h"

namespace sunavella {

namespace {

constexpr std::size_t kIconBytes = 32 * 32 * 4;

TrayMenuEntry item(std::string_view id, std::string text) {
  return {TrayMenuEntry::Kind::Item, std::string(id), std::move(text), true};
}

TrayMenuEntry separator() { return {TrayMenuEntry::Kind::Separator, {}, {}, true}; }

}  // namespace

TraySpec tray_spec(std::string_view icon_rgba) {
  TraySpec spec;
  spec.icon_rgba.assign(icon_rgba);
  spec.tooltip = std::string(kProductName) + " \u2014 " + std::string(kTagline);
  spec.menu = {
      item(kTrayShow, "Show " + std::string(kProductName)),
      separator(),
      item(kTrayMini, "Mini Player"),
      separator(),
      item(kTrayQuit, "Quit"),
  };
  return spec;
}

void on_tray_menu(Shell& shell, std::string_view item_id) {
  if (item_id == kTrayShow) {
    show_main_window(shell);
  } else if (item_id == kTrayMini) {
    // Building a window waits for the main thread, which is running this
    // handler: the routine goes to the worker pool, and its result (an error
    // included) has nobody to go to.
    shell.spawn([&shell] { (void)open_mini_player(shell); });
  } else if (item_id == kTrayQuit) {
    shell.request_exit(0);
  }
}

void on_tray_icon(Shell& shell, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::DoubleClick) show_main_window(shell);
}

Status install_tray(Shell& shell, std::string_view icon_rgba) {
  if (icon_rgba.size() != kIconBytes) return std::string("no default window icon");
  return shell.install_tray(
      tray_spec(icon_rgba),
      TrayHandlers{[&shell](const std::string& id) { on_tray_menu(shell, id); },
                   [&shell](const TrayIconEvent& event) { on_tray_icon(shell, event); }});
}

}  // namespace sunavella
