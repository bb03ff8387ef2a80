/*
 * Checks the main window's definition, its hiding and return, and failed starts, with an App
 * driven on a FakeShell. The fake keeps windows by label, logs shell calls as text and returns a
 * chosen error for an operation named in its fail map. The close and second-start tests need
 * App::start() to succeed first, because it creates the window and registers the handlers they set
 * off.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace sunavella {
namespace {

using testing::FakeShell;

TEST(MainWindow, ManifestDefinition) {
  const WindowSpec spec = main_window_spec();
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.title, "Sunavella FM \xE2\x80\x94 The Sound of Stillness");
  EXPECT_EQ(spec.url, "app://localhost/index.html");
  EXPECT_EQ(std::pair(spec.width, spec.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(spec.min_width, spec.min_height), std::pair(800, 600));
  EXPECT_EQ(std::pair(spec.max_width, spec.max_height), std::pair(0, 0));
  EXPECT_FALSE(spec.decorated);
  EXPECT_TRUE(spec.centered && spec.visible && spec.focused && spec.resizable);
  EXPECT_FALSE(spec.keep_above || spec.transparent);
}

TEST(MainWindow, CloseRequestHidesInsteadOfClosing) {
  FakeShell shell;
  App app(shell);
  ASSERT_EQ(app.start(), kOk);
  ASSERT_TRUE(shell.windows.at("main").visible);

  EXPECT_TRUE(shell.user_closes("main"));  // vetoed
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(shell.windows.at("main").visible);

  // A close request on the hidden window changes nothing more.
  EXPECT_TRUE(shell.user_closes("main"));
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(shell.windows.at("main").visible);

  // The page's own close control ends in the same request.
  ASSERT_EQ(shell.show_window("main"), kOk);
  EXPECT_EQ(shell.close_window("main"), kOk);
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(shell.windows.at("main").visible);
}

TEST(MainWindow, FailedHideIsIgnoredAndCloseStillVetoed) {
  FakeShell shell;
  App app(shell);
  ASSERT_EQ(app.start(), kOk);
  // Only the hide is made to fail. The veto must not depend on it, or the window would be
  // destroyed and nothing left to show again.
  shell.fail["hide"] = "cannot hide";
  EXPECT_TRUE(shell.user_closes("main"));
  EXPECT_TRUE(shell.has_window("main"));
}

TEST(MainWindow, OtherEventsAreIgnored) {
  FakeShell shell;
  App app(shell);
  // The handler is called directly, with no start and so no window; false means no veto, and the
  // empty log shows that the shell was not asked for anything.
  EXPECT_FALSE(app.on_main_window_event(WindowEvent::Destroyed));
  EXPECT_TRUE(shell.calls.empty());
}

TEST(SecondStart, BringsTheMainWindowBackAsTheTraysShowDoes) {
  FakeShell shell;
  App app(shell);
  ASSERT_EQ(app.start(), kOk);
  ASSERT_TRUE(shell.second_start);
  EXPECT_TRUE(shell.user_closes("main"));
  // Focus is cleared by hand so that the check below can pass only if second_start() sets it;
  // clearing the log drops the calls made by the start and the close.
  shell.windows.at("main").focused = false;
  shell.calls.clear();

  shell.second_start();
  EXPECT_TRUE(shell.is_window_focused("main"));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "focus main"}));
  // Over a visible window: raised and focused again, nothing else.
  shell.second_start();
  // Two calls from each second start, so 2 + 2 since the log was cleared.
  EXPECT_EQ(shell.calls.size(), 4u);
  // A failed show still tries the focus.
  shell.fail["show"] = "cannot show";
  shell.second_start();
  EXPECT_EQ(shell.calls.back(), "focus main");
}

TEST(Start, FailuresEndTheStartWithTheShellsText) {
  {
    FakeShell shell;
    shell.fail["create"] = "no display";
    EXPECT_EQ(App(shell).start(), Status("no display"));
  }
  {
    FakeShell shell;  // the set-up hook needs the main window
    EXPECT_TRUE(App(shell).setup().has_value());
  }
  {
    FakeShell shell;
    shell.fail["handle"] = "handler refused";
    EXPECT_EQ(App(shell).start(), Status("handler refused"));
  }
}

}  // namespace
}  // namespace sunavella
