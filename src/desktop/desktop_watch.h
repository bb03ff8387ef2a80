// What the desktop tells the player besides its windows: the network coming
// back and the system waking up from sleep, both reaching the pages as events
// (there a stream waiting out its reconnect back-off tries again at once); and
// the desktop's power saver, which the pages follow by painting light and the
// host's player by sending its spectrum at half rate.
#pragma once

#include <functional>

#include "shell/desktop_events.h"
#include "shell/shell.h"

namespace sunavella {

inline constexpr const char* kNetworkAvailableEvent = "network-available";
inline constexpr const char* kSystemResumeEvent = "system-resume";
// Payload "true" when the power saver turns on, "false" when it ends.
inline constexpr const char* kPowerSaverEvent = "power-saver";

class DesktopWatch final : public DesktopEvents {
 public:
  // `available` and `full` are the network's state when watching begins.
  DesktopWatch(Shell& shell, bool available, bool full) : shell_(shell), available_(available), full_(full) {}

  // The network monitor's state after a change: whether a network is
  // available, and whether it reaches the internet fully. A network that
  // comes back, or a limited one that becomes full, is announced.
  void network_changed(bool available, bool full) override;

  // logind's PrepareForSleep: true as the system goes to sleep, false once it
  // has woken up. The waking is announced.
  void prepare_for_sleep(bool sleeping) override;

  // The power saver as the desktop reports it (at start and after each
  // notice): each change is announced to the pages and to `on_power_saver`.
  void power_saver_changed(bool on) override;
  bool power_saver() const { return power_saver_; }
  // Told each change of power_saver() (main thread).
  void on_power_saver(std::function<void(bool on)> changed) { power_saver_changed_ = std::move(changed); }

 private:
  Shell& shell_;
  bool available_;
  bool full_;
  bool power_saver_ = false;
  std::function<void(bool)> power_saver_changed_;
};

}  // namespace sunavella
