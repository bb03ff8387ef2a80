#include "desktop/login_item.h"

#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "station_config.h"

namespace fs = std::filesystem;

namespace sunavella {

namespace {

// "%" is not here: it needs no quotes, only the doubling done in the second pass.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string unresolved_error() { return std::strerror(ENOENT); }

// "/home/a//" becomes "/home/a"; a lone "/" stays, since an empty string would mean an unresolved
// directory.
std::string trimmed(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  // Quoting rules of the Exec key: quote the whole argument when it holds a
  // reserved character, escaping ", `, $ and \ inside with a backslash.
  std::string quoted;
  if (argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos) {
    quoted += '"';
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = argument;
  }
  // Then the value escapes of the entry file, which are undone first when it
  // is read: backslashes and control characters, and "%" (field codes).
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

LoginItem::LoginItem(Kind kind, std::string base_dir, std::string executable)
    : kind_(kind), base_dir_(trimmed(std::move(base_dir))), executable_(std::move(executable)) {}

LoginItem LoginItem::for_this_system() {
  auto absolute = [](const char* value) -> std::string {
    // An unset, empty or relative value counts as unresolved.
    return value && value[0] == '/' ? std::string(value) : std::string();
  };
  const std::string home = absolute(std::getenv("HOME"));
#ifdef __APPLE__
  return LoginItem(Kind::LaunchAgent, home, "/proc/self/exe");
#else
  std::string config = absolute(std::getenv("XDG_CONFIG_HOME"));
  // Without a usable HOME, config stays empty and the operations report an error.
  if (config.empty() && !home.empty()) config = home + "/.config";
  return LoginItem(Kind::XdgAutostart, config, "/proc/self/exe");
#endif
}

std::string LoginItem::entry_path() const {
  if (base_dir_.empty()) return {};
  if (kind_ == Kind::LaunchAgent) {
    return base_dir_ + "/Library/LaunchAgents/" + std::string(kProductName) + ".plist";
  }
  return base_dir_ + "/autostart/" + std::string(kIdentifier) + ".desktop";
}

std::string LoginItem::entry_text(const std::string& executable_path) const {
  if (kind_ == Kind::LaunchAgent) {
    const std::string name = xml_escape(kProductName);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "  <key>Label</key>\n"
           "  <string>" +
           name +
           "</string>\n"
           "  <key>ProgramArguments</key>\n"
           "  <array>\n"
           "    <string>" +
           xml_escape(executable_path) +
           "</string>\n"
           "    <string>" +
           std::string(kHiddenArgument) +
           "</string>\n"
           "  </array>\n"
           "  <key>RunAtLoad</key>\n"
           "  <true/>\n"
           "</dict>\n"
           "</plist>\n";
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(kProductName) +
         "\n"
         "Exec=" +
         desktop_exec_argument(executable_path) + " " + kHiddenArgument +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status LoginItem::enable() const {
  const std::string path = entry_path();
  if (path.empty()) return unresolved_error();
  std::error_code ec;
  // Resolved now, while this process runs: /proc/self/exe means whichever process reads it, so the
  // link itself would be useless in the entry.
  const fs::path executable = fs::canonical(executable_, ec);
  if (ec) return ec.message();
  return write_file_atomically(path, entry_text(executable.string()), 0644);
}

Status LoginItem::disable() const {
  const std::string path = entry_path();
  if (path.empty()) return unresolved_error();
  // ENOTDIR means a parent in the path is no directory, so the entry cannot exist: as good as
  // removed.
  if (unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return std::strerror(errno);
  return kOk;
}

std::variant<bool, std::string> LoginItem::is_enabled() const {
  const std::string path = entry_path();
  if (path.empty()) return unresolved_error();
  struct stat info;
  // Only existence counts, not the content: an entry naming an executable that has since moved
  // still reads as enabled.
  if (stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::string(std::strerror(errno));
}

}  // namespace sunavella
