// A shell that records what the logic asks of it, for unit tests.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace sunavella::testing {

// Keeps windows, tray, events and timers in public fields that a test reads and sets directly.
// Tasks given to run_on_main, spawn and run_after pile up until the test takes them out and runs
// them. Nothing here is locked, so a test should use it from one thread.
class FakeShell : public Shell {
 public:
  struct Window {
    WindowSpec spec;
    bool visible = true;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    // Asked with CloseRequested before a close, where true is a veto, and told Destroyed once the
    // window is gone. Empty until set_window_handler.
    WindowHandler handler;
    std::string loaded;  // what the last load_window / load_window_html put there
  };

  // The transparent std::less<> lets find() take a string_view label without building a string
  // first.
  std::map<std::string, Window, std::less<>> windows;
  std::vector<std::string> calls;  // "show main", "hide main", ...
  std::vector<std::pair<std::string, std::optional<std::string>>> emitted;
  std::vector<std::string> heard;           // the events some page listens for (is_heard)
  // Keys are the names the methods pass to failure(), such as "show", "load-html" or "emit". An
  // entry stays in force until the test removes it.
  std::map<std::string, std::string> fail;  // operation -> error text
  std::vector<std::function<void()>> main_queue, pool_queue;
  std::optional<int> exit_code;
  std::optional<TraySpec> tray;  // what install_tray was given
  TrayHandlers tray_handlers;
  std::function<void(const std::string&)> page_gone;
  std::function<void()> listening_changed;
  std::function<void()> second_start;
  std::map<std::string, std::pair<std::string, bool>> tray_items;  // id -> (text, enabled), as last set
  std::string tray_tooltip;                                        // as last set
  bool tray_on_screen = true;                                      // what tray_shown answers
  std::optional<std::string> inhibited;                            // the reason while suspend is inhibited
  std::vector<std::string> inhibit_calls;                          // "inhibit <reason>", "release"
  std::vector<std::pair<unsigned, std::function<void()>>> timers;  // run_after, in order
  std::optional<WindowSize> screen = WindowSize{1920, 1080};       // what work_area answers

