#include "desktop/reminders.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include <nlohmann/json.hpp>

namespace sunavella {

namespace {

constexpr std::size_t kMaxTitle = 200;

bool whole_number(const nlohmann::json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

}  // namespace

std::vector<Reminder> parse_reminders(std::string_view text) {
  std::vector<Reminder> out;
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_array()) return out;
  for (const auto& item : doc) {
    if (!item.is_object()) continue;
    const auto key = item.find("key");
    const auto title = item.find("title");
    const auto start = item.find("start");
    const auto end = item.find("end");
    if (key == item.end() || title == item.end() || start == item.end() || end == item.end()) continue;
    if (!key->is_string() || !title->is_string() || !whole_number(*start) || !whole_number(*end)) continue;
    Reminder r{key->get<std::string>(), title->get<std::string>(), start->get<std::int64_t>(),
               end->get<std::int64_t>()};
    if (r.key.empty() || r.title.empty() || r.end <= r.start) continue;
    if (r.title.size() > kMaxTitle) r.title.resize(kMaxTitle);
    out.push_back(std::move(r));
  }
  return out;
}

std::string serialize_reminders(const std::vector<Reminder>& reminders) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : reminders)
    list.push_back({{"key", r.key}, {"title", r.title}, {"start", r.start}, {"end", r.end}});
  // A title cut in the middle of a character is written with a replacement.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int parse_reminder_lead(const std::optional<std::string>& text) {
  if (!text) return kDefaultReminderLeadMinutes;
  for (int lead : {0, 5, 15, 30})
    if (*text == std::to_string(lead)) return lead;
  return kDefaultReminderLeadMinutes;
}

ReminderPass sort_reminders(std::vector<Reminder> reminders, std::int64_t now, int lead_minutes) {
  std::stable_sort(reminders.begin(), reminders.end(),
                   [](const Reminder& a, const Reminder& b) { return a.start < b.start; });
  ReminderPass pass;
  for (auto& r : reminders) {
    if (r.end <= now) continue;  // over: nothing to remind of
    if (r.start - std::int64_t{lead_minutes} * 60 <= now)
      pass.due.push_back(std::move(r));
    else if (pass.kept.size() < kMaxReminders)
      pass.kept.push_back(std::move(r));
  }
  return pass;
}

ReminderText reminder_text(const Reminder& reminder, std::int64_t now, std::string_view start_time) {
  std::string body = reminder.start <= now ? "On now, since " : "Starts at ";
  body += start_time;
  body += " on Sunavella FM";
  return {reminder.title, std::move(body)};
}

std::string local_clock_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "";
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

Notice reminder_notice(const Reminder& reminder, std::int64_t now) {
  ReminderText text = reminder_text(reminder, now, local_clock_time(reminder.start));
  return Notice{std::move(text.title), std::move(text.body), {{kListenAction, "Listen"}}};
}

std::int64_t wall_clock_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void ProgrammeReminders::check() {
  const auto stored = services_.get(kRemindersKey);
  if (!stored) return;
  const std::int64_t now = services_.now();
  ReminderPass pass =
      sort_reminders(parse_reminders(*stored), now, parse_reminder_lead(services_.get(kReminderLeadKey)));
  const std::string kept = serialize_reminders(pass.kept);
  // Written back only when something changed, and before announcing, so a
  // notification is never shown twice.
  if (kept != *stored) services_.set(kRemindersKey, kept);
  for (const auto& r : pass.due) services_.announce(r);
}

void repeat_on_main(Shell& shell, unsigned ms, std::function<void()> task) {
  auto again = std::make_shared<std::function<void()>>();
  *again = [&shell, ms, task = std::move(task), weak = std::weak_ptr<std::function<void()>>(again)] {
    task();
    if (auto self = weak.lock()) shell.run_after(ms, [self] { (*self)(); });
  };
  shell.run_after(ms, [again] { (*again)(); });
}

}  // namespace sunavella
