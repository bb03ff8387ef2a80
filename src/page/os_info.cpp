/*
 * Gathers the facts about the operating system that are handed to the UI as JSON. Names tied to
 * the platform are fixed by the preprocessor, while the kernel release, the machine and the locale
 * are read each time os_info runs.
 */
#include "page/os_info.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace sunavella {

std::string_view platform_name() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "win32";
#else
  return "linux";
#endif
}

std::string arch_name(std::string_view machine) {
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
  if (machine == "amd64") return "x86_64";
  if (machine == "arm64") return "aarch64";
  // Catches 32-bit names such as armv7l; arm64 was already mapped above.
  if (machine.starts_with("armv")) return "arm";
  return std::string(machine);
}

std::optional<std::string> locale_tag(std::string_view posix_locale) {
  // language[_territory][.codeset][@modifier]
  std::string_view name = posix_locale.substr(0, posix_locale.find_first_of(".@"));
  // Tested after the cut, so C.UTF-8 counts as C and gives none, while sr_RS@latin becomes sr-RS.
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::optional<std::string> environment_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides even when it yields no tag: LC_ALL=C hides
    // LANG=en_US.UTF-8.
    if (value && *value) return locale_tag(value);
  }
  return std::nullopt;
}

OsInfo os_info() {
  OsInfo info;
#if defined(__APPLE__)
  info.os_type = "macos";
#elif defined(_WIN32)
  info.os_type = "windows";
#else
  info.os_type = "linux";
#endif
  info.platform = std::string(platform_name());
#if defined(_WIN32)
  info.family = "windows";
  info.exe_extension = "exe";
#else
  info.family = "unix";
#endif
  struct utsname names;
  // If uname fails, version and arch stay empty and the rest is still filled in.
  if (uname(&names) == 0) {
    info.version = names.release;
    info.arch = arch_name(names.machine);
  }
  info.locale = environment_locale();
  return info;
}

nlohmann::json OsInfo::to_json() const {
  return {
      {"osType", os_type},
      {"platform", platform},
      {"family", family},
      {"version", version},
      {"arch", arch},
      {"exeExtension", exe_extension},
      {"locale", locale ? nlohmann::json(*locale) : nlohmann::json(nullptr)},
  };
}

}  // namespace sunavella
