// The desktop web-view shell as the host's logic sees it: windows found by
// label, events to every web view, main-thread dispatch and a worker pool.
// The logic never talks to GTK or WebKit directly; src/shell/gtk_shell.* is
// the one real implementation and tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _cairo cairo_t;

namespace sunavella {

// Success, or the platform's description of a failure.
using Status = std::optional<std::string>;
inline constexpr Status kOk = std::nullopt;

// A size in the desktop's logical pixels.
struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;  // e.g. "app://localhost/index.html"
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  int max_width = 0;  // 0: no maximum
  int max_height = 0;
  bool decorated = true;
  bool resizable = true;
  bool centered = true;
  bool keep_above = false;
  // Where the display cannot keep a window above all others (GTK 3 on
  // Wayland), a keep-above window is kept above this one at least, as its
  // transient child: the compositor never stacks a child under its parent.
  std::string above_window;
  bool transparent = false;
  bool visible = true;
  bool focused = true;
  bool maximized = false;
};

// One answer of the shell's local scheme.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Hidden: the window went from the screen (hidden by the host, or on its way
// to being destroyed); not sent for minimising.
enum class WindowEvent { CloseRequested, Hidden, Destroyed };

// The tray icon in the desktop's status area: one image, a tooltip and a
// menu of items and separators, created once and kept for the process's life.
struct TrayMenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;  // what the menu handler receives
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  std::string icon_rgba;  // 32 × 32 pixels, 8-bit RGBA, rows top to bottom
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  // The item a middle click on the icon chooses, where the tray's protocol
  // has the host handle that click itself (StatusNotifier's secondary
  // activation); empty: none. Trays that report the click give a Click with
  // button 2 instead.
  std::string middle_click_item;
};

// What the pointer did on the icon itself. Which of these a desktop reports
// depends on its tray protocol; a single click that opens the menu is handled
// by the shell.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Scroll };
  Kind kind = Kind::Click;
  unsigned button = 1;  // 1 left, 2 middle, 3 right
  int steps = 0;        // Scroll: how far, up positive, down negative
};

struct TrayHandlers {
  std::function<void(const std::string& item_id)> on_menu;  // on the main thread
  std::function<void(const TrayIconEvent& event)> on_icon;  // on the main thread
};

// A message from the UI's own page in a window, and its answer: a JSON text,
// or an error text that rejects the page's call.
struct PageAnswer {
  std::string json = "null";
  std::optional<std::string> error;
};
using PageReply = std::function<void(PageAnswer)>;  // callable from any thread, once
using PageHandler =
    std::function<void(const std::string& window_label, const nlohmann::json& message, PageReply reply)>;

class Shell {
 public:
  // Returns true to veto a CloseRequested event; ignored for other events.
  using WindowHandler = std::function<bool(WindowEvent)>;

  virtual ~Shell() = default;

  // Window operations may be called from any thread; the shell carries them
  // to the main thread and returns once they are done there.
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status close_window(std::string_view label) = 0;
  virtual Status set_window_handler(std::string_view label, WindowHandler handler) = 0;
  virtual Status minimize_window(std::string_view label) = 0;
  virtual Status maximize_window(std::string_view label) = 0;
  virtual Status unmaximize_window(std::string_view label) = 0;
  virtual std::optional<bool> is_window_maximized(std::string_view label) = 0;
  // The window's size while not maximised: what it returns to when it is
  // unmaximised, also while it is maximised or hidden.
  virtual std::optional<WindowSize> window_size(std::string_view label) = 0;
  // The work area (the screen less the desktop's panels) of the monitor the
  // main windows open on.
  virtual std::optional<WindowSize> work_area() = 0;
  // Whether the window is shown and is the one the keyboard goes to.
  virtual bool is_window_focused(std::string_view label) = 0;
  // Moves the window with the pointer from the last button press in its view.
  virtual Status start_window_drag(std::string_view label) = 0;

  // Loads `url` (one of the UI's own addresses) in the window's view again,
  // or, with `html`, a page of the host's own in its place.
  virtual Status load_window(std::string_view label, std::string_view url) = 0;
  virtual Status load_window_html(std::string_view label, std::string_view html) = 0;
  // Called on the main thread when the process behind a window's page has
  // ended unasked (a crash, memory exhausted): the view stays blank until
  // something is loaded into it again.
  virtual void set_page_gone_handler(std::function<void(const std::string& label)> handler) = 0;

  // Delivers an event to every web view of every window. The payload is a
  // text (nullopt: no payload); it reaches the page as data, never as code.
  virtual Status emit(std::string_view event, std::optional<std::string_view> payload) = 0;
  // Whether the page of any window listens for the event.
  virtual bool is_heard(std::string_view event) = 0;
  // Called on the main thread, from the loop, after the events some page
  // listens for may have changed (a subscription, its end, a page or window
  // gone).
  virtual void set_listening_handler(std::function<void()> handler) = 0;

  // Puts the icon with its menu in the status area. Succeeds also when the
  // desktop shows no tray yet: the icon appears once one is there.
  virtual Status install_tray(const TraySpec& spec, TrayHandlers handlers) = 0;
  // Changes an item's text and whether it can be chosen; changes the icon's
  // tooltip (the title a StatusNotifier host shows).
  virtual Status set_tray_item(std::string_view id, std::string_view text, bool enabled) = 0;
  virtual Status set_tray_tooltip(std::string_view text) = 0;
  // Whether a tray on the desktop shows the icon now.
  virtual bool tray_shown() = 0;

  // Asks the desktop not to suspend the computer, with the reason it may
  // show the user; nullopt withdraws the request. Repeating a call changes
  // nothing. The request also ends with the process.
  virtual void inhibit_suspend(std::optional<std::string> reason) = 0;

  // Called on the main thread when the program is started again while this
  // process runs: the new start hands over to this one and ends.
  virtual void set_second_start_handler(std::function<void()> handler) = 0;

  // Asks the listener for a file to save to, in the desktop's own save dialog
  // over the window `parent`, suggesting `suggested_name`. Non-blocking: call
  // on the main thread; `chosen` is called later on the main thread, once,
  // with the path, or nullopt when the dialog was cancelled or cannot open.
  virtual void choose_save_path(std::string_view parent, const std::string& suggested_name,
                                std::function<void(std::optional<std::string> path)> chosen) = 0;

  virtual void run_on_main(std::function<void()> task) = 0;
  // Runs the task on the main thread once `ms` milliseconds have passed.
  virtual void run_after(unsigned ms, std::function<void()> task) = 0;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void request_exit(int code) = 0;
};

// Drawings of the host's own laid over a window's web view, where the page
// says its boxes are; the pointer passes through them to the page. Boxes are
// in the page's CSS pixels (the shell scales them by the view's zoom). Main
// thread only.
struct OverlayBox {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const OverlayBox&) const = default;
};

class ViewOverlays {
 public:
  // Draws the overlay's picture: the context's origin is the top-left corner
  // of its box, one unit one CSS pixel, nothing drawn yet.
  using Painter = std::function<void(cairo_t* cr)>;
  virtual ~ViewOverlays() = default;
  // Shows overlay `id` over the view of window `label`, or moves it: its
  // picture is `box` in size and only the part of it inside `clip` shows.
  virtual void place(std::string_view label, std::string_view id, OverlayBox box, OverlayBox clip, Painter painter) = 0;
  // Takes the overlay away (a later place shows it again).
  virtual void remove(std::string_view label, std::string_view id) = 0;
  // Asks for the overlay's picture to be drawn again, at the next frame.
  virtual void redraw(std::string_view label, std::string_view id) = 0;
};

}  // namespace sunavella
