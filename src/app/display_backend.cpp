#include "app/display_backend.h"

namespace sunavella {

namespace {

bool set(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value && *value;
}

}  // namespace

std::string display_backends(const EnvLookup& env) {
  if (set(env, "GDK_BACKEND")) return "";
  const char* wayland = env("SUNAVELLA_WAYLAND");
  if (wayland && std::string_view(wayland) == "1") return "";
  // Wayland after X: an X server that cannot be reached leaves a player that
  // opens all the same, as a native client.
  if (set(env, "WAYLAND_DISPLAY") && set(env, "DISPLAY")) return "x11,wayland";
  return "";
}

}  // namespace sunavella
