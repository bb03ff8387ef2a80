/*
 * Builds the per-user directories as text from the environment, without creating them or checking
 * that they exist.
 */
#include "base/paths.h"

#include <cstdlib>
#include <string_view>

#include "station_config.h"

namespace sunavella {

namespace {

std::optional<std::string> xdg_dir(const char* variable, std::string_view home_default) {
  const char* value = std::getenv(variable);
  std::string base;
  // An empty or relative value counts as not set, and HOME is used instead.
  if (value && value[0] == '/') {
    base = value;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    base = std::string(home) + "/" + std::string(home_default);
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now, so "/data/" and "/data" give the same directory.
  return base + "/" + std::string(kIdentifier);
}

}  // namespace

std::optional<std::string> app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::string> app_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

}  // namespace sunavella
