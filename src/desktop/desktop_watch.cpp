/*
 * Compares network and power saver reports with the state last kept, so a repeat emits nothing.
 */
#include "desktop/desktop_watch.h"

namespace sunavella {

void DesktopWatch::network_changed(bool available, bool full) {
  // A network that stays available counts as back when it turns from limited to full, not the
  // reverse.
  const bool back = available && (!available_ || (full && !full_));
  available_ = available;
  full_ = full;
  // Nobody could act on a failed emission: dropped.
  if (back) (void)shell_.emit(kNetworkAvailableEvent, std::nullopt);
}

void DesktopWatch::prepare_for_sleep(bool sleeping) {
  if (!sleeping) (void)shell_.emit(kSystemResumeEvent, std::nullopt);
}

void DesktopWatch::power_saver_changed(bool on) {
  if (on == power_saver_) return;
  power_saver_ = on;
  if (power_saver_changed_) power_saver_changed_(on);
  (void)shell_.emit(kPowerSaverEvent, on ? "true" : "false");
}

}  // namespace sunavella
