// What the desktop tells the player besides its windows: the network coming
// back and the system waking up from sleep. Both reach the pages as events;
// there a stream waiting out its reconnect back-off tries again at once.
#pragma once

#include "shell/shell.h"

namespace sunavella {

inline constexpr const char* kNetworkAvailableEvent = "network-available";
inline constexpr const char* kSystemResumeEvent = "system-resume";

class DesktopWatch {
 public:
  // `available` and `full` are the network's state when watching begins.
  DesktopWatch(Shell& shell, bool available, bool full)
      : shell_(shell), available_(available), full_(full) {}

  // The network monitor's state after a change: whether a network is
  // available, and whether it reaches the internet fully. A network that
  // comes back, or a limited one that becomes full, is announced.
  void network_changed(bool available, bool full);

  // logind's PrepareForSleep: true as the system goes to sleep, false once it
  // has woken up. The waking is announced.
  void prepare_for_sleep(bool sleeping);

 private:
  Shell& shell_;
  bool available_;
  bool full_;
};

}  // namespace sunavella
