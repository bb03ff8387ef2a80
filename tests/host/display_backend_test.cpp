/*
 * Runs display_backends over a table of environments: it gives "x11,wayland" when both a Wayland
 * and an X display are set and the listener has not chosen otherwise, and an empty string in the
 * other cases.
 */
#include "app/display_backend.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace sunavella {
namespace {

struct Case {
  const char* what;
  // Holds just the variables that are set; a name that is missing here is unset for the lookup.
  std::map<std::string, std::string> env;
  const char* backends;
};

TEST(DisplayBackend, ChosenFromTheSession) {
  const Case cases[] = {
      {"X11 session", {{"DISPLAY", ":0"}}, ""},
      {"Wayland session with Xwayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "x11,wayland"},
      {"Wayland session without an X server", {{"WAYLAND_DISPLAY", "wayland-0"}}, ""},
      {"empty values count as unset", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, ""},
      {"the listener asks for native Wayland",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"SUNAVELLA_WAYLAND", "1"}},
       ""},
      {"only 1 asks for it",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"SUNAVELLA_WAYLAND", "0"}},
       "x11,wayland"},
      {"a GDK_BACKEND of the listener's own stands",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}},
       ""},
      {"no display at all", {}, ""},
  };
  for (const Case& c : cases) {
    // Behaves like getenv: null for an unset name, an empty string for one set to nothing. The
    // returned pointer belongs to the table, which outlives the call.
    const auto lookup = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(display_backends(lookup), c.backends) << c.what;
  }
}

}  // namespace
}  // namespace sunavella
