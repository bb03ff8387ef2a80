// The application composed on the shell: the manifest's main window, the
// set-up hook and the main window's close handler.
#pragma once

#include <functional>

#include "shell/shell.h"

namespace sunavella {

inline constexpr const char* kMainLabel = "main";

// The main window as the manifest defines it.
WindowSpec main_window_spec();

// Shows the main window, then focuses it, as the tray's "Show" item does: the
// focus is still tried when showing fails, and a missing window is no error.
void show_main_window(Shell& shell);

class App {
 public:
  // `on_hidden`: told whenever the main window leaves the screen.
  explicit App(Shell& shell, std::function<void()> on_hidden = {}) : shell_(shell), on_hidden_(std::move(on_hidden)) {}

  // Creates the main window (the manifest's, or as `spec` says: its size and
  // whether it shows at once), then runs the set-up hook. An error ends the
  // start.
  Status start();
  Status start(const WindowSpec& spec);

  // Set-up hook: runs once when the event loop is ready and the manifest's
  // windows exist. It also has a second start of the program (handed over to
  // this one) bring the main window back.
  Status setup();

  // Every event of the main window. A close request is vetoed and hides the
  // window instead, so its document (and playback) goes on.
  bool on_main_window_event(WindowEvent event);

 private:
  Shell& shell_;
  std::function<void()> on_hidden_;
};

}  // namespace sunavella
