#include "desktop/url_opener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace sunavella {
namespace {

// What the handler is given for each accepted address: the address parsed
// and written out again.
TEST(UrlOpener, AcceptsWebMailAndTelephoneAddresses) {
  struct Case {
    const char* url;
    const char* handed_over;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://sunavellafm.com", "https://sunavellafm.com"},
           {"http://radio.sunavellafm.com/public/history", "http://radio.sunavellafm.com/public/history"},
           {"https://www.facebook.com/sunavellafm?ref=app", "https://www.facebook.com/sunavellafm?ref=app"},
           {"https://ab", "https://ab"},
           {"https://a", "https://a"},
           {"https://sunavellafm.com/#schedule", "https://sunavellafm.com/#schedule"},
           {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
           {"http://[::1]:8080/x", "http://[::1]:8080/x"},
           // International names reach the handler in their ASCII form, and
           // characters outside ASCII percent-encoded.
           {"http://\u00e9.example/", "http://xn--9ca.example/"},
           {"https://sunavellafm.com/d\u00e9j\u00e0?q=\u65e5", "https://sunavellafm.com/d%C3%A9j%C3%A0?q=%E6%97%A5"},
           // No shell ever sees the address, so its punctuation is harmless.
           {"https://x.com/$(touch${IFS}/tmp/x);rm${IFS}-rf${IFS}~",
            "https://x.com/$(touch${IFS}/tmp/x);rm${IFS}-rf${IFS}~"},
           {"mailto:info@sunavellafm.com", "mailto:info@sunavellafm.com"},
           {"mailto:first.last+radio@mail.example.org", "mailto:first.last+radio@mail.example.org"},
           {"tel:0812345678", "tel:0812345678"},
           {"tel:+94 11 234 5678", "tel:+94%2011%20234%205678"},
           {"tel:+1 (555) 010-0199", "tel:+1%20(555)%20010-0199"},
       }) {
    EXPECT_EQ(opener_address(c.url), std::optional<std::string>(c.handed_over)) << c.url;
  }
}

TEST(UrlOpener, RefusesEverythingElse) {
  for (const char* url : {
           "",
           "file:///etc/passwd",
           "/home/listener/music.mp3",
           "javascript:alert(1)",
           "data:text/html,<b>x</b>",
           "sunavella://open",
           "ftp://ftp.example.com/file",
           "https://",
           "http:// x",
           "https:///etc/passwd",
           " https://sunavellafm.com",
           "HTTPS://SUNAVELLAFM.COM",
           "httpx://sunavellafm.com",
           // user information: a page can dress one host up as another
           "http://user:pass@host/",
           "https://sunavellafm.com@evil.example/",
           "https://@evil.example/",
           // white space and control characters, also where a handler would
           // read what follows as its own option
           "https://sunavellafm.com/a b",
           "https://sunavellafm.com/\n--help",
           "https://sunavellafm.com/\t",
           "https://sunavellafm.com/\r\nx",
           "https://sunavellafm.com/\u00a0",
           "https://sunavellafm.com/\u2028",
           "https://sunavellafm.com/\u202egnp.exe",  // a direction override
           "https://sunavellafm.com/\x7f",
           "https://sunavellafm.com/\xff",  // not UTF-8
           "https://ho%20st/",
           "https://a<b/",
           "https://host:99999/",
           // mail: one address and nothing after it
           "mailto:",
           "mailto:@example.com",
           "mailto:listener",
           "mailto:a@b?attach=/etc/passwd",
           "mailto:listener?subject=Hello there",
           "mailto:a@b,c@d",
           "mailto:a%0ABcc:x@b",
           "mailto:a@",
           "mailto:a@b c",
           // telephone: digits and + - ( ) and inner spaces only
           "tel:",
           "tel:abc",
           "tel:+",
           "tel: 0812345678",
           "tel:0812345678 ",
           "tel:0812345678;ext=1",
           "tel:0812\n345678",
       }) {
    EXPECT_FALSE(url_allowed(url)) << url;
  }
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "url-opener-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Points SUNAVELLA_URL_OPENER at a stand-in for the default handler that
// writes its arguments, each ended by a NUL, into a file.
class UrlOpenerWithRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("SUNAVELLA_URL_OPENER");
    if (old) saved_ = old;
    recorder_ = dir_.path() / "recorder";
    record_ = dir_.path() / "argv";
    std::ofstream(recorder_) << "#!/bin/sh\n"
                             << "printf '%s\\0' \"$@\" > '" << record_.string() << ".part'\n"
                             << "mv '" << record_.string() << ".part' '" << record_.string() << "'\n";
    fs::permissions(recorder_, fs::perms::owner_all);
    setenv("SUNAVELLA_URL_OPENER", recorder_.c_str(), 1);
  }
  void TearDown() override {
    saved_ ? setenv("SUNAVELLA_URL_OPENER", saved_->c_str(), 1) : unsetenv("SUNAVELLA_URL_OPENER");
  }

