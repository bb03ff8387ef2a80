// The shell on GTK 3 and WebKitGTK 4.1: the application and its one instance,
// the web context, the main thread and the worker pool, timers, the request
// to stay awake and quitting. The rest is in the gtk_*.cpp files beside it
// (see gtk_shell_parts.h).
#include "shell/gtk_shell_parts.h"

#include <glib/gstdio.h>

#include <memory>
#include <random>
#include <thread>
#include <utility>

namespace sunavella {

namespace gtk_detail {

std::string random_token() {
  std::random_device random;
  std::string token;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += kHex[random() & 15];
  return token;
}

// Benchmark runs: the task is counted in `counter` from now until it has run.
std::function<void()> counted(std::function<void()> task, std::atomic<long>& counter) {
  ++counter;
  return [&counter, task = std::move(task)] {
    task();
    --counter;
  };
}

// Limits of the web and network processes' own memory. Without them WebKit
// measures pressure against the whole machine's memory, so a page that plays
// all day in the tray would give nothing back before the machine runs short.
// Past a third of its limit a process drops, at each check, what it can
// rebuild (dead cache entries, decoded pictures, unused fonts); past half it
// also collects its garbage at once. It is never killed for its size. The
// page just started stays well below a third.
constexpr unsigned kWebMemoryLimitMiB = 192;
constexpr unsigned kNetworkMemoryLimitMiB = 64;

WebKitMemoryPressureSettings* memory_pressure_settings(unsigned limit_mib) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  return settings;
}

}  // namespace gtk_detail

using namespace gtk_detail;

GtkShell::GtkShell(Options options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      channel_token_(random_token()),
      page_bus_(PageBus::prepare()) {}

GtkShell::~GtkShell() {
  pool_.reset();
  tray_.reset();
  for (auto& [label, w] : windows_) g_signal_handlers_disconnect_by_data(w.window, this);
  windows_.clear();
  if (context_) g_object_unref(context_);
  if (application_) g_object_unref(application_);
}

int GtkShell::run(std::function<void()> on_ready) {
  on_ready_ = std::move(on_ready);
  const bool unique = !options_.application_id.empty();
  // The desktop finds the program's desktop file by this name: the Wayland
  // app id and the X window class are made from it.
  if (unique) g_set_prgname(options_.application_id.c_str());
  g_set_application_name(options_.app_name.c_str());  // what windows without a title of their own show
  if (!options_.display_backends.empty()) gdk_set_allowed_backends(options_.display_backends.c_str());
  application_ = gtk_application_new(unique ? options_.application_id.c_str() : nullptr,
                                     unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  g_signal_connect_swapped(application_, "startup", G_CALLBACK(+[](GtkShell* self) { self->start_up(); }), this);
  g_signal_connect_swapped(application_, "activate", G_CALLBACK(+[](GtkShell* self) { self->activated(); }), this);
  // The host reads no command line ("--hidden" from the login item included):
  // none is handed to the application.
  const int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
  // A start handed over to a running instance never started up: its status
  // (0) is the answer.
  return ready_ ? exit_code_ : status;
}

// The primary instance only; a start handed over to a running one never gets
// here, so it opens no display, window, tray icon or stream.
void GtkShell::start_up() {
  // Held for the process's life: the windows are not the application's, and a
  // hidden main window must not end it. request_exit ends it.
  g_application_hold(G_APPLICATION(application_));
  if (page_bus_) page_bus_->open();
  pool_ = std::make_unique<WorkerPool>(4);
  if (options_.icon_rgba.size() == 32 * 32 * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(options_.icon_rgba.data()),
                                               GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // The network process takes its limits when it starts, before the first
  // page loads.
  WebKitMemoryPressureSettings* network_memory = memory_pressure_settings(kNetworkMemoryLimitMiB);
  webkit_website_data_manager_set_memory_pressure_settings(network_memory);
  webkit_memory_pressure_settings_free(network_memory);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.data_dir.empty() ? nullptr : options_.data_dir.c_str(), "base-cache-directory",
      options_.cache_dir.empty() ? nullptr : options_.cache_dir.c_str(), nullptr);
  WebKitMemoryPressureSettings* web_memory = memory_pressure_settings(kWebMemoryLimitMiB);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                             "memory-pressure-settings", web_memory, nullptr));
  webkit_memory_pressure_settings_free(web_memory);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
  webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), Callbacks::on_scheme_request, this,
                                         nullptr);

  g_signal_connect(context_, "download-started", G_CALLBACK(Callbacks::on_download_started), this);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(Callbacks::on_automation_started), this);
  }
}

