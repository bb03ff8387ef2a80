// Opening and closing the floating mini player, on the shell's windows.
#pragma once

#include "shell/shell.h"

namespace sunavella {

inline constexpr const char* kMiniLabel = "mini";

WindowSpec mini_window_spec();

// Focuses an existing mini player, or builds one, hides the main window and
// asks the main window for its player state. The first failure's text.
Status open_mini_player(Shell& shell);

// Closes the mini player if open, then shows and focuses the main window.
Status close_mini_player(Shell& shell);

}  // namespace sunavella
