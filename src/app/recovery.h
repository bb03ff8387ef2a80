// Bringing a window back when the process behind its page dies (out of
// memory, a driver fault): the UI is loaded again in that window, and the
// main window's player takes up again what the listener had: the sound they
// wanted (playing, starting, or a dropped stream being brought back) and the
// sleep timer, whose end may have passed meanwhile. Where the host plays the
// stream, it belongs to the application: it plays on while the page is
// loaded again, and the new page takes it over by itself; it stops only when
// nothing takes it up. A page that keeps dying is not reloaded for ever:
// after more than three deaths within a minute the window shows a plain page
// with a "Reload" button instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "player/player_snapshot.h"
#include "shell/shell.h"

namespace sunavella {

class PageRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  explicit PageRecovery(Shell& shell, Clock clock = std::chrono::steady_clock::now,
                        WallClock wall_clock = std::chrono::system_clock::now)
      : shell_(shell), clock_(std::move(clock)), wall_clock_(std::move(wall_clock)) {}

  // Where the host plays the stream: what its player says now, and its stop
  // (main thread). Whether the listener wants sound is then the player's
  // word, not the last snapshot's.
  struct HostPlayer {
    std::function<HostStream()> now;
    std::function<void()> stop;
  };
  void follow_host_player(HostPlayer host) { host_ = std::move(host); }

  // A player state snapshot relayed by the main window (any thread). What a
  // reload carries over: whether the listener wants sound and how (playing
  // or starting: "play"; the stream being brought back: "reconnect"), and
  // the sleep timer's end (epoch milliseconds).
  void main_state_relayed(const PlayerSnapshot& snapshot);

  // The page of window `label` has died (main thread): loads the UI again,
  // or the error page. Answers whether the reloaded main page takes the
  // listener's sound up again; when it does not (nothing was wanted, the
  // sleep timer has ended, the reloads gave up, another window), nothing
  // plays: the host's stream, if it plays one, is stopped here.
  //
  // The main window reloads with "index.html?resume=play" or
  // "?resume=reconnect", and "&sleep=<end>" (or "?sleep=<end>") while a
  // sleep timer runs. A timer that has ended stops the sound: neither goes.
  // Where the host plays, a stream that is connected plays on and carries no
  // "resume" (the new page finds it); a wanted one between attempts is
  // brought back with "resume=reconnect".
  bool page_gone(const std::string& label);

  static constexpr std::chrono::seconds kWindow{60};
  static constexpr int kMostReloads = 3;

  // The page shown when the reloads give up; its button loads `home` again.
  static std::string error_page(std::string_view home);

 private:
  enum class Sound { None, Play, Reconnect, PlaysOn };
  Sound main_sound();

  Shell& shell_;
  Clock clock_;
  WallClock wall_clock_;
  std::mutex mutex_;  // the main player's state is written from the page threads
  HostPlayer host_;
  Sound main_sound_ = Sound::None;
  std::optional<std::int64_t> sleep_end_ms_;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>, std::less<>> deaths_;
};

}  // namespace sunavella
