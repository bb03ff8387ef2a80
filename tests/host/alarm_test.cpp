/*
 * Steps the alarm logic through fixed moments of local time and checks what it tells the player,
 * the chime and the notifier. The first tests cover the stored text and the calculation of the
 * next ring on their own. The rest use a rig whose clock moves when the test moves it; each check
 * of the alarm reads the stored text, the time and the player's state through callbacks and leaves
 * its effects in one log. Times are built after the fixture has set the zone, because the
 * conversion to seconds depends on it.
 */
#include "desktop/alarm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

// GCC 12 at -O2 takes the std::string inside the rig's std::optional, set from
// a test and copied out by the alarm's reader, for uninitialized: a false
// positive of its inlining of std::optional's assignment.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace sunavella {
namespace {

// The alarm's days and times are local: these tests run in London, which
// moves its clocks in March and October.
class InLondon : public ::testing::Test {
 protected:
  // The old value is copied before setenv, since the pointer from getenv may no longer be valid
  // once the variable changes. Without tzset the C library could go on using the zone it had
  // loaded before.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (tz) saved_ = tz;
    setenv("TZ", "Europe/London", 1);
    tzset();
  }
  // An unset variable has to be unset again: an empty TZ is a different setting from none at all.
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Turns a local wall-clock time into seconds since the epoch. std::tm counts years from 1900 and
  // months from 0, so January 2027 goes in as year 127, month 0.
  static std::int64_t local(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value makes mktime work out whether summer time applies on that date. With 0, a
    // time such as 06:30 on 28 March 2027 would be read as winter time and come out an hour off.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// Index 0 of the days is Sunday and index 6 Saturday. The volume keeps its default.
AlarmSetting at(int hour, int minute, std::array<bool, 7> days = {true, true, true, true, true, true, true}) {
  AlarmSetting a;
  a.on = true;
  a.hour = hour;
  a.minute = minute;
  a.days = days;
  return a;
}

// Day numbers are used directly as indexes, so 1 to 5 set Monday to Friday and leave both ends of
// the array false.
TEST(AlarmSettingText, ReadsWhatThePageWrites) {
  const auto a = parse_alarm(R"({"on":true,"time":"06:30","days":[1,2,3,4,5],"volume":0.35})");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->on);
  EXPECT_EQ(alarm_time_text(*a), "06:30");
  EXPECT_EQ(a->days, (std::array<bool, 7>{false, true, true, true, true, true, false}));
  EXPECT_DOUBLE_EQ(a->volume, 0.35);
}

// Text that is not a JSON object gives no alarm at all, while a bad field inside an object costs
// just that field. In the fifth case "24:00" falls back to 07:00 and volume 7 is limited to 1, yet
// the alarm stays on. From the list of days 3 alone survives: 9 and -1 are out of range, 2.5 is no
// whole number and "4" is text.
TEST(AlarmSettingText, WrongPartsTakeTheirDefaults) {
  struct Case {
    const char* text;
    bool readable;
    AlarmSetting expected;
  };
  AlarmSetting off;  // the defaults: off, 07:00, every day, 0.6
  AlarmSetting loud_on = off;
  loud_on.on = true;
  loud_on.volume = 1;
  AlarmSetting no_days = off;
  no_days.days.fill(false);
  no_days.days[3] = true;
  const std::vector<Case> cases{
      {"", false, off},
      {"not json", false, off},
      {"[1,2]", false, off},
      {R"({"on":"yes","time":"6:30","volume":"loud"})", true, off},
      {R"({"on":true,"time":"24:00","volume":7})", true, loud_on},
      {R"({"days":[3, 3, 9, -1, 2.5, "4"]})", true, no_days},
  };
  for (const auto& c : cases) {
    const auto a = parse_alarm(c.text);
    EXPECT_EQ(a.has_value(), c.readable) << c.text;
    if (a) {
      EXPECT_EQ(*a, c.expected) << c.text;
    }
  }
}

// 15 January 2027 is a Friday, which is what makes the expected dates right: the weekday alarm
// skips Saturday and Sunday to the 18th.
TEST_F(InLondon, NextRingIsTheNextChosenDayAtThatLocalTime) {
  const std::int64_t friday_22 = local(2027, 1, 15, 22, 0);
  struct Case {
    const char* what;
    AlarmSetting alarm;
    std::optional<std::int64_t> rings;
  };
  std::array<bool, 7> weekdays{false, true, true, true, true, true, false};
  std::array<bool, 7> fridays{false, false, false, false, false, true, false};
  AlarmSetting off = at(6, 30);
  // The time and days stay valid, so the missing ring can come from the switch alone.
  off.on = false;
  const std::vector<Case> cases{
      {"tomorrow morning", at(6, 30), local(2027, 1, 16, 6, 30)},
      {"weekdays: Monday", at(6, 30, weekdays), local(2027, 1, 18, 6, 30)},
      {"later tonight", at(23, 15), local(2027, 1, 15, 23, 15)},
      {"now is not after now: a week on", at(22, 0, fridays), local(2027, 1, 22, 22, 0)},
      {"off", off, std::nullopt},
      {"no days", at(6, 30, {}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(next_alarm_after(c.alarm, friday_22), c.rings) << c.what;
}

// The differences are in real seconds, so a calculation that added six hours of wall-clock time
// would be wrong by 3600 in both cases, in opposite directions.
TEST_F(InLondon, NextRingAcrossTheClockChanges) {
  // Clocks go forward at 01:00 on 28 March 2027: from 00:30 to 06:30 is five hours.
  EXPECT_EQ(*next_alarm_after(at(6, 30), local(2027, 3, 28, 0, 30)) - local(2027, 3, 28, 0, 30), 5 * 3600);
  // Back at 02:00 on 31 October 2027: from 00:30 to 06:30 is seven hours.
  EXPECT_EQ(*next_alarm_after(at(6, 30), local(2027, 10, 31, 0, 30)) - local(2027, 10, 31, 0, 30), 7 * 3600);
}

// The alarm with a fake clock, store, player and chime.
struct Rig {
  std::optional<std::string> stored;
  std::int64_t now = 0;
  // Set by the test and not by the start callback, so a stream that was started but stays silent
  // can be played out.
  bool sounding = false;
  bool wanted = false;
  std::vector<std::string> log;
  // The callbacks capture this rig's address, so a rig must not be copied or moved once it is
  // built.
  WakeUpAlarm alarm{{
      [this] { return stored; },
      [this] { return now; },
      [this](double volume, double rise) {
        log.push_back("start " + std::to_string(static_cast<int>(volume * 100)) + " over " +
                      std::to_string(static_cast<int>(rise)));
        wanted = true;
      },
      [this] { return sounding; },
      [this] { return wanted; },
      [this] { log.emplace_back("chime"); },
      [this] { log.emplace_back("chime off"); },
      [this](const Notice& n) { log.push_back("notify " + n.title + ": " + n.body); },
  }};
  // Checks once a second from now to `until`.
  void run_to(std::int64_t until) {
    // The clock moves before the check, so `until` itself is checked and the starting second is
    // not.
    while (now < until) {
      ++now;
      alarm.check();
    }
  }
};

constexpr const char* kSixThirty = R"({"on":true,"time":"06:30","days":[0,1,2,3,4,5,6],"volume":0.4})";

TEST_F(InLondon, RingsAtTheTimeWithItsVolumeRisingOverAMinute) {
  Rig r;
  r.stored = kSixThirty;
  r.now = local(2027, 1, 16, 6, 0);
  r.alarm.check();
  // Stops one second short, so that the next step lands exactly on 06:30:00.
  r.run_to(local(2027, 1, 16, 6, 29, 59));
  EXPECT_TRUE(r.log.empty());
  r.sounding = true;  // the stream sounds at once
  r.run_to(local(2027, 1, 16, 6, 30));
  EXPECT_EQ(r.log, (std::vector<std::string>{"start 40 over 60"}));
  r.run_to(local(2027, 1, 16, 6, 35));
  EXPECT_EQ(r.log.size(), 1u);  // heard: no chime
  // And again the next day.
  r.run_to(local(2027, 1, 17, 6, 30));
  EXPECT_EQ(r.log.size(), 2u);
}

// At 06:40 the ring time is ten minutes past, a delay at which the alarm still rings after sleep.
// Here it must stay quiet, because the alarm did not exist yet at 06:30.
TEST_F(InLondon, AnAlarmSetForATimeAlreadyPastWaitsForTomorrow) {
  Rig r;
  r.now = local(2027, 1, 16, 6, 40);
  r.alarm.check();
  r.stored = kSixThirty;  // set at 06:40 for 06:30
  r.run_to(local(2027, 1, 16, 7, 0));
  EXPECT_TRUE(r.log.empty());
}

// The limit is inclusive: waking at 06:40:00 is 600 seconds late and rings, 06:40:01 is 601 and
// gives the notice instead.
TEST_F(InLondon, AfterSleepUpToTenMinutesLateItRingsLaterItIsMissed) {
  struct Case {
    int woke_minute;
    int woke_second;
    const char* expected;
  };
  const std::vector<Case> cases{
      {30, 0, "start 40 over 60"},
      {40, 0, "start 40 over 60"},
      {40, 1, "notify Missed alarm: The 06:30 alarm did not ring: the computer was asleep"},
      {59, 0, "notify Missed alarm: The 06:30 alarm did not ring: the computer was asleep"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.stored = kSixThirty;
    r.now = local(2027, 1, 16, 5, 0);
    r.alarm.check();
    // Asleep from 05:00: no checks until the wake.
    r.now = local(2027, 1, 16, 6, c.woke_minute, c.woke_second);
    // A sounding stream keeps the chime out of the log, which leaves exactly one entry to compare.
    r.sounding = true;
    r.alarm.check();
    EXPECT_EQ(r.log, (std::vector<std::string>{c.expected})) << c.woke_minute << ":" << c.woke_second;
    r.run_to(r.now + 60);
    EXPECT_EQ(r.log.size(), 1u) << "once only";
  }
}

TEST_F(InLondon, NothingHeardWithinTenSecondsChimesUntilTheStreamSounds) {
  Rig r;
  r.stored = kSixThirty;
  r.now = local(2027, 1, 16, 6, 29, 50);
  r.alarm.check();
  const std::int64_t rang = local(2027, 1, 16, 6, 30);
  r.run_to(rang + 9);
  EXPECT_EQ(r.log, (std::vector<std::string>{"start 40 over 60"}));
  r.run_to(rang + 10);
  EXPECT_EQ(r.log.back(), "chime");
  r.run_to(rang + 10 + kChimeEverySeconds);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "chime"), 2);
  EXPECT_TRUE(r.alarm.chiming());
  r.sounding = true;  // the stream came through after all
  // This must lie beyond the time already reached, or no check would run and the chime would not
  // end: kChimeEverySeconds has to stay below 30.
  r.run_to(rang + 40);
  EXPECT_EQ(r.log.back(), "chime off");
  EXPECT_FALSE(r.alarm.chiming());
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "chime"), 2);
}

TEST_F(InLondon, AStopEndsTheChime) {
  Rig r;
  r.stored = kSixThirty;
  r.now = local(2027, 1, 16, 6, 29, 50);
  r.alarm.check();
  // Twelve seconds after the ring, the chime that began at ten seconds has sounded once.
  r.run_to(local(2027, 1, 16, 6, 30, 12));
  ASSERT_TRUE(r.alarm.chiming());
  r.wanted = false;  // the listener pressed stop (or the sleep timer ended)
  r.run_to(local(2027, 1, 16, 6, 31));
  EXPECT_EQ(r.log.back(), "chime off");
  EXPECT_FALSE(r.alarm.ringing());
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "chime"), 1);
}

