/*
 * Chooses what a window loads after its page has died: its home address again, or the error page
 * once deaths come too fast. Relayed snapshots only update main_was_playing_, which mutex_ guards
 * and a reload of the main window reads. deaths_ is used without that lock, so page_gone() must
 * stay on one thread.
 */
#include "recovery.h"

#include <nlohmann/json.hpp>

#include "app.h"
#include "mini_player.h"

namespace sunavella {

void PageRecovery::main_state_relayed(std::string_view snapshot) {
  const auto state = nlohmann::json::parse(snapshot, nullptr, false);
  if (!state.is_object()) return;
  // A missing member reads as null, which is not equal to true, and neither is the text "true".
  const auto flag = [&](const char* name) { return state.value(name, nlohmann::json()) == true; };
  std::lock_guard lock(mutex_);
  main_was_playing_ = flag("isPlaying") || flag("isLoading");
}

void PageRecovery::page_gone(const std::string& label) {
  const std::string home = label == kMiniLabel ? mini_window_spec().url : main_window_spec().url;
  auto& deaths = deaths_[label];
  const auto now = clock_();
  // Adding this death first means the deque is never empty in the loop below, which stops at the
  // latest at this entry, whose age is zero.
  deaths.push_back(now);
  while (now - deaths.front() > kWindow) deaths.pop_front();
  // Deaths at 0, 10, 20 and 30 s bring the error page at the fourth; were the fourth at 61 s, the
  // first would have been dropped and the page reloads.
  if (deaths.size() > static_cast<std::size_t>(kMostReloads)) {
    shell_.load_window_html(label, error_page(home));
    return;
  }
  bool resume = false;
  if (label == kMainLabel) {
    std::lock_guard lock(mutex_);
    resume = main_was_playing_;
  }
  // "index.html?resume=play", before any fragment.
  std::string address = home;
  if (resume) address.insert(address.find('#') == std::string::npos ? address.size() : address.find('#'), kResumeQuery);
  shell_.load_window(label, address);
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
