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

// Measures the page's channel to the host: sequential round trips of a
// no-op-sized command, and relays of a 128-number spectrum that come back as
// events. Reported as "bench:ipc {json}".
inline std::string ipc_script() {
  return R"JS(
addEventListener('load', () => setTimeout(async () => {
  const api = window.electronAPI;
  const N = 3000;
  let t = performance.now();
  for (let i = 0; i < N; i++) await api.getItem('bench');
  const invokePerSecond = N / ((performance.now() - t) / 1000);
  const payload = JSON.stringify(Array.from({ length: 128 }, (_, i) => (i * 37) % 256));
  let got = 0;
  let done;
  const all = new Promise((r) => (done = r));
  api.onFreqData(() => { if (++got === N) done(); });
  await new Promise((r) => setTimeout(r, 300));
  t = performance.now();
  for (let i = 0; i < N; i++) api.broadcastFreqData(payload);
  await all;
  const relayMs = (performance.now() - t) / N;
  console.log('bench:ipc ' + JSON.stringify({ invokePerSecond, relayMs }));
}, 500));
)JS";
}

inline bool ipc() {
  const char* v = std::getenv("SUNAVELLA_BENCH_IPC");
  return enabled() && v && std::string(v) == "1";
}

inline bool autoplay() {
  const char* v = std::getenv("SUNAVELLA_BENCH_PLAY");
  return enabled() && v && std::string(v) == "1";
}

}  // namespace sunavella::bench
