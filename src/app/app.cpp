/*
 * Describes the main window and ties it to the application: start creates the window, then setup
 * registers the handlers through which the shell later calls back.
 */
#include "app/app.h"

#include <string>

#include "station_config.h"

namespace sunavella {

WindowSpec main_window_spec() {
  WindowSpec spec;
  spec.label = kMainLabel;
  spec.title = std::string(kProductName) + " \u2014 " + std::string(kTagline);
  spec.url = "app://localhost/index.html";
  spec.width = 1280;
  spec.height = 800;
  spec.min_width = 800;
  spec.min_height = 600;
  spec.decorated = false;
  spec.resizable = true;
  spec.centered = true;
  spec.visible = true;
  spec.focused = true;
  return spec;
}

void show_main_window(Shell& shell) {
  if (!shell.has_window(kMainLabel)) return;
  shell.show_window(kMainLabel);
  shell.focus_window(kMainLabel);
}

Status App::start() { return start(main_window_spec()); }

Status App::start(const WindowSpec& spec) {
  // A Status that tests true carries an error text, so setup runs only once the window exists.
  if (Status err = shell_.create_window(spec)) return err;
  return setup();
}

Status App::setup() {
  if (!shell_.has_window(kMainLabel)) return std::string("no window labelled main");
  // Both handlers capture this, so the App must outlive any call the shell makes to them.
  shell_.set_second_start_handler([this] { show_main_window(shell_); });
  return shell_.set_window_handler(kMainLabel, [this](WindowEvent event) { return on_main_window_event(event); });
}

bool App::on_main_window_event(WindowEvent event) {
  // Hiding is only reported and still returns false; true, the veto, is kept for CloseRequested.
  if (event == WindowEvent::Hidden && on_hidden_) on_hidden_();
  if (event != WindowEvent::CloseRequested) return false;
  shell_.hide_window(kMainLabel);  // a failure to hide is ignored
  return true;
}

}  // namespace sunavella
