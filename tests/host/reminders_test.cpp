/*
 * Checks the path of a programme reminder: from stored JSON, through sorting by time, to the
 * announcement and the list written back. The pure functions are tested with times counted from a
 * fixed kNow, so results do not hang on the machine's clock. ProgrammeReminders is then run on a
 * map for a store and a settable clock; each check() reads the list, announces what is due and
 * stores what remains, so the outcome of one check is the input of the next. The last test drives
 * the repeating timer by hand.
 */
#include "desktop/reminders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "fake_shell.h"

namespace sunavella {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// The end is start plus length, one hour unless told otherwise, so a programme at kNow - 3 * 3600
// has been over for two hours at kNow.
Reminder programme(const std::string& key, std::int64_t start, std::int64_t length = 3600) {
  return {key, "Programme " + key, start, start + length};
}

// The list's order is kept, so comparing keys also checks the sorting.
std::vector<std::string> keys(const std::vector<Reminder>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& r : list) out.push_back(r.key);
  return out;
}

// A broken entry costs only itself, while text that is not a JSON array gives an empty list. An
// end equal to the start (300 and 300) is refused as well: a programme must last some time.
TEST(ReminderList, ReadsGoodEntriesAndSkipsBrokenOnes) {
  const auto list = parse_reminders(R"([
    {"key": "1@100", "title": "Dhamma Talk", "start": 100, "end": 200},
    null, "text", 7, [],
    {"key": "2@100", "title": 42, "start": 100, "end": 200},
    {"key": "3@100", "title": "No end", "start": 100},
    {"key": "4@100", "title": "Half a second", "start": 100.5, "end": 200},
    {"key": "5@300", "title": "Ends first", "start": 300, "end": 300},
    {"key": "", "title": "No key", "start": 100, "end": 200},
    {"key": "6@400", "title": "<b>Evening</b> & \"more\"", "start": 400, "end": 500}
  ])");
  EXPECT_EQ(keys(list), (std::vector<std::string>{"1@100", "6@400"}));
  EXPECT_EQ(list[1].title, "<b>Evening</b> & \"more\"");
  for (const char* bad : {"", "{}", "not json", "null", "{\"key\": 1}"})
    EXPECT_TRUE(parse_reminders(bad).empty()) << bad;
}

TEST(ReminderList, WritesWhatItReadsBack) {
  const std::vector<Reminder> list{programme("a", 100), {"b", "Ünïcode \"quoted\" <title>", 300, 400}};
  EXPECT_EQ(parse_reminders(serialize_reminders(list)), list);
  EXPECT_EQ(serialize_reminders({}), "[]");
}

// The text must match a choice exactly: "10" is a number but no choice, and "15 " fails on its
// trailing space, so both fall back to 5.
TEST(ReminderLead, IsOneOfTheChoicesOrTheDefault) {
  const std::vector<std::pair<std::optional<std::string>, int>> cases{
      {std::nullopt, 5}, {"0", 0}, {"5", 5}, {"15", 15}, {"30", 30}, {"10", 5}, {"-5", 5}, {"15 ", 5}, {"abc", 5}};
  for (const auto& [text, lead] : cases) EXPECT_EQ(parse_reminder_lead(text), lead) << text.value_or("(none)");
}

// A programme is due once its start is at most the lead away and its end is still ahead. With a
// lead of 5 the limit is 300 s: a start 301 s ahead is kept, one 300 s ahead is due. One that
// began 3599 s ago and lasts 3599 s ends exactly now, which counts as over: neither due nor kept,
// so it is dropped.
TEST(ReminderSort, DueAtTheLeadWhileTheProgrammeIsOn) {
  struct Case {
    const char* what;
    std::int64_t start_from_now;
    std::int64_t length;
    int lead;
    bool due;
    bool kept;
  };
  const std::vector<Case> cases{
      {"lead not reached", 5 * 60 + 1, 3600, 5, false, true},
      {"lead reached to the second", 5 * 60, 3600, 5, true, false},
      {"at the start with no lead", 0, 3600, 0, true, false},
      {"a second before the start with no lead", 1, 3600, 0, false, true},
      {"thirty minutes ahead", 30 * 60, 3600, 30, true, false},
      {"still on (woke in the middle)", -1800, 3600, 5, true, false},
      {"over (woke after its end)", -3600, 3600, 5, false, false},
      {"ends this very second", -3599, 3599, 15, false, false},
  };
  for (const auto& c : cases) {
    const auto pass = sort_reminders({programme("p", kNow + c.start_from_now, c.length)}, kNow, c.lead);
    EXPECT_EQ(pass.due.size(), c.due ? 1u : 0u) << c.what;
    EXPECT_EQ(pass.kept.size(), c.kept ? 1u : 0u) << c.what;
  }
}

// The list goes in latest first, so the order that comes out is the sorter's work. The nearest
// start is an hour off, far beyond the 5 minute lead, and "over" ended an hour ago, so it must not
// take one of the fifty places.
TEST(ReminderSort, KeepsTheFiftySoonestInOrder) {
  std::vector<Reminder> list;
  for (int i = 60; i >= 1; --i) list.push_back(programme("p" + std::to_string(i), kNow + i * 3600));
  list.push_back(programme("over", kNow - 7200));
  const auto pass = sort_reminders(list, kNow, 5);
  ASSERT_EQ(pass.kept.size(), kMaxReminders);
  EXPECT_EQ(pass.kept.front().key, "p1");
  EXPECT_EQ(pass.kept.back().key, "p50");
  EXPECT_TRUE(pass.due.empty());
}

