/*
 * Runs open_mini_player and close_mini_player against a FakeShell and compares what the shell
 * recorded with tables of scenarios. For each row, prepare builds the starting windows and arms at
 * most one failure, the test makes its call on that shell, and check compares status, operations,
 * events and visibility. A separate test pins the fields returned by mini_window_spec.
 */
#include "app/mini_player.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace sunavella {
namespace {

using testing::FakeShell;
using Calls = std::vector<std::string>;

struct Scenario {
  const char* name;
  bool mini_open;
  bool main_exists;
  bool main_visible;
  const char* failing;  // operation made to fail, or ""
  Status result;
  // Includes the operation that fails: the "hide fails" row still ends with "hide main". A failing
  // emit adds nothing here.
  Calls calls;  // window operations in order
  bool request_emitted;
  // Read only when main_exists is true; other rows just put false.
  bool main_visible_after;
};

FakeShell prepare(const Scenario& s) {
  FakeShell shell;
  if (s.main_exists) {
    WindowSpec main;
    main.label = "main";
    main.visible = s.main_visible;
    // Unfocused at the start, so the focus checked after closing must come from the call under
    // test.
    main.focused = false;
    EXPECT_EQ(shell.create_window(main), kOk);
  }
  if (s.mini_open) {
    EXPECT_EQ(shell.create_window(mini_window_spec()), kOk);
  }
  // Drops the "create" entries of the setup. The failure is armed after it, so a failing "create"
  // hits the tested call and not the preparation.
  shell.calls.clear();
  if (*s.failing) shell.fail[s.failing] = std::string("cannot ") + s.failing;
  return shell;
}

void check(FakeShell& shell, const Scenario& s, const Status& result) {
  EXPECT_EQ(result, s.result) << s.name;
  EXPECT_EQ(shell.calls, s.calls) << s.name;
  EXPECT_EQ(!shell.emitted.empty(), s.request_emitted) << s.name;
  for (const auto& [event, payload] : shell.emitted) {
    EXPECT_EQ(event, "radio-request-state") << s.name;
    EXPECT_EQ(payload, std::nullopt) << s.name;
  }
  // Without a main window, at() would throw.
  if (s.main_exists) {
    EXPECT_EQ(shell.windows.at("main").visible, s.main_visible_after) << s.name;
  }
}

TEST(OpenMiniPlayer, EveryStepAndFailure) {
  const Scenario scenarios[] = {
      {"builds, hides main, asks for state", false, true, true, "", kOk, {"create mini", "hide main"}, true, false},
      {"main already hidden", false, true, false, "", kOk, {"create mini", "hide main"}, true, false},
      {"no main window", false, false, false, "", kOk, {"create mini"}, true, false},
      {"open: only focused, main untouched", true, true, true, "", kOk, {"focus mini"}, false, true},
      {"open, focus fails", true, true, false, "focus", "cannot focus", {"focus mini"}, false, false},
      {"build refused", false, true, true, "create", "cannot create", {"create mini"}, false, true},
      {"hide fails", false, true, true, "hide", "cannot hide", {"create mini", "hide main"}, false, true},
      {"emit fails", false, true, true, "emit", "cannot emit", {"create mini", "hide main"}, false, false},
  };
  for (const Scenario& s : scenarios) {
    FakeShell shell = prepare(s);
    // The call runs while the arguments are evaluated; check takes the shell by reference and so
    // sees its state afterwards.
    check(shell, s, open_mini_player(shell));
    // A failure after the build leaves the new window open; none is undone.
    const bool built = s.calls.size() > 0 && s.calls[0] == "create mini" && std::string(s.failing) != "create";
    // A refused create is logged too, so "create mini" in the calls does not prove that the window
    // exists.
    if (built) {
      EXPECT_TRUE(shell.has_window("mini")) << s.name;
    }
  }
}

TEST(OpenMiniPlayer, TheWindowAsBuilt) {
  const WindowSpec spec = mini_window_spec();
  EXPECT_EQ(spec.label, "mini");
  EXPECT_EQ(spec.url, "app://localhost/index.html#/mini");
  EXPECT_EQ(spec.title, "Sunavella FM \xE2\x80\x94 Mini Player");
  // Counts bytes, not characters: the dash takes three in UTF-8, so 12 + 1 + 3 + 1 + 11 = 28.
  EXPECT_EQ(spec.title.size(), 28u);
  EXPECT_EQ(std::pair(spec.width, spec.height), std::pair(340, 120));
  EXPECT_EQ(std::pair(spec.min_width, spec.max_width), std::pair(0, 0));
  EXPECT_FALSE(spec.resizable || spec.decorated);
  EXPECT_TRUE(spec.transparent && spec.keep_above && spec.visible && spec.centered && spec.focused);
}

TEST(CloseMiniPlayer, EveryStepAndFailure) {
  const Scenario scenarios[] = {
      {"closes, shows and focuses main",
       true,
       true,
       false,
       "",
       kOk,
       {"close mini", "show main", "focus main"},
       false,
       true},
      {"no mini window: main still shown", false, true, false, "", kOk, {"show main", "focus main"}, false, true},
      {"no windows at all", false, false, false, "", kOk, {}, false, false},
      {"close fails: main unchanged", true, true, false, "close", "cannot close", {"close mini"}, false, false},
      {"show fails: no focus", true, true, false, "show", "cannot show", {"close mini", "show main"}, false, false},
      {"focus fails",
       true,
       true,
       false,
       "focus",
       "cannot focus",
       {"close mini", "show main", "focus main"},
       false,
       true},
  };
  for (const Scenario& s : scenarios) {
    FakeShell shell = prepare(s);
    check(shell, s, close_mini_player(shell));
    // Closed for good, not hidden; a failed close leaves it as it was.
    EXPECT_EQ(shell.has_window("mini"), s.mini_open && std::string(s.failing) == "close") << s.name;
    // A row with a failure never gets as far as a successful focus, so only clean runs with a main
    // window are checked.
    if (s.main_exists && !*s.failing) {
      EXPECT_TRUE(shell.windows.at("main").focused) << s.name;
    }
  }
}

}  // namespace
}  // namespace sunavella