  // The recorded arguments once the stand-in has finished.
  std::optional<std::vector<std::string>> recorded_arguments() {
    for (int i = 0; i < 2000 && !fs::exists(record_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!fs::exists(record_)) return std::nullopt;
    std::ifstream in(record_, std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    fs::remove(record_);
    return arguments;
  }

  TempDir dir_;
  fs::path recorder_, record_;
  std::optional<std::string> saved_;
};

TEST_F(UrlOpenerWithRecorder, PassesTheAddressAsOneArgumentWithoutAShell) {
  const fs::path marker = dir_.path() / "ran";
  const std::string urls[] = {
      "https://sunavellafm.com/",
      "https://x.com/?q=\"quoted\"&r='single'",
      "https://x.com/;touch${IFS}" + marker.string(),
      "https://x.com/$(touch${IFS}" + marker.string() + ")",
      "https://x.com/`touch${IFS}" + marker.string() + "`",
      "https://x.com/|touch>" + marker.string(),
      "mailto:info@sunavellafm.com",
      "tel:0812345678",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    ASSERT_EQ(open_url(url), kOk);
    EXPECT_EQ(recorded_arguments(), std::vector<std::string>{*opener_address(url)});
  }
  EXPECT_FALSE(fs::exists(marker)) << "a shell interpreted the address";
}

TEST_F(UrlOpenerWithRecorder, RefusedTargetsStartNothing) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "sunavella://x", "mailto:a@b?attach=/etc/passwd",
                          "https://sunavellafm.com/\n--help"}) {
    SCOPED_TRACE(url);
    const Status status = open_url(url);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->find(url), std::string::npos) << *status;
  }
  // A later allowed address is the first thing the stand-in ever records.
  ASSERT_EQ(open_url("https://sunavellafm.com"), kOk);
  EXPECT_EQ(recorded_arguments(), std::vector<std::string>{"https://sunavellafm.com"});
}

// The handler gets the desktop's session bus, not the one this process's
// environment names first (the pages' own), and the rest of the environment.
TEST_F(UrlOpenerWithRecorder, TheHandlerStartsOnTheDesktopsSessionBus) {
  std::ofstream(recorder_) << "#!/bin/sh\n"
                           << "printf '%s\\0' \"$DBUS_SESSION_BUS_ADDRESS\" \"$SUNAVELLA_URL_OPENER\" > '"
                           << record_.string() << ".part'\n"
                           << "mv '" << record_.string() << ".part' '" << record_.string() << "'\n";
  const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved_bus = old_bus ? std::optional<std::string>(old_bus) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/pages-bus;unix:path=/tmp/desktop-bus", 1);
  set_opener_session_bus("unix:path=/tmp/desktop-bus");
  ASSERT_EQ(open_url("https://sunavellafm.com/"), kOk);
  EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"unix:path=/tmp/desktop-bus", recorder_.string()}));
  set_opener_session_bus("");
  saved_bus ? setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1) : unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Puts the temporary directory first on PATH for the test's duration.
class UrlOpenerOnPath : public UrlOpenerWithRecorder {
 protected:
  void SetUp() override {
    UrlOpenerWithRecorder::SetUp();
    const char* path = std::getenv("PATH");
    if (path) saved_path_ = path;
    setenv("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    saved_path_ ? setenv("PATH", saved_path_->c_str(), 1) : unsetenv("PATH");
    UrlOpenerWithRecorder::TearDown();
  }
  std::optional<std::string> saved_path_;
};

TEST_F(UrlOpenerOnPath, BareHandlerNameIsLookedUpOnThePath) {
  setenv("SUNAVELLA_URL_OPENER", "recorder", 1);
  ASSERT_EQ(open_url("https://sunavellafm.com/path"), kOk);
  EXPECT_EQ(recorded_arguments(), std::vector<std::string>{"https://sunavellafm.com/path"});
}

TEST_F(UrlOpenerOnPath, HandlerThatCannotStartIsAnError) {
  const fs::path plain = dir_.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string opener;
    int error;
  };
  const Case cases[] = {
      {(dir_.path() / "missing").string(), ENOENT},
      {"sunavella-no-such-opener", ENOENT},
      {dir_.path().string(), EACCES},  // a directory
      {plain.string(), EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opener);
    setenv("SUNAVELLA_URL_OPENER", c.opener.c_str(), 1);
    EXPECT_EQ(open_url("https://sunavellafm.com"), std::strerror(c.error));
  }
}

// Children of this process that have ended but were not waited for.
std::vector<std::string> zombie_children() {
  std::vector<std::string> zombies;
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == parent) zombies.push_back(line);
  }
  return zombies;
}

TEST_F(UrlOpenerWithRecorder, FinishedHandlersAreReaped) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(open_url("https://sunavellafm.com/" + std::to_string(i)), kOk);
    ASSERT_TRUE(recorded_arguments());
  }
  std::vector<std::string> zombies = zombie_children();
  for (int i = 0; i < 2000 && !zombies.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    zombies = zombie_children();
  }
  EXPECT_TRUE(zombies.empty()) << zombies.front();
}

}  // namespace
}  // namespace sunavella