TEST(ReminderText, NamesTheProgrammeAndItsTime) {
  const Reminder r{"k", "Dhamma Talk", kNow + 300, kNow + 3900};
  auto text = reminder_text(r, kNow, "09:00");
  EXPECT_EQ(text.title, "Dhamma Talk");
  EXPECT_EQ(text.body, "Starts at 09:00 on Sunavella FM");
  // Ten minutes after kNow the programme has been on for five, so the wording changes from the
  // coming start to the past one.
  text = reminder_text(r, kNow + 600, "09:00");
  EXPECT_EQ(text.body, "On now, since 09:00 on Sunavella FM");
  const Notice notice = reminder_notice(r, kNow);
  EXPECT_EQ(notice.title, "Dhamma Talk");
  EXPECT_EQ(notice.actions, (std::vector<std::pair<std::string, std::string>>{{kListenAction, "Listen"}}));
}

TEST(ReminderText, LocalTimeFollowsTheTimeZone) {
  const char* before = std::getenv("TZ");
  // Copied, because the setenv calls below may invalidate the text getenv points to.
  const std::string saved = before ? before : "";
  setenv("TZ", "Asia/Colombo", 1);  // +05:30
  // The C library takes up a changed TZ for certain only after tzset, so it follows each change.
  tzset();
  EXPECT_EQ(local_clock_time(1'800'000'000), "13:30");  // 08:00 UTC
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(local_clock_time(1'800'000'000), "08:00");
  if (before)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // Also needed after restoring, or later tests in this process could go on in UTC.
  tzset();
}

// The store and the clock as the host gives them, with what was announced.
struct Fixture {
  // std::less<> lets find take the string_view key without building a string.
  std::map<std::string, std::string, std::less<>> store;
  std::int64_t now = kNow;
  std::vector<std::string> announced;
  int writes = 0;
  // The callbacks hold this, so a Fixture must stay where it was built. In order they read the
  // store, write it, announce and tell the time.
  ProgrammeReminders reminders{{
      [this](std::string_view key) -> std::optional<std::string> {
        auto it = store.find(key);
        if (it == store.end()) return std::nullopt;
        return it->second;
      },
      [this](const std::string& key, const std::string& value) {
        store[key] = value;
        ++writes;
      },
      [this](const Reminder& r) { announced.push_back(r.key); },
      [this] { return now; },
  }};
};

TEST(ProgrammeReminders, AnnouncesEachOnceAtItsLeadAndForgetsIt) {
  Fixture f;
  f.store[kRemindersKey] = serialize_reminders({programme("soon", kNow + 15 * 60), programme("later", kNow + 7200)});
  f.store[kReminderLeadKey] = "15";
  // The start is now 901 s away, one more than the lead of 15 minutes (900 s).
  f.now = kNow - 1;
  f.reminders.check();
  EXPECT_TRUE(f.announced.empty());
  EXPECT_EQ(f.writes, 0);  // nothing changed, nothing written
  f.now = kNow;
  f.reminders.check();
  // A second check at the same moment announces nothing, as the first one took "soon" off the
  // stored list.
  f.reminders.check();
  EXPECT_EQ(f.announced, (std::vector<std::string>{"soon"}));
  EXPECT_EQ(keys(parse_reminders(f.store[kRemindersKey])), (std::vector<std::string>{"later"}));
}

TEST(ProgrammeReminders, AfterSleepOnlyWhatIsStillOn) {
  Fixture f;
  // Asleep from kNow - 4 h: one programme aired and ended meanwhile, one is on now.
  f.store[kRemindersKey] = serialize_reminders(
      {programme("missed", kNow - 3 * 3600), programme("on", kNow - 1800), programme("next", kNow + 3600)});
  // No lead is stored, so the default of 5 minutes holds and "next", an hour ahead, stays.
  f.reminders.check();
  EXPECT_EQ(f.announced, (std::vector<std::string>{"on"}));
  EXPECT_EQ(keys(parse_reminders(f.store[kRemindersKey])), (std::vector<std::string>{"next"}));
}

TEST(ProgrammeReminders, NoListNoWork) {
  Fixture f;
  f.reminders.check();
  EXPECT_TRUE(f.store.empty());
  f.store[kRemindersKey] = "garbage";
  f.reminders.check();
  EXPECT_EQ(f.store[kRemindersKey], "[]");  // an unreadable list is replaced by an empty one
  EXPECT_TRUE(f.announced.empty());
}

TEST(RepeatOnMain, RunsAgainAfterEachRun) {
  testing::FakeShell shell;
  int runs = 0;
  repeat_on_main(shell, 1000, [&runs] { ++runs; });
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(shell.timers.size(), 1u);
    EXPECT_EQ(shell.timers[0].first, 1000u);
    // The task is moved out and the list emptied before it runs, because running it adds the next
    // timer to that list; clearing afterwards would throw that one away.
    auto task = std::move(shell.timers[0].second);
    shell.timers.clear();
    task();
  }
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace sunavella
