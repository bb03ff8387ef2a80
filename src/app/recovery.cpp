/*
 * Chooses what a window loads after its page has died: its own UI again, or a plain error page
 * once deaths come too close together. The main window's snapshots leave the wanted sound and the
 * sleep timer's end behind; page_gone reads them later, though a followed host player answers for
 * the sound instead. What is to be taken up again travels in the query of the loaded address.
 */
#include "app/recovery.h"

#include <algorithm>

#include "app/app.h"
#include "app/mini_player.h"

namespace sunavella {

void PageRecovery::main_state_relayed(const PlayerSnapshot& snapshot) {
  const Sound sound = snapshot.playing || snapshot.loading ? Sound::Play
                      : snapshot.reconnecting              ? Sound::Reconnect
                                                           : Sound::None;
  std::lock_guard lock(mutex_);
  main_sound_ = sound;
  sleep_end_ms_ = snapshot.sleep_timer_end_ms;
}

// A connected host stream gives PlaysOn, for which page_gone adds no "resume" yet still answers
// true.
PageRecovery::Sound PageRecovery::main_sound() {
  if (host_.now) {
    const HostStream host = host_.now();
    return !host.wanted ? Sound::None : host.active ? Sound::PlaysOn : Sound::Reconnect;
  }
  std::lock_guard lock(mutex_);
  return main_sound_;
}

bool PageRecovery::page_gone(const std::string& label) {
  const bool main = label == kMainLabel;
  const std::string home = main ? main_window_spec().url : mini_window_spec().url;
  // Nothing plays that nobody controls: the host's stream stops where the
  // page that drove it does not come back for it.
  const auto stop_host = [this, main] {
    if (!main || !host_.now || !host_.stop) return;
    const HostStream host = host_.now();
    if (host.wanted || host.active) host_.stop();
  };
  auto& deaths = deaths_[label];
  const auto now = clock_();
  // Pushed before the old ones are dropped, so the deque is never empty in the loop below. Deaths
  // at 0, 20, 40 and 59 s make four and bring the error page; with the last at 61 s the first has
  // dropped out and the page reloads.
  deaths.push_back(now);
  while (now - deaths.front() > kWindow) deaths.pop_front();
  if (deaths.size() > static_cast<std::size_t>(kMostReloads)) {
    shell_.load_window_html(label, error_page(home));
    stop_host();
    return false;
  }
  Sound sound = Sound::None;
  std::optional<std::int64_t> sleep_end;
  if (main) {
    sound = main_sound();
    // Taken only after main_sound() has returned, as that may lock the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    sleep_end = sleep_end_ms_;
  }
  if (sleep_end) {
    const auto wall_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall_clock_().time_since_epoch()).count();
    // The timer ended while the page was gone: the listener asked for silence by now.
    if (*sleep_end <= wall_ms) {
      sound = Sound::None;
      sleep_end.reset();
    }
  }
  std::string query;
  if (sound == Sound::Play) query = "resume=play";
  if (sound == Sound::Reconnect) query = "resume=reconnect";
  if (sleep_end) query += (query.empty() ? "" : "&") + std::string("sleep=") + std::to_string(*sleep_end);
  // The query goes before any fragment: "index.html?resume=play#/mini".
  std::string address = home;
  // Without a '#', find gives npos and the minimum puts the query at the end.
  if (!query.empty()) address.insert(std::min(address.find('#'), address.size()), "?" + query);
  // Also reached when the sleep timer's end has just cleared the sound: the host stops before the
  // new page could find its stream.
  if (sound == Sound::None) stop_host();
  shell_.load_window(label, address);
  return sound != Sound::None;
}

std::string PageRecovery::error_page(std::string_view home) {
  return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sunavella FM</title>
<style>
  html, body { margin: 0; height: 100%; background: #0E0A14; color: #F0EAE0; font: 14px/20px sans-serif; }
  body { display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 12px; text-align: center; }
  a { padding: 6px 18px; border-radius: 9999px; background: #C45E1A; color: #fff; text-decoration: none; }
  a:focus-visible { outline: 2px solid #F0EAE0; outline-offset: 2px; }
</style></head>
<body><p>The player stopped working several times in a row.</p><a id="reload" href=")" +
         std::string(home) + R"(">Reload</a></body></html>)";
}

}  // namespace sunavella
