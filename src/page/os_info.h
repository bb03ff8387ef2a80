// What the UI may learn about the operating system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sunavella {

struct OsInfo {
  std::string os_type;                // "linux", "macos" or "windows"
  std::string platform;               // "linux", "darwin" or "win32"
  std::string family;                 // "unix" or "windows"
  std::string version;                // the kernel release, e.g. "6.1.0-18-amd64"
  std::string arch;                   // "x86_64", "aarch64", "x86", "arm", ...
  std::string exe_extension;          // "" or "exe"
  std::optional<std::string> locale;  // e.g. "en-US"; none when unset, C or POSIX

  // {"osType", "platform", "family", "version", "arch", "exeExtension", "locale"};
  // locale is null when there is none.
  nlohmann::json to_json() const;
};

// The running system's information.
OsInfo os_info();

// The platform text the UI works with, fixed when the program is built.
std::string_view platform_name();

// The architecture name for a machine name reported by uname.
std::string arch_name(std::string_view machine);

// A BCP 47 tag for a POSIX locale name ("en_US.UTF-8" -> "en-US"); none for
// an empty name, "C" and "POSIX" (with or without a code set).
std::optional<std::string> locale_tag(std::string_view posix_locale);

// The locale of the environment: the first set of LC_ALL, LC_MESSAGES, LANG.
std::optional<std::string> environment_locale();

}  // namespace sunavella
