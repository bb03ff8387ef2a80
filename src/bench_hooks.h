// Measurement hooks shared by the player and the bare baseline shell, switched
// on only by SUNAVELLA_BENCH=1 (never in a normal start): the page reports its
// first paint on the console, and SUNAVELLA_BENCH_PLAY=1 starts playback.
#pragma once

#include <cstdlib>
#include <string>

namespace sunavella::bench {

inline bool enabled() {
  const char* v = std::getenv("SUNAVELLA_BENCH");
  return v && std::string(v) == "1";
}

// Reported as "bench:first-paint <epoch ms>" two frames after the document
// has loaded, i.e. once the first frame of the rendered page is on screen.
inline std::string first_paint_script() {
  return R"JS(
document.addEventListener('DOMContentLoaded', () => {
  requestAnimationFrame(() => requestAnimationFrame(() => {
    console.log('bench:first-paint ' + Math.round(performance.timeOrigin + performance.now()));
  }));
});
)JS";
}

// Starts the player's stream once the page has loaded.
inline std::string play_script() {
  return "addEventListener('load', () => setTimeout(() => "
         "window.__sunavella && window.__sunavella.radio.getState().play(), 300));";
}

inline bool autoplay() {
  const char* v = std::getenv("SUNAVELLA_BENCH_PLAY");
  return enabled() && v && std::string(v) == "1";
}

}  // namespace sunavella::bench