TEST_F(InLondon, TheChimeGivesUpAfterTenMinutes) {
  Rig r;
  r.stored = kSixThirty;
  r.now = local(2027, 1, 16, 6, 29, 50);
  r.alarm.check();
  r.run_to(local(2027, 1, 16, 6, 50));
  EXPECT_FALSE(r.alarm.ringing());
  EXPECT_EQ(r.log.back(), "chime off");
  const auto chimes = std::count(r.log.begin(), r.log.end(), "chime");
  // Rounds up, because the first chime comes at the start of the period. With a period of 10 and a
  // step of 4, chimes at 0, 4 and 8 make (10 + 3) / 4 = 3.
  EXPECT_EQ(chimes, (kChimeForSeconds + kChimeEverySeconds - 1) / kChimeEverySeconds);
}

TEST_F(InLondon, SwitchedOffOrUnreadableItDoesNotRing) {
  for (const char* text : {R"({"on":false,"time":"06:30"})", "garbage"}) {
    Rig r;
    r.stored = text;
    r.now = local(2027, 1, 16, 6, 29);
    r.alarm.check();
    // Runs well past 06:30; the empty log also rules out a notice of a missed alarm.
    r.run_to(local(2027, 1, 16, 6, 45));
    EXPECT_TRUE(r.log.empty()) << text;
  }
}

}  // namespace
}  // namespace sunavella
