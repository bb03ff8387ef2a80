// The GTK shell's private parts, shared by its files (gtk_shell.cpp: the
// application, the main thread and the workers; gtk_windows.cpp: windows and
// their events; gtk_page_channel.cpp: what the pages load, say and hear;
// gtk_tray.cpp: the tray icon; gtk_page_bus.cpp: the session bus as the page
// processes see it). Not for use outside src/shell/.
#pragma once

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/gtk_shell.h"

namespace sunavella {
namespace gtk_detail {

// The shell's half of the page channel, injected into the top frame of the
// UI's own pages only. Script message handlers are visible to every frame, so
// each message must begin with a token that only this script knows: frames and
// pages of other origins cannot read it and their messages are refused. The
// page posts a JSON text and gets back a JSON text (or an error).
std::string channel_script(const std::string& token);

// The view lets its pages play sound without a click, so that the UI's
// player can start from the mini player, the tray or a reconnect. Pages of
// other origins in its frames (the station's embedded pages) get no such
// freedom: WebKitGTK has no per-frame autoplay policy and ignores a frame's
// `allow` attribute, so this script, injected into every frame, refuses them
// media and Web Audio unless the listener has just clicked or typed in that
// frame. What it calls is taken before the page's own scripts run, so that a
// page cannot swap it for something else. It guards against unwanted sound,
// not against a page set on getting round it: a nested frame of its own
// origin gets fresh prototypes, and media in a shadow root declared closed in
// the markup is out of any script's sight.
extern const char kEmbeddedSoundGuard[];

std::string random_token();

// Sent to a window's page when other windows come to cover it entirely
// ("true") and when any part of it shows again ("false").
extern const char kWindowCoveredEvent[];

// The arguments of the page's dispatch call: the event and its payload travel
// as data, never as code.
GVariant* dispatch_arguments(std::string_view event, std::optional<std::string_view> payload);

// Whether a window's page has subscribed to the event.
bool listens(const std::map<std::string, int, std::less<>>& listening, std::string_view event);

std::string not_found(std::string_view label);

void set_feature(WebKitSettings* settings, const char* identifier, bool enabled);

// Benchmark runs: the task is counted in `counter` from now until it has run.
std::function<void()> counted(std::function<void()> task, std::atomic<long>& counter);

template <class T>
struct MainCall {
  std::function<T()> work;
  std::promise<T> done;
};

template <class T>
gboolean run_main_call(gpointer data) {
  auto* call = static_cast<MainCall<T>*>(data);
  if constexpr (std::is_void_v<T>) {
    call->work();
    call->done.set_value();
  } else {
    call->done.set_value(call->work());
  }
  return G_SOURCE_REMOVE;
}

}  // namespace gtk_detail

// Signal handlers need a plain function; they find the shell through user data.
struct GtkShell::Callbacks {
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self_ptr);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self_ptr);
  static gboolean on_visibility(GtkWidget* widget, GdkEventVisibility* event, gpointer self_ptr);
  static void on_destroy(GtkWidget* widget, gpointer self_ptr);
  static void on_hide(GtkWidget* widget, gpointer self_ptr);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self_ptr);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self_ptr);
  static void on_view_close(WebKitWebView* view, gpointer self_ptr);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self_ptr);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr);
  static gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer self_ptr);
  static gboolean on_page_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self_ptr);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr);
  static bool displayable(WebKitResponsePolicyDecision* decision);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
  static gboolean on_download_destination(WebKitDownload* download, gchar*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self_ptr);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_realize_undecorated(GtkWidget* window, gpointer);
  static void on_map(GtkWidget* window, gpointer self_ptr);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr);
  static gboolean on_bench_counters(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self_ptr);
};

