/*
 * Runs LoginItem against throwaway directories: enable() writes an entry that starts the program
 * at login, is_enabled() looks for it and disable() removes it. Both kinds of entry, the XDG
 * desktop file and the macOS property list, are plain files here, so one round trip covers both.
 * For the desktop file, parse_exec() acts as an independent reader: whatever the path contains,
 * the Exec line must come back as the executable and --hidden. The failure tests compare errors
 * with the text of strerror(), and the last test changes environment variables that
 * SavedEnvironment puts back.
 */
#include "desktop/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace sunavella {
namespace {

using Kind = LoginItem::Kind;

class TempDir {
 public:
  TempDir() {
    // mkdtemp() replaces the six X in place, so it needs a writable string that ends in them, not
    // a literal.
    std::string pattern = (fs::temp_directory_path() / "login-item-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error_code a file system failure is stored instead of thrown; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps the bytes as written for exact comparison. A file that cannot be opened reads
// as empty text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path make_executable(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // permissions change.
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

bool enabled(const LoginItem& item) {
  auto answer = item.is_enabled();
  // The message is evaluated only when the expectation fails, so std::get<std::string> does not
  // throw on a bool answer.
  EXPECT_TRUE(std::holds_alternative<bool>(answer)) << std::get<std::string>(answer);
  return std::holds_alternative<bool>(answer) && std::get<bool>(answer);
}

// Reads an Exec value back the way a desktop environment does: undo the
// value escapes, then split into arguments honouring quotes, then turn "%%"
// into "%". Fails on anything the format does not allow.
std::optional<std::vector<std::string>> parse_exec(std::string_view value) {
  // First pass, the value escapes. Since the quoting has its own backslashes, one backslash in a
  // path is written as four: this pass leaves two and the quoted branch below leaves one.
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        unescaped += ' ';
        break;
      case 'n':
        unescaped += '\n';
        break;
      case 't':
        unescaped += '\t';
        break;
      case 'r':
        unescaped += '\r';
        break;
      case '\\':
        unescaped += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  // Second pass, on the unescaped text. Spaces separate arguments unless quoted, and a quoted
  // argument may be empty.
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < unescaped.size()) {
    if (unescaped[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (unescaped[i] == '"') {
      // The loop ends at the closing quote; running out of text first means the quote was never
      // closed.
      for (++i;; ++i) {
        if (i == unescaped.size()) return std::nullopt;
        char c = unescaped[i];
        if (c == '"') break;
        if (c == '\\') {
          if (++i == unescaped.size()) return std::nullopt;
          c = unescaped[i];
          if (c != '"' && c != '`' && c != '$' && c != '\\') return std::nullopt;
        } else if (c == '`' || c == '$') {
          return std::nullopt;  // must be escaped inside quotes
        }
        argument += c;
      }
      ++i;
      // A closing quote must end the argument, so text directly after it is an error.
      if (i < unescaped.size() && unescaped[i] != ' ') return std::nullopt;
    } else {
      for (; i < unescaped.size() && unescaped[i] != ' '; ++i) {
        if (std::strchr("\t\n\"'\\><~|&;$*?#()`", unescaped[i])) return std::nullopt;
        argument += unescaped[i];
      }
    }
    std::string fields;
    for (size_t k = 0; k < argument.size(); ++k) {
      // Runs per argument after unquoting. "100%%" becomes "100%", while a single percent sign, as
      // in "%u", would be a field code and fails.
      if (argument[k] == '%') {
        if (k + 1 == argument.size() || argument[k + 1] != '%') return std::nullopt;
        ++k;
      }
      fields += argument[k];
    }
    arguments.push_back(fields);
  }
  return arguments;
}

// Returns what follows "Exec=", without undoing any escapes. With no such line the result is
// empty, which parse_exec() turns into zero arguments rather than nullopt, so callers have to
// compare the arguments too.
std::string exec_line(const std::string& entry) {
  std::istringstream lines(entry);
  std::string line, exec;
  while (std::getline(lines, line)) {
    if (line.starts_with("Exec=")) {
      EXPECT_TRUE(exec.empty()) << "two Exec keys";
      exec = line.substr(5);
    }
  }
  return exec;
}

TEST(LoginItem, EnableDisableQueryRoundTripForEachKind) {
  struct Case {
    Kind kind;
    const char* entry;  // relative to the base directory
  };
  for (const Case& c : {Case{Kind::XdgAutostart, "autostart/com.sunavellafm.desktop.desktop"},
                        Case{Kind::LaunchAgent, "Library/LaunchAgents/Sunavella FM.plist"}}) {
    SCOPED_TRACE(c.entry);
    TempDir dir;
    const fs::path base = dir.path() / "base";  // does not exist yet
    const fs::path exe = make_executable(dir.path() / "bin" / "sunavella-fm");
    // The base is passed with a trailing slash, which must not show up doubled in entry_path().
    LoginItem item(c.kind, base.string() + "/", exe.string());
    EXPECT_EQ(item.entry_path(), (base / c.entry).string());

    EXPECT_FALSE(enabled(item));
    EXPECT_EQ(item.disable(), kOk) << "an absent entry is fine";

    ASSERT_EQ(item.enable(), kOk);
    EXPECT_TRUE(enabled(item));
    EXPECT_EQ(read_file(base / c.entry), item.entry_text(exe.string()));

    // Enabling again replaces the entry and leaves no temporary file behind.
    ASSERT_EQ(item.enable(), kOk);
    std::vector<fs::path> files;
    for (const auto& f : fs::directory_iterator((base / c.entry).parent_path())) files.push_back(f);
    EXPECT_EQ(files, std::vector<fs::path>{base / c.entry});

    ASSERT_EQ(item.disable(), kOk);
    EXPECT_FALSE(enabled(item));
    EXPECT_FALSE(fs::exists(base / c.entry));
    EXPECT_EQ(item.disable(), kOk);
  }
}

TEST(LoginItem, DesktopEntryStartsTheCanonicalExecutableHidden) {
  TempDir dir;
  const fs::path exe = make_executable(dir.path() / "real" / "sunavella-fm");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // The path runs through a symlink and a "..". The entry must name the file under "real" instead,
  // so that it does not depend on the link.
  LoginItem item(Kind::XdgAutostart, (dir.path() / "config").string(),
                 (dir.path() / "link" / ".." / "link" / "sunavella-fm").string());
  ASSERT_EQ(item.enable(), kOk);

  const std::string entry = read_file(item.entry_path());
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
  // The newlines on both sides make each search match a whole line, not the end of a longer key or
  // the start of a longer value.
  for (const char* line : {"\nType=Application\n", "\nName=Sunavella FM\n", "\nX-GNOME-Autostart-enabled=true\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line << " missing in\n" << entry;
  }
  auto arguments = parse_exec(exec_line(entry));
  ASSERT_TRUE(arguments) << exec_line(entry);
  EXPECT_EQ(*arguments, (std::vector<std::string>{fs::canonical(exe).string(), "--hidden"}));
}

TEST(LoginItem, ExecArgumentQuoting) {
  struct Case {
    const char* argument;
    const char* written;
  };
  // The second column is the text as it stands in the file, after both layers of escaping. For
  // "$HOME" quoting gives one backslash before the dollar sign and the value escape doubles it. A
  // line break needs only the value escape, so it gets a single backslash. An apostrophe, a space
  // or a semicolon forces quotes without a backslash, and a percent sign alone is doubled without
  // quotes.
  const Case cases[] = {
      {"/usr/bin/sunavella-fm", "/usr/bin/sunavella-fm"},
      {"/opt/Sunavella FM/sunavella-fm", "\"/opt/Sunavella FM/sunavella-fm\""},
      {"/opt/say \"om\"/fm", "\"/opt/say \\\\\"om\\\\\"/fm\""},
      {"/opt/$HOME/fm", "\"/opt/\\\\$HOME/fm\""},
      {"/opt/`id`/fm", "\"/opt/\\\\`id\\\\`/fm\""},
      {"/opt/back\\slash/fm", "\"/opt/back\\\\\\\\slash/fm\""},
      {"/opt/100%/fm", "/opt/100%%/fm"},
      {"/opt/50% off/%u", "\"/opt/50%% off/%%u\""},
      {"/opt/it's/fm", "\"/opt/it's/fm\""},
      {"/opt/a;b&c|d/fm", "\"/opt/a;b&c|d/fm\""},
      {"/opt/new\nline/fm", "\"/opt/new\\nline/fm\""},
      {"/opt/tab\there/fm", "\"/opt/tab\\there/fm\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const std::string written = desktop_exec_argument(c.argument);
    EXPECT_EQ(written, c.written);
    // The second argument shows that the first one ends where it should.
    auto parsed = parse_exec(written + " --hidden");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (std::vector<std::string>{c.argument, "--hidden"}));
  }
}

TEST(LoginItem, ExecutableWithAwkwardCharactersIsWrittenAsOneArgument) {
  TempDir dir;
  // The file has to exist under this name, because enable() fails for a missing executable.
  const fs::path exe = make_executable(dir.path() / "Sunavella \"FM\" $5 100% \\ `x`" / "fm");
  LoginItem item(Kind::XdgAutostart, (dir.path() / "config").string(), exe.string());
  ASSERT_EQ(item.enable(), kOk);
  auto arguments = parse_exec(exec_line(read_file(item.entry_path())));
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, (std::vector<std::string>{fs::canonical(exe).string(), "--hidden"}));
}

TEST(LoginItem, LaunchAgentPropertyList) {
  // Neither path needs to exist, as only text is produced. The entry uses the path given to
  // entry_text(), not the constructor's. Each of the five XML special characters must be escaped
  // once.
  LoginItem item(Kind::LaunchAgent, "/Users/listener", "/unused");
  EXPECT_EQ(item.entry_text("/Applications/R&B <Sunavella> \"FM\" 'x'.app/Contents/MacOS/fm"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>Sunavella FM</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/Applications/R&amp;B &lt;Sunavella&gt; &quot;FM&quot; "
            "&apos;x&apos;.app/Contents/MacOS/fm</string>\n"
            "    <string>--hidden</string>\n"
            "  </array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "</dict>\n"
            "</plist>\n");
  EXPECT_EQ(item.entry_path(), "/Users/listener/Library/LaunchAgents/Sunavella FM.plist");
}

TEST(LoginItem, FailuresAreAnsweredWithThePlatformsText) {
  const std::string no_entry = std::strerror(ENOENT);
  const std::string is_dir = std::strerror(EISDIR);
  const std::string loop = std::strerror(ELOOP);
  struct Case {
    const char* name;
    // Prepares the XDG configuration directory; returns the executable to use.
    std::function<fs::path(const fs::path& config, const fs::path& exe)> arrange;
    std::optional<std::string> enable_error;   // nullopt: any error
    std::optional<std::string> disable_error;  // "" : success
    std::variant<bool, std::string> query;
  };
  // A file in place of the directory counts as no entry for the query and for disable(). A
  // directory in place of the entry counts as enabled, but can be neither replaced nor removed.
  // The symlink points to itself, so following it fails with ELOOP, yet enable() succeeds by
  // replacing the link itself.
  const Case cases[] = {
      {"missing executable", [](const fs::path&, const fs::path& exe) { return exe.parent_path() / "gone"; }, no_entry,
       "", false},
      {"autostart is a file",
       [](const fs::path& config, const fs::path& exe) {
         fs::create_directories(config);
         std::ofstream(config / "autostart") << "x";
         return exe;
       },
       std::nullopt, "", false},
      {"entry is a directory",
       [](const fs::path& config, const fs::path& exe) {
         fs::create_directories(config / "autostart/com.sunavellafm.desktop.desktop/x");
         return exe;
       },
       std::nullopt, is_dir, true},
      {"entry is a symlink loop",
       [](const fs::path& config, const fs::path& exe) {
         fs::create_directories(config / "autostart");
         fs::create_symlink("com.sunavellafm.desktop.desktop", config / "autostart/com.sunavellafm.desktop.desktop");
         return exe;
       },
       "", "", loop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path config = dir.path() / "config";
    const fs::path exe = c.arrange(config, make_executable(dir.path() / "bin" / "fm"));
    LoginItem item(Kind::XdgAutostart, config.string(), exe.string());

    // The query comes first, since a successful enable() would change its answer, as in the
    // symlink case.
    EXPECT_EQ(item.is_enabled(), c.query);
    const Status enable = item.enable();
    if (!c.enable_error) {
      EXPECT_NE(enable, kOk);
      // EXPECT_NE does not stop the test, so the value is checked before it is dereferenced.
      if (enable) {
        EXPECT_FALSE(enable->empty());
      }
    } else if (c.enable_error->empty()) {
      EXPECT_EQ(enable, kOk);
    } else {
      EXPECT_EQ(enable, c.enable_error);
    }
    if (!c.enable_error || !c.enable_error->empty()) {
      // A failed enable leaves no temporary file next to where the entry goes.
      std::error_code ec;
      // With an error_code, a directory that cannot be opened gives an end iterator, and the loop
      // is skipped instead of throwing.
      for (const auto& f : fs::directory_iterator(config / "autostart", ec)) {
        EXPECT_EQ(f.path().filename(), "com.sunavellafm.desktop.desktop");
      }
    }
    const Status disable = item.disable();
    EXPECT_EQ(disable, c.disable_error->empty() ? kOk : c.disable_error);
  }
}

TEST(LoginItem, UnresolvedDirectoryFailsEveryOperation) {
  for (Kind kind : {Kind::XdgAutostart, Kind::LaunchAgent}) {
    // The executable is a valid one on Linux, which leaves the empty directory as the reason for
    // failure.
    LoginItem item(kind, "", "/proc/self/exe");
    EXPECT_NE(item.enable(), kOk);
    EXPECT_NE(item.disable(), kOk);
    EXPECT_TRUE(std::holds_alternative<std::string>(item.is_enabled()));
  }
}

TEST(LoginItem, ReadOnlyAutostartDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  TempDir dir;
  const fs::path autostart = dir.path() / "config" / "autostart";
  fs::create_directories(autostart);
  LoginItem item(Kind::XdgAutostart, (dir.path() / "config").string(), "/proc/self/exe");
  ASSERT_EQ(item.enable(), kOk);
  // Without write permission on the directory, files in it can still be looked up but not created,
  // replaced or removed. The entry is enabled beforehand, so the last check shows that both failed
  // calls left it in place.
  fs::permissions(autostart, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(item.enable(), std::strerror(EACCES));
  EXPECT_EQ(item.disable(), std::strerror(EACCES));
  EXPECT_TRUE(enabled(item));
}

// Puts the variables back on destruction, also when an ASSERT leaves the test early. A variable
// that was unset is kept as nullopt and unset again, not set to empty. The names are stored as
// pointers and must outlive the object.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(const std::vector<const char*>& names) {
    for (const char* name : names) {
      // The value is copied, because a later setenv() may invalidate the pointer from getenv().
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_) {
      value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(LoginItem, ThisSystemUsesTheEnvironmentAndTheRunningExecutable) {
  SavedEnvironment saved({"HOME", "XDG_CONFIG_HOME"});
  TempDir dir;
  struct Case {
    std::optional<std::string> home, config;
    std::string expected;  // relative to the temp dir; "" = unresolved
  };
  const std::string d = dir.path().string();
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME, and an absolute one works without
  // HOME. With neither, the path stays empty.
  const Case cases[] = {
      {d + "/home", d + "/xdg", "xdg/autostart/com.sunavellafm.desktop.desktop"},
      {d + "/home", std::nullopt, "home/.config/autostart/com.sunavellafm.desktop.desktop"},
      {d + "/home", "relative", "home/.config/autostart/com.sunavellafm.desktop.desktop"},
      {std::nullopt, d + "/xdg", "xdg/autostart/com.sunavellafm.desktop.desktop"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
    c.config ? setenv("XDG_CONFIG_HOME", c.config->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    SCOPED_TRACE(c.expected);
    const LoginItem item = LoginItem::for_this_system();
    EXPECT_EQ(item.entry_path(), c.expected.empty() ? "" : (dir.path() / c.expected).string());
  }

  // The last case left both variables unset, so a directory has to be given again before enabling.
  setenv("XDG_CONFIG_HOME", (d + "/xdg").c_str(), 1);
  const LoginItem item = LoginItem::for_this_system();
  ASSERT_EQ(item.enable(), kOk);
  auto arguments = parse_exec(exec_line(read_file(item.entry_path())));
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, (std::vector<std::string>{fs::canonical("/proc/self/exe").string(), "--hidden"}));
  // In the entry this path would mean whichever process opens it later, so the resolved file must
  // be written.
  EXPECT_NE(arguments->front(), "/proc/self/exe");
}

}  // namespace
}  // namespace sunavella
