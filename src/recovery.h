// Bringing a window back when the process behind its page dies (out of
// memory, a driver fault): the UI is loaded again in that window, and the
// main window's player plays again if it was playing. A page that keeps
// dying is not reloaded for ever: after more than three deaths within a
// minute the window shows a plain page with a "Reload" button instead.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace sunavella {

class PageRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PageRecovery(Shell& shell, Clock clock = std::chrono::steady_clock::now)
      : shell_(shell), clock_(std::move(clock)) {}

  // A player state snapshot relayed by the main window (any thread): whether
  // it plays, or is starting to, is what a reload brings back.
  void main_state_relayed(std::string_view snapshot);

  // The page of window `label` has died (main thread).
  void page_gone(const std::string& label);

  // The address the main window reloads with when its player was playing:
  // the UI starts playing once it has loaded.
  static constexpr std::string_view kResumeQuery = "?resume=play";
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr int kMostReloads = 3;

  // The page shown when the reloads give up; its button loads `home` again.
  static std::string error_page(std::string_view home);

 private:
  Shell& shell_;
  Clock clock_;
  std::mutex mutex_;  // main_was_playing_ is written from the page threads
  bool main_was_playing_ = false;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>, std::less<>> deaths_;
};

}  // namespace sunavella
