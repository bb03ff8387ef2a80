/*
 * Checks os_info against the running system, then the parts it is made of: architecture names,
 * locale tags and the precedence of the locale variables. The precedence test rewrites the process
 * environment, so its fixture saves the variables first and restores them afterwards. The JSON
 * test fills an OsInfo by hand and so does not depend on the host.
 */
#include "page/os_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace sunavella {
namespace {

// Returns the line without its newline, or an empty string if the file cannot be read.
std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(OsInfo, DescribesThisLinuxSystem) {
  const OsInfo info = os_info();
  EXPECT_EQ(platform_name(), "linux");
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.os_type, "linux");
  EXPECT_EQ(info.family, "unix");
  EXPECT_EQ(info.exe_extension, "");
  EXPECT_EQ(info.version, first_line("/proc/sys/kernel/osrelease"));
  EXPECT_FALSE(info.arch.empty());
  // Catches a line end or a second word left in the machine name.
  EXPECT_EQ(info.arch.find_first_of(" \n"), std::string::npos) << info.arch;
}

TEST(OsInfo, ArchitectureNames) {
  struct Case {
    const char* machine;
    const char* arch;
  };
  for (const Case& c :
       {Case{"x86_64", "x86_64"}, Case{"amd64", "x86_64"}, Case{"aarch64", "aarch64"}, Case{"arm64", "aarch64"},
        Case{"i686", "x86"}, Case{"i386", "x86"}, Case{"armv7l", "arm"}, Case{"riscv64", "riscv64"}}) {
    EXPECT_EQ(arch_name(c.machine), c.arch) << c.machine;
  }
}

TEST(OsInfo, LocaleTags) {
  struct Case {
    const char* posix;
    std::optional<std::string> tag;
  };
  // The encoding after "." and the modifier after "@" are dropped and "_" becomes "-", so
  // "sr_RS.UTF-8@latin" gives "sr-RS". If "C", "POSIX" or nothing remains, there is no tag.
  const Case cases[] = {
      {"en_US.UTF-8", "en-US"},
      {"th_TH.UTF-8", "th-TH"},
      {"de_DE@euro", "de-DE"},
      {"sr_RS.UTF-8@latin", "sr-RS"},
      {"fr", "fr"},
      {"pt_BR", "pt-BR"},
      {"", std::nullopt},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {".UTF-8", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(locale_tag(c.posix), c.tag) << '"' << c.posix << '"';
}

class OsInfoLocale : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // nullopt keeps an unset variable apart from an empty one, so TearDown can unset it again.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      saved_[i] ? setenv(kNames[i], saved_[i]->c_str(), 1) : unsetenv(kNames[i]);
    }
  }
  // Same order as kNames; TearDown pairs the two by index.
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(OsInfoLocale, LocaleFollowsThePrecedenceOfTheVariables) {
  struct Case {
    std::optional<std::string> lc_all, lc_messages, lang;
    std::optional<std::string> locale;
  };
  const Case cases[] = {
      {"th_TH.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "th-TH"},
      {std::nullopt, "de_DE.UTF-8", "en_US.UTF-8", "de-DE"},
      {"", "", "en_GB.UTF-8", "en-GB"},  // empty counts as unset
      {std::nullopt, std::nullopt, "en_US.UTF-8", "en-US"},
      {"C", std::nullopt, "en_US.UTF-8", std::nullopt},  // C wins over LANG
      {std::nullopt, std::nullopt, "POSIX", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Must follow the order of kNames. Each row sets or unsets all three variables, so nothing
    // carries over from the row before.
    const std::optional<std::string>* values[] = {&c.lc_all, &c.lc_messages, &c.lang};
    for (size_t i = 0; i < 3; ++i) {
      *values[i] ? setenv(kNames[i], (*values[i])->c_str(), 1) : unsetenv(kNames[i]);
    }
    EXPECT_EQ(environment_locale(), c.locale) << c.locale.value_or("none");
    // The environment changes between rows, so a locale remembered from an earlier call would fail
    // here.
    EXPECT_EQ(os_info().locale, c.locale);
  }
}

TEST(OsInfo, JsonForTheUi) {
  OsInfo info{"linux", "linux", "unix", "6.1.0-18-amd64", "x86_64", "", "en-US"};
  EXPECT_EQ(info.to_json(), nlohmann::json::parse(R"({
    "osType": "linux", "platform": "linux", "family": "unix", "version": "6.1.0-18-amd64",
    "arch": "x86_64", "exeExtension": "", "locale": "en-US"})"));
  info.locale.reset();
  const nlohmann::json json = info.to_json();
  // Has to stop the test when the key is absent: operator[] on a const json must not be given a
  // missing key.
  ASSERT_TRUE(json.contains("locale"));
  EXPECT_TRUE(json["locale"].is_null());
}

}  // namespace
}  // namespace sunavella
