/*
 * Asks the shell to inhibit or release suspend only when the wanted state differs from the held
 * one.
 */
#include "desktop/keep_awake.h"

namespace sunavella {

void KeepAwake::update(const PlayerSnapshot& snapshot) {
  const bool wanted = snapshot.keep_awake && snapshot.wants_sound();
  if (wanted == held_) return;
  held_ = wanted;
  shell_.inhibit_suspend(wanted ? std::optional<std::string>(kKeepAwakeReason) : std::nullopt);
}

}  // namespace sunavella