// The tray icon, of the kind the desktop's tray understands:
//  - a StatusNotifier host is registered on the session bus: an AppIndicator.
//    The host draws the icon and the menu; the protocol reports no clicks on
//    the icon, so a double click does nothing there.
//  - otherwise a GtkStatusIcon, for a legacy XEmbed tray: it reports every
//    click, and it embeds itself in such a tray whenever one appears. The menu
//    opens once the double-click time has passed without a second click, so
//    that a double click can bring the main window back instead. Should a
//    StatusNotifier host register later (a panel started after the player),
//    the icon moves to an AppIndicator there.
// The status icon's window gets no title (the tooltip is set apart): tools
// that look the main window up by its title would find the icon instead.
struct GtkShell::Tray {
  TrayHandlers handlers;
  std::string icon_rgba;  // the pixbuf's pixels
  GdkPixbuf* icon = nullptr;
  GtkWidget* menu = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  AppIndicator* indicator = nullptr;
  guint pending_menu = 0;
  GDBusConnection* bus = nullptr;
  guint host_signal = 0;
  std::string name, tooltip;
  std::vector<std::string> image_dirs;
  std::map<std::string, GtkWidget*, std::less<>> items;  // by id; the menu owns them
  std::string middle_click_item;
  double smooth_scroll = 0;
  ~Tray();
  void report(TrayIconEvent::Kind kind, unsigned button, int steps = 0);
  static int steps_of(GdkScrollDirection direction);
  static gboolean on_scroll(GtkStatusIcon*, GdkEventScroll* event, gpointer tray_ptr);
  static void on_indicator_scroll(AppIndicator*, gint, guint direction, gpointer tray_ptr);
  bool shown() const;
  void set_tooltip(std::string text);
  void cancel_menu();
  void popup_menu(guint button, guint32 time);
  static void on_item(GtkMenuItem* item, gpointer tray_ptr);
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer tray_ptr);
  static gboolean on_menu_due(gpointer tray_ptr);
  void show_status_icon();
  static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                 gpointer tray_ptr);
  Status show_indicator();
  static void on_activate(GtkStatusIcon*, gpointer tray_ptr);
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer tray_ptr);
};

// WebKit's page processes announce an MPRIS player of their own on the
// session bus for a page that plays audio: a second, uncontrolled "Sunavella
// FM" in the desktop's media controls, where the host's own player is the one
// to show. No setting turns it off (the MediaSession feature flag does not).
// A page process finds the session bus through the environment WebKit starts
// it with, which is this process's. So the environment is set once, as the
// shell is made and before any thread of the program, GLib, GTK or GStreamer
// runs (nothing changes it after that), to a list of two addresses: a socket of
// this process's own, then the desktop's bus. The host connects while that socket is not there yet, so
// it reaches the desktop's bus, and keeps the connection, which every session
// bus user in this process then shares. Only then does the socket open, before
// the first page process starts: page processes reach it first and find a bus
// of one, which answers what a bus client asks and shows their player to no
// one (and they do not complain of a missing bus at every media load).
struct GtkShell::PageBus {
  std::string dir;     // private to this process
  std::string socket;  // dir + "/bus"
  GDBusConnection* desktop = nullptr;
  GDBusNodeInfo* info = nullptr;
  GDBusAuthObserver* observer = nullptr;
  GDBusServer* server = nullptr;
  std::string guid;
  std::vector<GDBusConnection*> pages;
  unsigned names = 0;
  static constexpr char kDirPrefix[] = "sunavella-pages-";
  static std::unique_ptr<PageBus> prepare();
  static void remove_left_behind();
  static std::string& desktop_address();
  void open();
  ~PageBus();
  static gboolean on_authorize(GDBusAuthObserver*, GIOStream*, GCredentials* credentials, gpointer);
  static gboolean on_connection(GDBusServer*, GDBusConnection* connection, gpointer bus_ptr);
  static void on_closed(GDBusConnection* connection, gboolean, GError*, gpointer bus_ptr);
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer bus_ptr);
};

template <class F>
auto GtkShell::on_main(F&& f) -> decltype(f()) {
  using T = decltype(f());
  if (std::this_thread::get_id() == main_thread_) return f();
  gtk_detail::MainCall<T> call{std::forward<F>(f), {}};
  auto result = call.done.get_future();
  // At the priority of GDK's own event source, never above it. On Wayland
  // that source prepares to read from the display in one step of the loop and
  // reads (or cancels) in the next, which GLib runs only for the sources of
  // the highest priority that is ready. A call of higher priority arriving in
  // between would skip that second step, then wait in libwayland for the
  // pending read to finish: the main thread waiting on itself.
  g_idle_add_full(G_PRIORITY_DEFAULT, gtk_detail::run_main_call<T>, &call, nullptr);
  return result.get();
}

template <class F>
Status GtkShell::with_window(std::string_view label, F op) {
  return on_main([&]() -> Status {
    Window* w = find(label);
    return w ? op(*w) : Status(gtk_detail::not_found(label));
  });
}

}  // namespace sunavella
