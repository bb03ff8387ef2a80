// The baseline for the benchmarks: the same shell and window, serving one
// static page from the same scheme that plays the same stream with a plain
// audio element. No UI, no visualizers.
//
// With SUNAVELLA_BENCH_VISUALIZER=1 the page is instead the least a web-view
// visualizer costs: it plays the stream through an AnalyserNode (fftSize 256)
// and fills one 600 x 120 canvas with its 128 bars on every animation frame,
// from the first frame on (the stream starts at load). SUNAVELLA_AUTOMATION=1
// lets WebKitWebDriver drive it, as it drives the player.
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/bench_hooks.h"
#include "app/station.h"
#include "shell/bench_echo.h"
#include "shell/gtk_shell.h"

using namespace sunavella;

int main() {
  StationAddresses station = built_in_station();
  if (const char* origin = std::getenv("SUNAVELLA_STATION_ORIGIN"); origin && *origin)
    if (auto moved = with_origin(station, origin, nullptr)) station = *moved;

  // With SUNAVELLA_BENCH_IPC=1 the page times bare script-message round trips
  // to a handler that answers at once: the floor for the host's channel.
  const std::string ipc_page = R"(<!doctype html><html><body><script>
addEventListener('load', () => setTimeout(async () => {
  const h = window.webkit.messageHandlers.echo;
  const N = 3000;
  const t = performance.now();
  for (let i = 0; i < N; i++) await h.postMessage({ kind: 'invoke', cmd: 'store_get', args: { key: 'bench' } });
  console.log('bench:ipc ' + JSON.stringify({ invokePerSecond: N / ((performance.now() - t) / 1000) }));
}, 500));
</script></body></html>)";
  // Nothing but the analyser and one canvas of plain bars.
  const std::string visualizer_page =
      R"(<!doctype html><html><head><meta charset=utf-8><title>bare visualizer</title></head>
<body style="margin:0;background:#0E0A14"><canvas id="bars" width="600" height="120" style="display:block"></canvas>
<audio id="audio" crossorigin="anonymous" preload="none" src=")" +
      station.stream + R"(?ts=1"></audio>
<script>
const audio = document.getElementById('audio');
const ctx = document.getElementById('bars').getContext('2d');
const W = 600, H = 120, N = 128;
let analyser = null, data = null;
function start() {
  if (analyser) return;
  const context = new AudioContext();
  analyser = context.createAnalyser();
  analyser.fftSize = 256;
  context.createMediaElementSource(audio).connect(analyser);
  analyser.connect(context.destination);
  data = new Uint8Array(analyser.frequencyBinCount);
  context.resume();
  audio.play();
}
window.__benchStart = start;
function frame() {
  ctx.clearRect(0, 0, W, H);
  if (analyser) {
    analyser.getByteFrequencyData(data);
    ctx.fillStyle = '#C45E1A';
    for (let i = 0; i < N; i++) {
      const h = (data[i] / 255) * H;
      ctx.fillRect((i * W) / N, H - h, W / N - 1, h);
    }
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
addEventListener('load', () => setTimeout(start, 300));
</script></body></html>)";
  const char* visualizer = std::getenv("SUNAVELLA_BENCH_VISUALIZER");
  const char* automation = std::getenv("SUNAVELLA_AUTOMATION");
  const std::string page =
      bench::ipc() ? ipc_page
      : visualizer && std::string(visualizer) == "1"
          ? visualizer_page
          : "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
            "<body style=\"margin:0;background:#0E0A14;color:#F0EAE0\"><audio preload=\"none\" controls" +
                std::string(bench::autoplay() ? " autoplay" : "") + " src=\"" + station.stream +
                "?ts=1\"></audio></body></html>";

  GtkShell::Options options;
  options.serve = [page](std::string_view) { return SchemeResponse{200, "text/html; charset=utf-8", page, {}}; };
  options.console_to_stdout = true;
  options.live_counters = true;
  options.document_start_scripts.push_back(bench::first_paint_script());
  options.data_dir = "";
  options.automation = automation && std::string(automation) == "1";
  GtkShell shell(std::move(options));
  App app(shell);
  return shell.run([&] {
    if (Status err = app.start()) std::exit(EXIT_FAILURE);
    if (!bench::ipc()) return;
    bench::install_echo_handler(shell.web_view("main"));
  });
}
