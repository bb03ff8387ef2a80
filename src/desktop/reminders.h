// Programme reminders: the listener presses a bell in the Schedule tab's
// "Coming up" list, the page keeps the programme in the host's store (key
// "reminders"), and at the chosen lead before its start (key
// "reminder_lead", in minutes) the host shows a desktop notification with a
// "Listen" action. The host checks every second against the wall clock, so a
// reminder that fell due while the computer slept is seen at the first check
// after waking: it is shown only if the programme is still on, and dropped
// otherwise. This is the pure half; main.cpp gives it the store, the clock
// and the notification server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/notification_server.h"
#include "shell/shell.h"

namespace sunavella {

inline constexpr const char* kRemindersKey = "reminders";
inline constexpr const char* kReminderLeadKey = "reminder_lead";
inline constexpr std::size_t kMaxReminders = 50;
inline constexpr int kDefaultReminderLeadMinutes = 5;
// The event that tells the pages a key of the host's store has changed.
inline constexpr const char* kStoreChangedEvent = "store-changed";

struct Reminder {
  std::string key;  // the programme's id with its start, as the page made it
  std::string title;
  std::int64_t start = 0;  // seconds since the epoch
  std::int64_t end = 0;
  bool operator==(const Reminder&) const = default;
};

// The stored list: a JSON array of {key, title, start, end}. Anything that
// is not an array gives none; entries that are not complete (a text key and
// title, whole-number times, an end after the start) are skipped.
std::vector<Reminder> parse_reminders(std::string_view text);
std::string serialize_reminders(const std::vector<Reminder>& reminders);

// The stored lead: one of 0, 5, 15 or 30 minutes; anything else (or nothing)
// is the default.
int parse_reminder_lead(const std::optional<std::string>& text);

struct ReminderPass {
  std::vector<Reminder> due;   // to announce now, soonest first
  std::vector<Reminder> kept;  // still waiting, soonest first, at most kMaxReminders
  bool operator==(const ReminderPass&) const = default;
};

// Sorts `reminders` at `now` (seconds): a programme that is over drops; one
// whose start less the lead has come is due, so long as it is still on;
// of the others the kMaxReminders soonest are kept.
ReminderPass sort_reminders(std::vector<Reminder> reminders, std::int64_t now, int lead_minutes);

// What the notification says: the programme's title, and its local start
// time ("Starts at 09:00", or "On now, since 09:00" once it has begun).
struct ReminderText {
  std::string title;
  std::string body;
};
ReminderText reminder_text(const Reminder& reminder, std::int64_t now, std::string_view start_time);

// The start as the local clock shows it, "HH:MM" (24-hour).
std::string local_clock_time(std::int64_t seconds);

// The action of a reminder that starts the stream and shows the window.
inline constexpr const char* kListenAction = "listen";
// The notification of a reminder at `now`, with its "Listen" action.
Notice reminder_notice(const Reminder& reminder, std::int64_t now);

// The wall clock, in seconds since the epoch.
std::int64_t wall_clock_now();

class ProgrammeReminders {
 public:
  struct Services {
    std::function<std::optional<std::string>(std::string_view key)> get;
    std::function<void(const std::string& key, const std::string& value)> set;
    std::function<void(const Reminder& reminder)> announce;
    std::function<std::int64_t()> now;  // seconds since the epoch
  };
  explicit ProgrammeReminders(Services services) : services_(std::move(services)) {}

  // Announces the reminders that are due and writes the list back when it
  // changed (due and past ones gone, the cap applied). Main thread.
  void check();

 private:
  Services services_;
};

// Runs `task` on the main thread every `ms` milliseconds, for the process's life.
void repeat_on_main(Shell& shell, unsigned ms, std::function<void()> task);

}  // namespace sunavella
