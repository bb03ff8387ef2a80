// What the desktop tells the player, as the shell's watch (gtk_desktop_watch.*)
// reports it: the network, sleep and waking, the power saver. The logic
// implements it (desktop/desktop_watch.h).
#pragma once

namespace sunavella {

class DesktopEvents {
 public:
  virtual ~DesktopEvents() = default;
  // The network monitor's state after a change: whether a network is
  // available, and whether it reaches the internet fully.
  virtual void network_changed(bool available, bool full) = 0;
  // logind's PrepareForSleep: true as the system goes to sleep, false once it
  // has woken up.
  virtual void prepare_for_sleep(bool sleeping) = 0;
  // The power saver as the desktop reports it, at start and after each notice.
  virtual void power_saver_changed(bool on) = 0;
};

}  // namespace sunavella
