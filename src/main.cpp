// Sunavella FM desktop host: composes the application on the GTK/WebKit shell
// and runs it until the listener quits.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app.h"
#include "bench_hooks.h"
#include "assets.h"
#include "paths.h"
#include "shell/gtk_shell.h"
#include "station.h"
#include "station_config.h"

using namespace sunavella;

namespace {

// An unset variable never matches, and the comparison is exact: with "1" expected, "true" or "01"
// gives false.
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string(v) == value;
}

[[noreturn]] void fail_start(const std::string& prefix, const std::string& why) {
  std::fprintf(stderr, "%s%s\n", prefix.c_str(), why.c_str());
  std::exit(EXIT_FAILURE);
}

}  // namespace

int main() {
  StationAddresses station = built_in_station();
  // A variable that is set but empty counts as unset, so the built-in station stays. An origin
  // that with_origin turns down ends the program instead of falling back.
  if (const char* origin = std::getenv("SUNAVELLA_STATION_ORIGIN"); origin && *origin) {
    std::string why;
    auto moved = with_origin(station, origin, &why);
    if (!moved) fail_start("error while running Sunavella FM: ", why);
    station = *moved;
  }

  const auto data_dir = app_data_dir();
  if (!data_dir) fail_start("", "failed to resolve app data dir");
  // Unlike the data directory, a missing cache directory does not stop the start; it is passed on
  // as an empty string below.
  const auto cache_dir = app_cache_dir();

  const AssetTable assets = embedded_assets();
  const std::string csp = content_security_policy(station);

  GtkShell::Options options;
  // The closure holds its own copies of the table and the policy, so it does not depend on the
  // locals of main.
  options.serve = [assets, csp](std::string_view path) { return serve_asset(assets, path, csp); };
  options.document_start_scripts.push_back(station_script(station));
  options.data_dir = *data_dir + "/webkit";
  options.cache_dir = cache_dir ? *cache_dir : std::string();
  options.automation = env_is("SUNAVELLA_AUTOMATION", "1");
  options.accelerated = env_is("SUNAVELLA_ACCELERATED", "1");
  options.app_name = std::string(kProductName);
  if (bench::enabled()) {
    options.console_to_stdout = true;
    options.document_start_scripts.push_back(bench::first_paint_script());
    if (bench::autoplay()) options.document_start_scripts.push_back(bench::play_script());
  }

  GtkShell shell(std::move(options));
  App app(shell);
  return shell.run([&] {
    // A Status that holds a value is an error. start runs inside the shell's run callback, and a
    // failure there exits the whole process from within it.
    if (Status err = app.start()) fail_start("Failed to setup app: ", *err);
  });
}
