/*
 * Checks that DesktopWatch turns raw desktop notifications into page events, and that
 * reconnect_limit_script turns a plain positive number of seconds into a script and refuses other
 * text. Each watch test builds the watch over a FakeShell with a starting state, calls the
 * notification methods directly and reads the outcome from the shell's emitted list. Failed
 * emissions are simulated through the shell's fail map. The reconnect tests need no shell: they
 * look at the returned script, or at the reason written through the second argument.
 */
#include "desktop/desktop_watch.h"

#include <gtest/gtest.h>

#include "app/reconnect_limit.h"
#include "fake_shell.h"

namespace sunavella {
namespace {

using testing::FakeShell;

// Lists the emitted event names in order, without the power saver's, which carry a payload.
// Another event that has a payload fails the calling test but is still listed.
std::vector<std::string> events(const FakeShell& shell) {
  std::vector<std::string> names;
  for (const auto& [event, payload] : shell.emitted) {
    if (event == kPowerSaverEvent) continue;
    EXPECT_FALSE(payload) << event;
    names.push_back(event);
  }
  return names;
}

TEST(DesktopWatch, AnnouncesANetworkThatComesBackOrBecomesFull) {
  struct Step {
    bool available, full;
    bool announced;
  };
  // Starting online with full connectivity.
  const std::vector<Step> steps = {
      {true, true, false},                                               // the same again (a route change elsewhere)
      {false, false, false},                                             // gone
      {false, false, false}, {true, false, true},                        // back, behind a captive portal for now
      {true, false, false},  {true, true, true},                         // the portal passed: the internet is reachable
      {true, true, false},   {false, false, false}, {true, true, true},  // back at once with full connectivity
  };
  FakeShell shell;
  DesktopWatch watch(shell, true, true);
  std::size_t expected = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    watch.network_changed(steps[i].available, steps[i].full);
    if (steps[i].announced) ++expected;
    // Comparing the running total after each step ties a missing or extra event to the step that
    // caused it. ASSERT stops there because the later totals would be off as well.
    ASSERT_EQ(shell.emitted.size(), expected) << "step " << i;
  }
  // The three are the return behind the portal, the passing of the portal, and the return straight
  // to full connectivity.
  EXPECT_EQ(events(shell), std::vector<std::string>(3, "network-available"));
}

TEST(DesktopWatch, AStartOfflineAnnouncesTheFirstNetwork) {
  FakeShell shell;
  DesktopWatch watch(shell, false, false);
  // The watch was told it starts offline, so even this first report counts as a change.
  watch.network_changed(true, true);
  EXPECT_EQ(events(shell), std::vector<std::string>{"network-available"});
}

TEST(DesktopWatch, AnnouncesTheWakingNotTheSleeping) {
  FakeShell shell;
  DesktopWatch watch(shell, true, true);
  // The argument is true when the machine is about to sleep and false once it is awake again.
  watch.prepare_for_sleep(true);
  EXPECT_TRUE(shell.emitted.empty());
  watch.prepare_for_sleep(false);
  EXPECT_EQ(events(shell), std::vector<std::string>{"system-resume"});
}

TEST(DesktopWatch, AFailedEmissionIsDropped) {
  FakeShell shell;
  shell.fail["emit"] = "no window";
  DesktopWatch watch(shell, false, false);
  watch.network_changed(true, true);
  watch.prepare_for_sleep(false);
  EXPECT_TRUE(shell.emitted.empty());
  shell.fail.clear();
  // Going offline first makes the next report a change again. One event in the end, not two, shows
  // that the failed one was not kept for later.
  watch.network_changed(false, false);
  watch.network_changed(true, true);
  EXPECT_EQ(events(shell), std::vector<std::string>{"network-available"});
}

TEST(DesktopWatch, EachChangeOfThePowerSaverIsToldToThePagesAndToTheHost) {
  FakeShell shell;
  DesktopWatch watch(shell, true, true);
  std::vector<bool> told;
  watch.on_power_saver([&](bool on) { told.push_back(on); });
  EXPECT_FALSE(watch.power_saver());
  // The monitor notifies on every property change; only changes are told.
  for (bool on : {false, true, true, false, false, true}) watch.power_saver_changed(on);
  // Starting from off, the reports off, on, on, off, off, on contain three changes: on, off, on.
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(watch.power_saver());
  std::vector<std::pair<std::string, std::string>> sent;
  // An event without a payload would show up as "(none)" and fail the comparison below.
  for (const auto& [event, payload] : shell.emitted) sent.emplace_back(event, payload.value_or("(none)"));
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                      {"power-saver", "true"}, {"power-saver", "false"}, {"power-saver", "true"}}));
}

TEST(DesktopWatch, APowerSaverNobodyHeardOfIsStillKnownWhenAsked) {
  // The page asks with get_power_saver when it starts; an emission that
  // failed (no window yet) does not make the host forget the state.
  FakeShell shell;
  shell.fail["emit"] = "no window";
  DesktopWatch watch(shell, true, true);
  watch.power_saver_changed(true);
  EXPECT_TRUE(watch.power_saver());
  EXPECT_TRUE(shell.emitted.empty());
}

// The seconds are written as a floating-point number whatever the text looked like: 12 becomes
// 12.0 and 007 becomes 7.0. One day, 86400, is still accepted.
TEST(ReconnectLimit, APositiveNumberOfSecondsBecomesTheScript) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12", "window.__SUNAVELLA_RECONNECT__ = Object.freeze({\"limitSeconds\":12.0});"},
      {"0.5", "window.__SUNAVELLA_RECONNECT__ = Object.freeze({\"limitSeconds\":0.5});"},
      {"86400", "window.__SUNAVELLA_RECONNECT__ = Object.freeze({\"limitSeconds\":86400.0});"},
      {"007", "window.__SUNAVELLA_RECONNECT__ = Object.freeze({\"limitSeconds\":7.0});"},
  };
  for (const auto& [text, script] : cases) {
    std::string why;
    const auto made = reconnect_limit_script(text, &why);
    ASSERT_TRUE(made) << text << ": " << why;
    EXPECT_EQ(*made, script);
  }
}

// Zero, signs, exponents, hexadecimal, spaces, trailing text and anything above 86400 are refused,
// so 86400.5 fails by half a second. The reason has to name the setting.
TEST(ReconnectLimit, AnythingElseIsRefusedWithTheReason) {
  for (const char* bad : {"0", "0.0", "-5", "+5", "1e3", "12s", " 12", "1.2.3", ".", "", "86400.5", "nan", "inf",
                          "0x10", "12;alert(1)", "99999999999999999999999999999999999"}) {
    std::string why;
    EXPECT_FALSE(reconnect_limit_script(bad, &why)) << bad;
    EXPECT_NE(why.find("SUNAVELLA_RECONNECT_LIMIT_SECONDS"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace sunavella
