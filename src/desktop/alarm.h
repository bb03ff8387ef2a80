// The wake-up alarm: the Settings tab keeps it in the host's store (key
// "alarm": {"on", "time": "HH:MM", "days": [0 Sunday .. 6 Saturday],
// "volume": 0..1}), and at that local time the host starts the stream as the
// desktop's Play does (showing no window), with the alarm's volume reached
// from silence over a minute. When nothing is heard within 10 seconds (the
// stream refused or not sounding) a calm chime plays instead, again and again
// while the stream keeps being tried, until the stream sounds or the
// listener stops. A stop or a pause (the sleep timer's end too) ends the
// alarm as any playing.
//
// The alarm only rings while the computer is awake: the host checks every
// second against the wall clock, so after a sleep the first check sees the
// time passed. Up to 10 minutes late it still rings; later, a "Missed alarm"
// notification says so instead. This is the pure half: main.cpp gives it the
// store, the clock, the player and the chime.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/notification_server.h"

namespace sunavella {

inline constexpr const char* kAlarmKey = "alarm";
// How late an alarm may still ring, and how long it waits to be heard.
inline constexpr std::int64_t kAlarmLateSeconds = 10 * 60;
inline constexpr std::int64_t kAlarmHeardWithinSeconds = 10;
inline constexpr double kAlarmRiseSeconds = 60;
// How often the chime comes again while the stream is not heard, and for how
// long at most.
inline constexpr std::int64_t kChimeEverySeconds = 8;
inline constexpr std::int64_t kChimeForSeconds = 10 * 60;

struct AlarmSetting {
  bool on = false;
  int hour = 7;
  int minute = 0;
  std::array<bool, 7> days{true, true, true, true, true, true, true};  // Sunday first
  double volume = 0.6;
  bool operator==(const AlarmSetting&) const = default;
};

// The stored alarm; nullopt when it is missing or unreadable (no alarm).
// What is missing or wrong inside takes its default, as the page reads it.
std::optional<AlarmSetting> parse_alarm(std::string_view text);

// The first local time the alarm rings strictly after `after` (seconds since
// the epoch), within the next eight days; nullopt when it is off or has no
// days. Uses the process's time zone.
std::optional<std::int64_t> next_alarm_after(const AlarmSetting& alarm, std::int64_t after);

// "HH:MM" of a setting.
std::string alarm_time_text(const AlarmSetting& alarm);

// The notice for an alarm the computer slept through.
Notice missed_alarm_notice(const AlarmSetting& alarm);

class WakeUpAlarm {
 public:
  struct Services {
    std::function<std::optional<std::string>()> stored;  // the store's "alarm"
    std::function<std::int64_t()> now;                   // wall clock, seconds
    // Starts the stream at `volume`, rising from silence over `rise_seconds`.
    std::function<void(double volume, double rise_seconds)> start;
    std::function<bool()> sounding;  // sound comes out now
    std::function<bool()> wanted;    // the listener (or the alarm) wants sound
    std::function<void()> chime;     // plays the chime once
    std::function<void()> stop_chime;
    std::function<void(const Notice&)> notify;
  };
  explicit WakeUpAlarm(Services services) : services_(std::move(services)) {}

  // Once a second on the main thread.
  void check();

  bool ringing() const { return ringing_; }
  bool chiming() const { return chiming_; }

 private:
  void ring(const AlarmSetting& alarm, std::int64_t now);
  void follow_ringing(std::int64_t now);
  void end_ringing();

  Services services_;
  std::optional<std::string> seen_;  // the stored text next_ was computed for
  bool started_ = false;
  std::optional<std::int64_t> next_;
  bool ringing_ = false;
  std::int64_t rang_at_ = 0;
  bool heard_ = false;
  bool was_wanted_ = false;  // the start has reached the player
  bool chiming_ = false;
  std::int64_t last_chime_ = 0;
};

}  // namespace sunavella
