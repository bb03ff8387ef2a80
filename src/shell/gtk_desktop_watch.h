// What the desktop tells the player (DesktopEvents), watched on GIO: the default network monitor,
// logind's PrepareForSleep signal on the system bus where there is one, and
// the power-profile monitor (power-profiles-daemon on the system bus, or the
// desktop portal inside a sandbox).
#pragma once

#include <utility>

#include "shell/desktop_events.h"

namespace sunavella {

// Starts reporting to `watch`, on the main thread, for the life of the
// process, beginning with the power saver's state now. Call it on the main
// thread; `watch` must outlive the process's event loop. Without a system bus
// only the network is watched, and the power saver counts as off.
void watch_the_desktop(DesktopEvents& watch);

// The network's state as the monitor knows it now: { available, full }.
std::pair<bool, bool> network_state_now();

}  // namespace sunavella
