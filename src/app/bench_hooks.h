// Measurement hooks shared by the player and the bare baseline shell, switched
// on only by SUNAVELLA_BENCH=1 (never in a normal start): the page reports its
// first paint on the console, SUNAVELLA_BENCH_PLAY=1 starts playback, and the
// shell counts its live resources (windows, event subscriptions, unanswered
// page messages, queued tasks) for the page to read through the
// "benchCounters" script message (GtkShell::Options::live_counters). Not a
// signal: JavaScriptCore suspends threads with SIGUSR1 for its collector.
#pragma once

#include <cstdlib>
#include <string>

namespace sunavella::bench {

inline bool enabled() {
  const char* v = std::getenv("SUNAVELLA_BENCH");
  return v && std::string(v) == "1";
}

// Tells the page that the benchmark switch is on: only then does it offer its
// handles to benchmarks and tests (window.__sunavella).
inline std::string page_flag_script() { return "window.__SUNAVELLA_BENCH__ = true;"; }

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

// Measures the page's channel to the host, in the main window only. Round
// trips of a no-op-sized command through the bridge alternate with bare
// script-message round trips to the "echo" handler of the same page (see
// shell/bench_echo.h), so both see the same page and the same load. Then
// relays of a 128-number spectrum that come back as events, first to this
// window alone and then, with the mini player open, fanned out to both.
// Reported as "bench:ipc {json}".
inline std::string ipc_script() {
  return R"JS(
if (!location.hash.startsWith('#/mini')) addEventListener('load', () => setTimeout(async () => {
  const api = window.electronAPI;
  const echo = window.webkit.messageHandlers.echo;
  const message = JSON.stringify({ kind: 'invoke', cmd: 'store_get', args: { key: 'bench' } });
  const ROUNDS = 6, N = 500;
  let commandMs = 0, echoMs = 0;
  for (let r = 0; r < ROUNDS; r++) {
    let t = performance.now();
    for (let i = 0; i < N; i++) await echo.postMessage(message);
    echoMs += performance.now() - t;
    t = performance.now();
    for (let i = 0; i < N; i++) await api.getItem('bench');
    commandMs += performance.now() - t;
  }
  const invokePerSecond = (ROUNDS * N) / (commandMs / 1000);
  const echoPerSecond = (ROUNDS * N) / (echoMs / 1000);

  const payload = JSON.stringify(Array.from({ length: 128 }, (_, i) => (i * 37) % 256));
  const relay = async (count) => {
    let got = 0, done;
    const all = new Promise((r) => (done = r));
    api.onFreqData(() => { if (++got === count) done(); });
    await new Promise((r) => setTimeout(r, 300));
    const t = performance.now();
    for (let i = 0; i < count; i++) api.broadcastFreqData(payload);
    await all;
    const ms = (performance.now() - t) / count;
    api.offFreqData();
    return ms;
  };
  const relayMs = await relay(3000);
  let relayTwoWindowsMs = null;
  if (api.openMiniPlayer) {
    await api.openMiniPlayer();
    await new Promise((r) => setTimeout(r, 2000));
    relayTwoWindowsMs = await relay(3000);
  }
  console.log('bench:ipc ' + JSON.stringify({ invokePerSecond, echoPerSecond, relayMs, relayTwoWindowsMs }));
}, 800));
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

// SUNAVELLA_BENCH_SAVE_ANSWER: a file whose text is what every save dialog
// answers at once, without showing itself (tests of the liked tracks'
// export): a path, or nothing for a cancel. Empty when unset.
inline std::string save_answer_file() {
  const char* v = std::getenv("SUNAVELLA_BENCH_SAVE_ANSWER");
  return enabled() && v ? std::string(v) : std::string();
}

}  // namespace sunavella::bench
