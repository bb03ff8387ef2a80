// Keeps the computer from suspending while the listener wants sound: a
// listener who falls asleep to the sleep timer gets a laptop that sleeps once
// the stream has stopped.
#pragma once

#include "player/player_snapshot.h"
#include "shell/shell.h"

namespace sunavella {

inline constexpr const char* kKeepAwakeReason = "Playing Sunavella FM";

class KeepAwake {
 public:
  explicit KeepAwake(Shell& shell) : shell_(shell) {}

  // What the desktop is told of the player (main thread; desktop_snapshot:
  // where the host plays, its player's word on the sound): the request
  // stands while the stream plays, starts or is being brought back and the
  // listener has not turned it off in Settings, and is withdrawn otherwise
  // (a pause, the sleep timer's stop, a reconnect that gave up, a crash
  // recovery that gave up).
  void update(const PlayerSnapshot& snapshot);

 private:
  Shell& shell_;
  bool held_ = false;
};

}  // namespace sunavella
