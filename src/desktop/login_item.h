// Start at login: a per-user entry that starts this executable with the
// argument "--hidden" when the listener logs in.
#pragma once

#include <string>
#include <variant>

#include "shell/shell.h"

namespace sunavella {

class LoginItem {
 public:
  enum class Kind {
    // An XDG autostart desktop entry in $XDG_CONFIG_HOME/autostart.
    XdgAutostart,
    // A launch agent property list in ~/Library/LaunchAgents.
    LaunchAgent,
  };

  // `base_dir` is the XDG configuration directory (XdgAutostart) or the home
  // directory (LaunchAgent); `executable` is the program to start, made
  // canonical when the entry is written. An empty `base_dir` means it could
  // not be resolved: every operation then fails.
  LoginItem(Kind kind, std::string base_dir, std::string executable);

  // The kind of this platform, the directories from the environment and the
  // running executable.
  static LoginItem for_this_system();

  // Writes the entry (atomically), replacing an older one.
  Status enable() const;
  // Removes the entry; an absent entry is fine.
  Status disable() const;
  // Whether the entry exists, or the reason this could not be told.
  std::variant<bool, std::string> is_enabled() const;

  // Where the entry lives.
  std::string entry_path() const;
  // The entry's text for the given canonical executable path.
  std::string entry_text(const std::string& executable_path) const;

 private:
  Kind kind_;
  std::string base_dir_;
  std::string executable_;
};

// The start argument every login item passes.
inline constexpr const char* kHiddenArgument = "--hidden";

// One argument of a desktop entry's Exec key, quoted when needed, with the
// string escapes of the entry's value applied (so "%" becomes "%%" and a
// literal backslash inside quotes becomes four).
std::string desktop_exec_argument(std::string_view argument);

// Text escaped for an XML element's content or attribute value.
std::string xml_escape(std::string_view text);

}  // namespace sunavella
