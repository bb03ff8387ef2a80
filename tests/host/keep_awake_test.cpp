/*
 * Drives one KeepAwake through a run of player snapshots and checks that the shell is asked to
 * hold off suspend, or to let go, just when the wanted state changes. After each update the held
 * state is compared with the expected one; the number and order of requests are checked at the
 * end. The steps share one shell and one KeepAwake, so their order matters.
 */
#include "desktop/keep_awake.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace sunavella {
namespace {

// Counts every request, also those the fake shell would find redundant.
struct CountingShell : testing::FakeShell {
  int requests = 0;
  void inhibit_suspend(std::optional<std::string> reason) override {
    ++requests;
    FakeShell::inhibit_suspend(std::move(reason));
  }
};

TEST(KeepAwake, HeldWhileSoundIsWantedAndTheSwitchIsOnAskedOnlyAtEachChange) {
  CountingShell shell;
  KeepAwake awake(shell);
  const auto snapshot = [](bool playing, bool loading, bool reconnecting, bool keep_awake = true) {
    PlayerSnapshot s;
    s.playing = playing;
    s.loading = loading;
    s.reconnecting = reconnecting;
    s.keep_awake = keep_awake;
    return s;
  };
  struct Step {
    const char* what;
    PlayerSnapshot snapshot;
    bool held;
  };
  for (const Step& step : {
           Step{"stopped", snapshot(false, false, false), false},
           Step{"starting", snapshot(false, true, false), true},
           Step{"playing", snapshot(true, false, false), true},
           Step{"brought back", snapshot(false, false, true), true},
           Step{"the switch turned off while playing", snapshot(true, false, false, false), false},
           Step{"and on again", snapshot(true, false, false), true},
           Step{"paused", snapshot(false, false, false), false},
           Step{"the switch off while stopped", snapshot(false, false, false, false), false},
           Step{"playing with the switch off", snapshot(true, false, false, false), false},
       }) {
    awake.update(step.snapshot);
    EXPECT_EQ(shell.inhibited.has_value(), step.held) << step.what;
  }
  // One request per change, none for snapshots that change nothing.
  EXPECT_EQ(shell.requests, 4);
  // "starting" inhibits, turning the switch off releases, turning it on again inhibits and
  // "paused" releases. The first "stopped" adds no release, as nothing was held before it.
  EXPECT_EQ(shell.inhibit_calls, (std::vector<std::string>{"inhibit Playing Sunavella FM", "release",
                                                           "inhibit Playing Sunavella FM", "release"}));
}

}  // namespace
}  // namespace sunavella
