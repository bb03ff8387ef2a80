#include "app/mini_player.h"

#include <string>

#include "app/app.h"
#include "station_config.h"

namespace sunavella {

WindowSpec mini_window_spec() {
  WindowSpec spec;
  spec.label = kMiniLabel;
  spec.title = std::string(kProductName) + " \u2014 Mini Player";
  spec.url = "app://localhost/index.html#/mini";
  spec.width = 340;
  spec.height = 120;
  spec.resizable = false;
  spec.decorated = false;
  spec.transparent = true;
  spec.keep_above = true;
  spec.above_window = kMainLabel;
  spec.centered = true;
  spec.visible = true;
  spec.focused = true;
  return spec;
}

Status open_mini_player(Shell& shell) {
  if (shell.has_window(kMiniLabel)) return shell.focus_window(kMiniLabel);
  // Two overlapping calls can both get here: the shell refuses the second
  // window with the same label, and that call ends with its error.
  if (Status err = shell.create_window(mini_window_spec())) return err;
  if (shell.has_window(kMainLabel))
    if (Status err = shell.hide_window(kMainLabel)) return err;
  return shell.emit("radio-request-state", std::nullopt);
}

Status close_mini_player(Shell& shell) {
  if (shell.has_window(kMiniLabel))
    if (Status err = shell.close_window(kMiniLabel)) return err;
  if (shell.has_window(kMainLabel)) {
    if (Status err = shell.show_window(kMainLabel)) return err;
    return shell.focus_window(kMainLabel);
  }
  return kOk;
}

}  // namespace sunavella
