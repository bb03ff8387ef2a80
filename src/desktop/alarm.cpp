/*
 * Turns the stored alarm text into a next ring time and walks one ringing from its start to its
 * end. check() drives it all: it follows a ringing in progress, rereads the stored text, and
 * either recomputes next_ or compares it with the clock. The player, store, clock and chime are
 * reached only through services_.
 */
#include "desktop/alarm.h"

#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

namespace sunavella {

namespace {

// Writes hour and minute only after all checks pass, so a refused text leaves the caller's values
// as they were: "06:45" gives 6 and 45, while "24:00" and "6:45" change nothing.
bool parse_time(const std::string& text, int* hour, int* minute) {
  if (text.size() != 5 || text[2] != ':') return false;
  for (int i : {0, 1, 3, 4})
    if (text[i] < '0' || text[i] > '9') return false;
  const int h = (text[0] - '0') * 10 + (text[1] - '0');
  const int m = (text[3] - '0') * 10 + (text[4] - '0');
  if (h > 23 || m > 59) return false;
  *hour = h;
  *minute = m;
  return true;
}

}  // namespace

std::optional<AlarmSetting> parse_alarm(std::string_view text) {
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  AlarmSetting alarm;
  if (auto on = doc.find("on"); on != doc.end() && on->is_boolean()) alarm.on = on->get<bool>();
  if (auto time = doc.find("time"); time != doc.end() && time->is_string())
    parse_time(time->get<std::string>(), &alarm.hour, &alarm.minute);
  if (auto days = doc.find("days"); days != doc.end() && days->is_array()) {
    // A list that is present replaces the every-day default, so an empty one leaves no day and the
    // alarm has no next time.
    alarm.days.fill(false);
    for (const auto& d : *days)
      if (d.is_number_integer() && d.get<int>() >= 0 && d.get<int>() <= 6) alarm.days[d.get<int>()] = true;
  }
  if (auto volume = doc.find("volume"); volume != doc.end() && volume->is_number()) {
    const double v = volume->get<double>();
    if (std::isfinite(v)) alarm.volume = v < 0 ? 0 : v > 1 ? 1 : v;
  }
  return alarm;
}

std::optional<std::int64_t> next_alarm_after(const AlarmSetting& alarm, std::int64_t after) {
  if (!alarm.on) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(after);
  std::tm today{};
  if (!localtime_r(&t, &today)) return std::nullopt;
  // Nine candidates, today included: when today's weekday is the only one chosen and its time has
  // passed, i = 7 finds it again next week.
  for (int i = 0; i <= 8; ++i) {
    std::tm at{};
    at.tm_year = today.tm_year;
    at.tm_mon = today.tm_mon;
    // May run past the month's end; mktime carries it over, so 31 January plus 1 becomes 1
    // February.
    at.tm_mday = today.tm_mday + i;
    at.tm_hour = alarm.hour;
    at.tm_min = alarm.minute;
    at.tm_isdst = -1;  // as the local rules have it on that day
    const std::time_t when = std::mktime(&at);
    if (when == static_cast<std::time_t>(-1)) continue;
    // mktime has normalised the day: its weekday is the alarm day's.
    if (when > t && alarm.days[static_cast<std::size_t>(at.tm_wday)]) return static_cast<std::int64_t>(when);
  }
  return std::nullopt;
}

std::string alarm_time_text(const AlarmSetting& alarm) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", alarm.hour, alarm.minute);
  return text;
}

Notice missed_alarm_notice(const AlarmSetting& alarm) {
  return Notice{"Missed alarm", "The " + alarm_time_text(alarm) + " alarm did not ring: the computer was asleep", {}};
}

void WakeUpAlarm::check() {
  const std::int64_t now = services_.now();
  // Comes before the store is read, so a ringing is followed to its end even when the alarm has
  // been changed or removed meanwhile.
  if (ringing_) follow_ringing(now);
  const auto stored = services_.stored();
  const auto alarm = stored ? parse_alarm(*stored) : std::nullopt;
  // A new or changed alarm rings next after now: a time already past today
  // waits for its next day.
  if (!started_ || stored != seen_) {
    started_ = true;
    seen_ = stored;
    next_ = alarm ? next_alarm_after(*alarm, now) : std::nullopt;
    return;
  }
  if (!alarm || !next_ || now < *next_) return;
  const std::int64_t late = now - *next_;
  // Moved on before the lateness is judged, so one due time leads to one ring or one notice: 600
  // seconds late still rings, 601 gives the notice.
  next_ = next_alarm_after(*alarm, now);
  if (late <= kAlarmLateSeconds)
    ring(*alarm, now);
  else
    services_.notify(missed_alarm_notice(*alarm));
}

void WakeUpAlarm::ring(const AlarmSetting& alarm, std::int64_t now) {
  if (ringing_) end_ringing();
  ringing_ = true;
  rang_at_ = now;
  heard_ = false;
  was_wanted_ = false;
  services_.start(alarm.volume, kAlarmRiseSeconds);
}

void WakeUpAlarm::follow_ringing(std::int64_t now) {
  const bool wanted = services_.wanted();
  // The start may take a moment to reach the player, so "not wanted" ends the ringing only after
  // "wanted" has been seen once.
  if (wanted) was_wanted_ = true;
  // The listener stopped or paused it (or the sleep timer did).
  if (was_wanted_ && !wanted) return end_ringing();
  if (services_.sounding()) {
    heard_ = true;
    if (chiming_) {
      chiming_ = false;
      services_.stop_chime();
    }
    return;
  }
  if (heard_) return;  // it sounded once: its own reconnecting takes over
  const std::int64_t since = now - rang_at_;
  // Counted from the ring: silence until 10 seconds, then chimes at about 10, 18, 26 and so on,
  // and the end at 610.
  if (since >= kAlarmHeardWithinSeconds + kChimeForSeconds) return end_ringing();
  if (since < kAlarmHeardWithinSeconds) return;
  if (!chiming_ || now - last_chime_ >= kChimeEverySeconds) {
    chiming_ = true;
    last_chime_ = now;
    services_.chime();
  }
}

void WakeUpAlarm::end_ringing() {
  ringing_ = false;
  if (chiming_) services_.stop_chime();
  chiming_ = false;
}

}  // namespace sunavella
