// The shell on GTK 3 and WebKitGTK 4.1.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.h"
#include "shell/worker_pool.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace sunavella {

class GtkShell final : public Shell {
 public:
  using SchemeHandler = std::function<SchemeResponse(std::string_view path)>;

  struct Options {
    std::string scheme = "app";
    SchemeHandler serve;                              // called on the main thread
    std::vector<std::string> document_start_scripts;  // top frame only
    PageHandler on_page_message;                      // messages from the UI's own pages
    // Links and new windows towards outside addresses go here instead of
    // navigating a window away from the UI.
    std::function<void(const std::string& uri)> open_external;
    std::string data_dir;  // web storage lives below it
    std::string cache_dir;
    bool automation = false;         // let WebKitWebDriver drive the app
    bool console_to_stdout = false;  // the pages' console messages on stdout
    // Benchmark runs only: count live windows, subscriptions, unanswered page
    // messages and queued tasks. A page reads them with
    // webkit.messageHandlers.benchCounters.postMessage('') (a JSON text), and
    // each reading is also printed to stderr as "bench:counters {json}".
    bool live_counters = false;
    // Tests only: a file whose text every save dialog answers at once,
    // unshown (a path, or nothing for a cancel).
    std::string save_answer_file;
    std::string app_name = "app";
    // The application's identifier on the session bus: a second start of the
    // program hands over to the running one (which gets the second-start
    // handler's call) and ends. Empty: every start runs on its own.
    std::string application_id;
    std::string_view icon_rgba;  // 32 × 32 RGBA: the default window icon
    // The GDK backends that may open the display, in order ("x11,wayland");
    // empty: GDK's own choice. Unlike GDK_BACKEND it is not handed on to
    // programs the player starts (a browser for a link).
    std::string display_backends;
    int app_version[3] = {1, 0, 0};
  };

  explicit GtkShell(Options options);
  ~GtkShell() override;

  // Initialises GTK and WebKit, calls on_ready on the main thread once the loop
  // runs, and returns the exit code once an exit is requested. A start handed
  // over to a running instance returns 0 at once, without opening the display.
  int run(std::function<void()> on_ready);

  Status create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Status set_window_handler(std::string_view label, WindowHandler handler) override;
  Status minimize_window(std::string_view label) override;
  Status maximize_window(std::string_view label) override;
  Status unmaximize_window(std::string_view label) override;
  std::optional<bool> is_window_maximized(std::string_view label) override;
  std::optional<WindowSize> window_size(std::string_view label) override;
  std::optional<WindowSize> work_area() override;
  bool is_window_focused(std::string_view label) override;
  Status start_window_drag(std::string_view label) override;
  Status load_window(std::string_view label, std::string_view url) override;
  Status load_window_html(std::string_view label, std::string_view html) override;
  void set_page_gone_handler(std::function<void(const std::string& label)> handler) override;
  Status emit(std::string_view event, std::optional<std::string_view> payload) override;
  bool is_heard(std::string_view event) override;
  void set_listening_handler(std::function<void()> handler) override;
  Status install_tray(const TraySpec& spec, TrayHandlers handlers) override;
  Status set_tray_item(std::string_view id, std::string_view text, bool enabled) override;
  Status set_tray_tooltip(std::string_view text) override;
  bool tray_shown() override;
  void inhibit_suspend(std::optional<std::string> reason) override;
  void set_second_start_handler(std::function<void()> handler) override;
  void choose_save_path(std::string_view parent, const std::string& suggested_name,
                        std::function<void(std::optional<std::string>)> chosen) override;
  void run_on_main(std::function<void()> task) override;
  void run_after(unsigned ms, std::function<void()> task) override;
  void spawn(std::function<void()> task) override;
  void request_exit(int code) override;

  // For the embedding code (main thread only).
  WebKitWebView* web_view(std::string_view label);

  // The desktop's session bus address. Once a shell exists, the process's
  // DBUS_SESSION_BUS_ADDRESS leads page processes to a bus of their own first
  // (see PageBus); a program started for the listener (the URL opener) should
  // be given this address instead. Empty when there is no session bus.
  static std::string desktop_bus_address();

 private:
  struct Press {
    unsigned button = 0;
    int root_x = 0, root_y = 0;
    unsigned time = 0;
  };
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    void* content = nullptr;  // the view's WebKitUserContentManager
    std::string home;         // the UI address the window shows
    WindowHandler handler;
    Press last_press;
    std::map<std::string, int, std::less<>> listening;  // event -> subscriptions
    bool covered = false;                               // other windows cover it entirely (X visibility)
    // The size while not maximised, and the one before it: a window manager
    // may report the maximised size before it says the window is maximised.
    WindowSize normal, before_normal;
    // The latest navigation allowed in the view was to one of the UI's own
    // addresses: the document may go for it.
    bool leaving_for_ui = false;
    // On Wayland: the window this one is kept above, as its transient child.
    std::string above;
  };
  struct Callbacks;
  friend struct Callbacks;
  struct Tray;
  struct PageBus;

  template <class F>
  auto on_main(F&& f) -> decltype(f());
  Window* find(std::string_view label);
  // Runs op on the main thread with the window, or answers that it is missing.
  template <class F>
  Status with_window(std::string_view label, F op);
  bool is_own(std::string_view uri) const;
  // Hands an outside address to open_external, only when the listener's own
  // click or key asked for it.
  void open_outside(const std::string& uri, bool user_gesture);
  void forget(GtkWidget* window);
  bool deliver(Window& w, WindowEvent event);
  // Hands an event to the window's page when it listens for it.
  static void dispatch(Window& w, std::string_view event, std::optional<std::string_view> payload);
  std::string report_live_counters();  // also printed to stderr

  void start_up();   // the primary instance's start: GTK, the web context, the pool
  void activated();  // the first start, or a later one handed over

  Options options_;
  std::thread::id main_thread_;
  GtkApplication* application_ = nullptr;
  std::function<void()> on_ready_;
  bool ready_ = false;
  std::function<void()> second_start_;
  std::string channel_token_;          // proves a page message comes from the UI's top frame
  std::unique_ptr<PageBus> page_bus_;  // the session bus as page processes see it
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, Window, std::less<>> windows_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<Tray> tray_;
  std::function<void(const std::string& label)> page_gone_;
  std::function<void()> listening_changed_;
  // Tells listening_changed_ from the loop, never inside the change itself.
  void listening_changed();
  int exit_code_ = 0;
  unsigned inhibit_cookie_ = 0;  // while the desktop is asked not to suspend
  std::string inhibit_reason_;
  // Kept only with options_.live_counters.
  std::atomic<long> pending_replies_{0};  // page messages not yet answered
  std::atomic<long> pending_tasks_{0};    // worker tasks queued or running
  std::atomic<long> pending_main_{0};     // run_on_main tasks not yet run
};

}  // namespace sunavella
