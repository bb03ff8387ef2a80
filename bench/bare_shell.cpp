// The baseline for the benchmarks: the same shell and window, serving one
// static page from the same scheme that plays the same stream with a plain
// audio element. No UI, no visualizers.
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "app.h"
#include "bench_hooks.h"
#include "shell/bench_echo.h"
#include "shell/gtk_shell.h"
#include "station.h"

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
  const std::string page = bench::ipc() ? ipc_page :
      "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
      "<body style=\"margin:0;background:#0E0A14;color:#F0EAE0\"><audio preload=\"none\" controls" +
      std::string(bench::autoplay() ? " autoplay" : "") + " src=\"" + station.stream +
      "?ts=1\"></audio></body></html>";

  GtkShell::Options options;
  options.serve = [page](std::string_view) {
    return SchemeResponse{200, "text/html; charset=utf-8", page, {}};
  };
  options.console_to_stdout = true;
  options.live_counters = true;
  options.document_start_scripts.push_back(bench::first_paint_script());
  options.data_dir = "";
  options.accelerated = std::getenv("SUNAVELLA_ACCELERATED") && std::string(std::getenv("SUNAVELLA_ACCELERATED")) == "1";
  GtkShell shell(std::move(options));
  App app(shell);
  return shell.run([&] {
    if (Status err = app.start()) std::exit(EXIT_FAILURE);
    if (!bench::ipc()) return;
    bench::install_echo_handler(shell.web_view("main"));
  });
}
