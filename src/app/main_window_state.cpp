/*
 * Carries the main window's size, maximised state and tray start from one run to the next through
 * a JSON file. The keeper reads the file once on construction, and spec() fits the kept size to
 * the current work area. Later changes go into the state in memory first and then rewrite the
 * whole file, and an unchanged state writes nothing. An empty path turns off both reading and
 * writing.
 */
#include "app/main_window_state.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/files.h"

namespace sunavella {

namespace {

constexpr WindowSize kFirstSize{1280, 800};
constexpr WindowSize kMinimumSize{800, 600};
// Room left around a window fitted to the work area: its shadow and frame,
// and some desktop to see.
constexpr int kMargin = 48;
// No screen is larger: a size beyond this in the file is no size.
constexpr int kLargest = 100000;

// Fits one dimension. Wanted 1280 in an area of 1024 leaves room for 976, which is the result. In
// an area of 820 the room is 772, so the minimum of 800 wins. In an area of 700 the minimum itself
// drops to 700, and the window fills the area without a margin.
int fitted(int wanted, std::optional<int> area, int minimum) {
  if (!area || *area <= 0) return std::max(wanted, minimum);
  const int room = std::max(*area - kMargin, 1);
  return std::max(std::min(wanted, room), std::min(minimum, *area));
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

MainWindowState parse_main_window_state(std::string_view json) {
  MainWindowState state;
  // With exceptions off, malformed text yields a discarded value, which is no object and so gives
  // the defaults.
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return state;
  const auto dimension = [&doc](const char* name) -> std::optional<int> {
    const auto it = doc.find(name);
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    // Read wide and range-checked before the cast, so an oversized number is rejected instead of
    // being cut down to a plausible int.
    const auto value = it->get<long long>();
    if (value <= 0 || value > kLargest) return std::nullopt;
    return static_cast<int>(value);
  };
  const auto width = dimension("width");
  const auto height = dimension("height");
  // One valid dimension alone is dropped: a size needs both.
  if (width && height) state.size = WindowSize{*width, *height};
  const auto flag = [&doc](const char* name) {
    const auto it = doc.find(name);
    return it != doc.end() && it->is_boolean() && it->get<bool>();
  };
  state.maximized = flag("maximized");
  state.start_in_tray = flag("startInTray");
  return state;
}

std::string main_window_state_json(const MainWindowState& state) {
  nlohmann::json doc = {{"maximized", state.maximized}, {"startInTray", state.start_in_tray}};
  // Without a size both members are left out, so parsing the text gives no size again.
  if (state.size) {
    doc["width"] = state.size->width;
    doc["height"] = state.size->height;
  }
  return doc.dump() + "\n";
}

WindowSize fitted_window_size(std::optional<WindowSize> wanted, std::optional<WindowSize> work_area) {
  const WindowSize size = wanted.value_or(kFirstSize);
  return WindowSize{
      fitted(size.width, work_area ? std::optional<int>(work_area->width) : std::nullopt, kMinimumSize.width),
      fitted(size.height, work_area ? std::optional<int>(work_area->height) : std::nullopt, kMinimumSize.height)};
}

MainWindowKeeper::MainWindowKeeper(Shell& shell, std::string path) : shell_(shell), path_(std::move(path)) {
  if (path_.empty()) return;
  if (const auto text = read_file(path_)) state_ = parse_main_window_state(*text);
}

WindowSpec MainWindowKeeper::spec() const {
  WindowSpec spec = main_window_spec();
  const WindowSize size = fitted_window_size(state_.size, shell_.work_area());
  spec.width = size.width;
  spec.height = size.height;
  // A screen smaller than the minimum size gets a window that fits it.
  spec.min_width = std::min(spec.min_width, size.width);
  spec.min_height = std::min(spec.min_height, size.height);
  spec.maximized = state_.maximized;
  if (state_.start_in_tray) spec.visible = spec.focused = false;
  return spec;
}

void MainWindowKeeper::show_unless_tray_shown(unsigned ms) {
  if (!state_.start_in_tray) return;
  // The callback captures this keeper, which must still exist when the timer fires.
  shell_.run_after(ms, [this] {
    if (!shell_.tray_shown()) show_main_window(shell_);
  });
}

void MainWindowKeeper::start_in_tray_changed(bool on) {
  // The host passes on the switch with each player snapshot that carries it, so this check keeps
  // repeats from rewriting the file.
  if (on == state_.start_in_tray) return;
  state_.start_in_tray = on;
  write();
}

void MainWindowKeeper::window_hidden() {
  // Starts from a copy, so whatever the shell cannot report keeps its former value, as does the
  // tray switch.
  MainWindowState now = state_;
  if (const auto size = shell_.window_size(kMainLabel)) now.size = *size;
  if (const auto maximized = shell_.is_window_maximized(kMainLabel)) now.maximized = *maximized;
  if (now == state_) return;
  state_ = now;
  write();
}

void MainWindowKeeper::write() {
  if (path_.empty()) return;
  (void)write_file_atomically(path_, main_window_state_json(state_), 0600);  // kept next time, or not
}

}  // namespace sunavella
