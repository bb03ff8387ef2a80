// Loaded only into the throw-away shells of the desktop tests: lets
// org.gnome.Shell.Eval and org.gnome.Shell.Screenshot answer callers that are
// not the shell's own tools.
/* exported init */
class UnsafeMode {
  enable() {
    global.context.unsafe_mode = true;
  }

  disable() {
    global.context.unsafe_mode = false;
  }
}

function init() {
  return new UnsafeMode();
}
