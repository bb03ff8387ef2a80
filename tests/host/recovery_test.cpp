#include "recovery.h"

#include <gtest/gtest.h>

#include "app.h"
#include "fake_shell.h"
#include "mini_player.h"

namespace sunavella {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell.create_window(main_window_spec()), kOk);
    ASSERT_EQ(shell.create_window(mini_window_spec()), kOk);
  }
  const std::string& loaded(const std::string& label) { return shell.windows.at(label).loaded; }

  FakeShell shell;
  std::chrono::steady_clock::time_point now{};
  PageRecovery recovery{shell, [this] { return now; }};
};

TEST_F(RecoveryTest, TheMainWindowReloadsPlayingOnlyIfItsPlayerWas) {
  struct Case {
    const char* snapshot;
    const char* reloads;
  };
  for (const Case& c : {
           Case{nullptr, "app://localhost/index.html"},  // nothing relayed yet
           Case{R"({"isPlaying":true,"isLoading":false})", "app://localhost/index.html?resume=play"},
           Case{R"({"isPlaying":false,"isLoading":true})", "app://localhost/index.html?resume=play"},
           Case{R"({"isPlaying":false,"isLoading":false})", "app://localhost/index.html"},
           Case{R"({"isPlaying":"yes"})", "app://localhost/index.html"},
           // a snapshot that cannot be read leaves what the last one said
           Case{R"({"isPlaying":true})", "app://localhost/index.html?resume=play"},
           Case{"not json", "app://localhost/index.html?resume=play"},
       }) {
    SCOPED_TRACE(c.snapshot ? c.snapshot : "(none)");
    if (c.snapshot) recovery.main_state_relayed(c.snapshot);
    now += 1h;  // no crash loop here
    recovery.page_gone("main");
    EXPECT_EQ(loaded("main"), c.reloads);
  }
}

TEST_F(RecoveryTest, TheMiniWindowReloadsItsOwnRouteAndNeverPlays) {
  recovery.main_state_relayed(R"({"isPlaying":true})");
  recovery.page_gone("mini");
  EXPECT_EQ(loaded("mini"), "app://localhost/index.html#/mini");
  EXPECT_EQ(loaded("main"), "app://localhost/index.html");  // untouched
}

TEST_F(RecoveryTest, MoreThanThreeDeathsInAMinuteShowTheErrorPage) {
  for (int i = 0; i < 3; ++i) {
    recovery.page_gone("main");
    EXPECT_EQ(loaded("main"), "app://localhost/index.html") << i;
    now += 19s;
  }
  recovery.page_gone("main");  // the fourth within 57 s
  EXPECT_TRUE(loaded("main").starts_with("html:")) << loaded("main");
  EXPECT_NE(loaded("main").find(R"(href="app://localhost/index.html">Reload</a>)"), std::string::npos);
  // Each window counts its own deaths.
  recovery.page_gone("mini");
  EXPECT_EQ(loaded("mini"), "app://localhost/index.html#/mini");
  // Once the earlier ones are more than a minute old, it reloads again.
  now += 61s;
  recovery.page_gone("main");
  EXPECT_EQ(loaded("main"), "app://localhost/index.html");
}

TEST_F(RecoveryTest, TheMiniErrorPageLeadsBackToTheMiniRoute) {
  for (int i = 0; i < 4; ++i) recovery.page_gone("mini");
  EXPECT_NE(loaded("mini").find(R"(href="app://localhost/index.html#/mini">Reload</a>)"), std::string::npos);
}

}  // namespace
}  // namespace sunavella