void GtkShell::activated() {
  if (ready_) {
    if (second_start_) second_start_();
    return;
  }
  ready_ = true;
  // Before the loop serves anything else (an automation request included).
  if (on_ready_) on_ready_();
}

void GtkShell::set_second_start_handler(std::function<void()> handler) {
  on_main([&] { second_start_ = std::move(handler); });
}

void GtkShell::choose_save_path(std::string_view parent, const std::string& suggested_name,
                                std::function<void(std::optional<std::string>)> chosen) {
  if (!options_.save_answer_file.empty()) {
    std::optional<std::string> path;
    gchar* text = nullptr;
    if (g_file_get_contents(options_.save_answer_file.c_str(), &text, nullptr, nullptr)) {
      std::string answer = g_strstrip(text);
      if (!answer.empty()) path = std::move(answer);
      g_free(text);
    }
    run_on_main([chosen = std::move(chosen), path = std::move(path)] { chosen(path); });
    return;
  }
  Window* w = find(parent);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Export Liked Tracks", w ? GTK_WINDOW(w->window) : nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Export", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
    gtk_file_chooser_set_current_folder(chooser, docs);
  GtkFileFilter* text = gtk_file_filter_new();
  gtk_file_filter_set_name(text, "Text (*.txt)");
  gtk_file_filter_add_pattern(text, "*.txt");
  gtk_file_chooser_add_filter(chooser, text);
  GtkFileFilter* csv = gtk_file_filter_new();
  gtk_file_filter_set_name(csv, "CSV (*.csv)");
  gtk_file_filter_add_pattern(csv, "*.csv");
  gtk_file_chooser_add_filter(chooser, csv);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);
  gtk_file_chooser_set_filter(chooser, all);

  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(chosen));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         path = name;
                         g_free(name);
                       }
                     }
                     (*cb)(std::move(path));
                     delete cb;
                     g_object_unref(d);  // the reference the dialog was created with
                   }),
                   callback);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::run_on_main(std::function<void()> task) {
  if (options_.live_counters) task = counted(std::move(task), pending_main_);
  auto* call = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::spawn(std::function<void()> task) {
  if (options_.live_counters) task = counted(std::move(task), pending_tasks_);
  pool_->post(std::move(task));
}

// Figures that must come back to where they were once the user has undone
// what they did (closed the mini player, left a view): a leak shows as one of
// them creeping up over a long run.
std::string GtkShell::report_live_counters() {
  nlohmann::json windows = nlohmann::json::array();
  nlohmann::json subscriptions = nlohmann::json::object();
  for (const auto& [label, w] : windows_) {
    windows.push_back(label);
    for (const auto& [event, count] : w.listening) subscriptions[event] = subscriptions.value(event, 0) + count;
  }
  const nlohmann::json report = {
      {"windows", windows},
      {"subscriptions", subscriptions},
      {"pendingReplies", pending_replies_.load()},
      {"workerTasks", pending_tasks_.load()},
      {"mainTasks", pending_main_.load()},
  };
  std::string text = report.dump();
  std::fprintf(stderr, "bench:counters %s\n", text.c_str());
  std::fflush(stderr);
  return text;
}

void GtkShell::run_after(unsigned ms, std::function<void()> task) {
  auto* call = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Through the desktop's session manager (GNOME's interface, which KDE and
// others also offer) or, in a sandbox, the desktop portal.
void GtkShell::inhibit_suspend(std::optional<std::string> reason) {
  on_main([&] {
    if (reason && inhibit_cookie_ && *reason == inhibit_reason_) return;
    if (inhibit_cookie_ && application_) gtk_application_uninhibit(application_, inhibit_cookie_);
    inhibit_cookie_ = 0;
    inhibit_reason_.clear();
    if (!reason || !application_) return;
    // No window: the request is the player's, whether or not one is on screen.
    inhibit_cookie_ = gtk_application_inhibit(application_, nullptr, GTK_APPLICATION_INHIBIT_SUSPEND, reason->c_str());
    if (inhibit_cookie_) inhibit_reason_ = *reason;
  });
}

void GtkShell::request_exit(int code) {
  on_main([&] {
    inhibit_suspend(std::nullopt);  // the computer may sleep once the player has gone
    exit_code_ = code;
    if (application_) g_application_quit(G_APPLICATION(application_));
  });
}

}  // namespace sunavella