  Status create_window(const WindowSpec& spec) override {
    // Recorded before the failure check, so calls lists failed attempts as well as successes.
    calls.push_back("create " + spec.label);
    if (auto e = failure("create")) return e;
    // A repeated label is an error and leaves the existing window as it was.
    if (windows.count(spec.label)) return "a window labelled " + spec.label + " already exists";
    // The URL from the spec counts as the loaded page, so a test can read loaded before
    // load_window has been called.
    windows[spec.label] = Window{spec, spec.visible, spec.focused, false, false, {}, spec.url};
    return kOk;
  }
  bool has_window(std::string_view label) override { return windows.count(std::string(label)); }
  Status show_window(std::string_view l) override {
    return op("show", l, [](Window& w) { w.visible = true; });
  }
  Status hide_window(std::string_view l) override {
    return op("hide", l, [](Window& w) { w.visible = false; });
  }
  Status focus_window(std::string_view l) override {
    return op("focus", l, [](Window& w) { w.focused = true; });
  }
  Status close_window(std::string_view l) override {
    // This does not go through op(), because the window may be gone at the end and its handler has
    // a say in that.
    calls.push_back("close " + std::string(l));
    if (auto e = failure("close")) return e;
    auto it = windows.find(l);
    if (it == windows.end()) return "window not found: " + std::string(l);
    // A veto keeps the window and still reports success, since the request itself was delivered.
    if (it->second.handler && it->second.handler(WindowEvent::CloseRequested)) return kOk;
    // Copied out because erase destroys the Window that holds it. By the time Destroyed is
    // delivered, has_window already answers false for this label.
    auto handler = it->second.handler;
    windows.erase(it);
    if (handler) handler(WindowEvent::Destroyed);
    return kOk;
  }
  Status set_window_handler(std::string_view l, WindowHandler h) override {
    return op("handle", l, [&](Window& w) { w.handler = std::move(h); });
  }
  Status minimize_window(std::string_view l) override {
    return op("minimize", l, [](Window& w) { w.minimized = true; });
  }
  Status maximize_window(std::string_view l) override {
    return op("maximize", l, [](Window& w) { w.maximized = true; });
  }
  Status unmaximize_window(std::string_view l) override {
    return op("unmaximize", l, [](Window& w) { w.maximized = false; });
  }
  std::optional<bool> is_window_maximized(std::string_view l) override {
    auto it = windows.find(l);
    // An unknown window and a simulated failure look the same to the caller: no answer. The error
    // text in fail is not used here.
    if (it == windows.end() || fail.count("is_maximized")) return std::nullopt;
    return it->second.maximized;
  }
  std::optional<WindowSize> window_size(std::string_view l) override {
    auto it = windows.find(l);
    if (it == windows.end()) return std::nullopt;
    // The size comes from the creation spec, so maximizing the window does not change the answer.
    return WindowSize{it->second.spec.width, it->second.spec.height};
  }
  std::optional<WindowSize> work_area() override { return screen; }
  bool is_window_focused(std::string_view l) override {
    auto it = windows.find(l);
    // Hiding a window leaves its focused flag set, so visibility has to be checked too.
    return it != windows.end() && it->second.visible && it->second.focused;
  }
  void set_second_start_handler(std::function<void()> handler) override { second_start = std::move(handler); }
  Status start_window_drag(std::string_view l) override {
    return op("drag", l, [](Window&) {});
  }
  Status emit(std::string_view event, std::optional<std::string_view> payload) override {
    if (auto e = failure("emit")) return e;
    // The views are copied into strings because the caller's text may not outlive the call. A
    // missing payload stays distinct from an empty one.
    emitted.emplace_back(std::string(event),
                         payload ? std::optional<std::string>(std::string(*payload)) : std::nullopt);
    return kOk;
  }
  bool is_heard(std::string_view event) override { return std::find(heard.begin(), heard.end(), event) != heard.end(); }
  Status install_tray(const TraySpec& spec, TrayHandlers handlers) override {
    calls.emplace_back("tray");
    if (auto e = failure("tray")) return e;
    // Checked after the simulated failure and before anything is stored, so a refused install
    // leaves the earlier tray and its handlers in place.
    if (tray) return std::string("a tray icon already exists");
    tray = spec;
    tray_handlers = std::move(handlers);
    tray_tooltip = spec.tooltip;
    // Only entries of kind Item get a tray_items record, so set_tray_item answers with an error
    // for the id of any other entry.
    for (const auto& entry : spec.menu)
      if (entry.kind == TrayMenuEntry::Kind::Item) tray_items[entry.id] = {entry.text, entry.enabled};
    return kOk;
  }
  Status set_tray_item(std::string_view id, std::string_view text, bool enabled) override {
    auto it = tray_items.find(std::string(id));
    if (it == tray_items.end()) return "no tray item " + std::string(id);
    it->second = {std::string(text), enabled};
    return kOk;
  }
  Status set_tray_tooltip(std::string_view text) override {
    tray_tooltip = std::string(text);
    return kOk;
  }
  bool tray_shown() override { return tray.has_value() && tray_on_screen; }
  void inhibit_suspend(std::optional<std::string> reason) override {
    // Repeating the current state records nothing: the same reason twice and then a release leave
    // two entries. A change from one reason to another adds a new "inhibit" entry without a
    // "release" between.
    if (reason == inhibited) return;
    inhibit_calls.push_back(reason ? "inhibit " + *reason : "release");
    inhibited = std::move(reason);
  }
  Status load_window(std::string_view l, std::string_view url) override {
    return op("load", l, [&](Window& w) { w.loaded = std::string(url); });
  }
  Status load_window_html(std::string_view l, std::string_view html) override {
    return op("load-html", l, [&](Window& w) { w.loaded = "html:" + std::string(html); });
  }
  void set_listening_handler(std::function<void()> handler) override { listening_changed = std::move(handler); }
  void set_page_gone_handler(std::function<void(const std::string&)> handler) override {
    page_gone = std::move(handler);
  }
  // Save dialogs opened and not yet answered: the test answers them.
  struct SaveDialog {
    std::string parent, suggested_name;
    // Kept for the test to call with the chosen path, or with no value.
    std::function<void(std::optional<std::string>)> chosen;
  };
  std::vector<SaveDialog> save_dialogs;
  void choose_save_path(std::string_view parent, const std::string& suggested_name,
                        std::function<void(std::optional<std::string>)> chosen) override {
    calls.push_back("save-dialog " + std::string(parent));
    save_dialogs.push_back({std::string(parent), suggested_name, std::move(chosen)});
  }
  void run_on_main(std::function<void()> task) override { main_queue.push_back(std::move(task)); }
  // The delay is recorded next to the task and no time passes; the test decides when a timer
  // fires.
  void run_after(unsigned ms, std::function<void()> task) override { timers.emplace_back(ms, std::move(task)); }
  void spawn(std::function<void()> task) override { pool_queue.push_back(std::move(task)); }
  void request_exit(int code) override { exit_code = code; }

  // A close request as the window manager would send it; true when vetoed.
  bool user_closes(const std::string& label) {
    // An unknown label throws, which fails the test. Without a veto the window still stays in the
    // map; close_window is what removes it.
    auto& w = windows.at(label);
    return w.handler && w.handler(WindowEvent::CloseRequested);
  }

 private:
  // An operation without an entry gives kOk, which counts as false in a condition, so callers
  // return early just when there is an error.
  Status failure(const std::string& operation) {
    auto it = fail.find(operation);
    return it == fail.end() ? kOk : Status(it->second);
  }
  // The common path of the simple window operations: record the call, give way to a simulated
  // failure, find the window, then apply the change. A failing operation is thus in calls but
  // leaves the window untouched.
  template <class F>
  Status op(const std::string& name, std::string_view label, F change) {
    calls.push_back(name + " " + std::string(label));
    if (auto e = failure(name)) return e;
    auto it = windows.find(label);
    if (it == windows.end()) return "window not found: " + std::string(label);
    change(it->second);
    return kOk;
  }
};

}  // namespace sunavella::testing
