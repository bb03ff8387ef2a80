// Which of GDK's display backends the player opens, from the session it is
// started in.
//
// In a Wayland session the player runs on the session's X server (Xwayland)
// where there is one: GTK 3 cannot keep a Wayland window above others, and
// the mini player is a window that floats above everything. The listener (or
// a test) who wants a native Wayland client says so with SUNAVELLA_WAYLAND=1,
// and a GDK_BACKEND of their own is always taken as it is.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sunavella {

// An environment variable's value, or nullptr where it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

// The backends to allow, in order of preference ("x11,wayland"), or "" for
// GDK's own choice.
std::string display_backends(const EnvLookup& env);

}  // namespace sunavella
