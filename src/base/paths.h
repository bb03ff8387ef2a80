// Per-user directories of the application.
#pragma once

#include <optional>
#include <string>

namespace sunavella {

// $XDG_DATA_HOME (default ~/.local/share) joined with the identifier;
// nullopt when neither XDG_DATA_HOME nor HOME gives an absolute directory.
std::optional<std::string> app_data_dir();

// $XDG_CACHE_HOME (default ~/.cache) joined with the identifier.
std::optional<std::string> app_cache_dir();

}  // namespace sunavella
