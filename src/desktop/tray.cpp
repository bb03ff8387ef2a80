#include "desktop/tray.h"

#include <string>

#include "app/app.h"
#include "app/mini_player.h"
#include "base/utf8.h"
#include "station_config.h"

namespace sunavella {

namespace {

// 4096 bytes, four for each pixel; install_tray turns away an icon of any other size.
constexpr std::size_t kIconBytes = 32 * 32 * 4;
// A title of any length fits a tooltip in one line's worth of characters.
constexpr std::size_t kTooltipTrackLength = 120;

TrayMenuEntry item(std::string_view id, std::string text) {
  return {TrayMenuEntry::Kind::Item, std::string(id), std::move(text), true};
}

TrayMenuEntry separator() { return {TrayMenuEntry::Kind::Separator, {}, {}, true}; }

std::string default_tooltip() { return std::string(kProductName) + " \u2014 " + std::string(kTagline); }

// The play item's action, also when it comes from elsewhere than the menu (a
// middle click, a tray host's secondary activation): nothing while the item
// is disabled.
void toggle(const TrayPlayer& player) {
  if (player.play_enabled && !player.play_enabled()) return;
  if (player.toggle_play) player.toggle_play();
}

}  // namespace

TraySpec tray_spec(std::string_view icon_rgba) {
  TraySpec spec;
  spec.icon_rgba.assign(icon_rgba);
  spec.tooltip = default_tooltip();
  spec.menu = {
      item(kTrayPlay, "Play"),
      item(kTrayShow, "Show " + std::string(kProductName)),
      separator(),
      item(kTrayMini, "Mini Player"),
      separator(),
      item(kTrayQuit, "Quit"),
  };
  spec.middle_click_item = std::string(kTrayPlay);
  return spec;
}

void on_tray_menu(Shell& shell, const TrayPlayer& player, std::string_view item_id) {
  if (item_id == kTrayPlay) {
    toggle(player);
  } else if (item_id == kTrayShow) {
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

void on_tray_icon(Shell& shell, const TrayPlayer& player, const TrayIconEvent& event) {
  switch (event.kind) {
    case TrayIconEvent::Kind::DoubleClick:
      show_main_window(shell);
      break;
    case TrayIconEvent::Kind::Click:
      if (event.button == 2) toggle(player);
      break;
    case TrayIconEvent::Kind::Scroll:
      if (event.steps != 0 && player.step_volume) player.step_volume(event.steps);
      break;
  }
}

Status install_tray(Shell& shell, std::string_view icon_rgba, TrayPlayer player) {
  if (icon_rgba.size() != kIconBytes) return std::string("no default window icon");
  // Both handlers own this one player, which lives until the last of them is dropped. The shell is
  // held by reference only and has to outlive them.
  auto shared = std::make_shared<TrayPlayer>(std::move(player));
  return shell.install_tray(
      tray_spec(icon_rgba),
      TrayHandlers{[&shell, shared](const std::string& id) { on_tray_menu(shell, *shared, id); },
                   [&shell, shared](const TrayIconEvent& event) { on_tray_icon(shell, *shared, event); }});
}

void TrayStatus::update(const PlayerSnapshot& snapshot) {
  const std::string item = snapshot.wants_sound() ? "Pause" : "Play";
  const bool enabled = !snapshot.loading;
  if (item != item_ || enabled != enabled_.load()) {
    item_ = item;
    enabled_ = enabled;
    shell_.set_tray_item(kTrayPlay, item_, enabled_);
  }
  std::string tooltip = default_tooltip();
  if (const auto& track = snapshot.now_playing; track && !track->title.empty()) {
    const std::string on_air = track->artist.empty() ? track->title : track->artist + " \u2014 " + track->title;
    tooltip = shortened_utf8(on_air, kTooltipTrackLength);
  }
  if (tooltip != tooltip_) {
    tooltip_ = std::move(tooltip);
    shell_.set_tray_tooltip(tooltip_);
  }
}

}  // namespace sunavella
