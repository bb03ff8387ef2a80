// The shell's windows: each a GtkWindow holding one web view, made from a
// WindowSpec, shown, hidden, closed and sized on the main thread, and the
// window manager's events (close requests, covering, sizes) told to the
// window's handler and page.
#include "shell/gtk_shell_parts.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro, not the shell's type
#endif

namespace sunavella {

namespace gtk_detail {

// Sent to a window's page when other windows come to cover it entirely
// ("true") and when any part of it shows again ("false").
extern const char kWindowCoveredEvent[] = "window-covered";

std::string not_found(std::string_view label) { return "window not found: " + std::string(label); }

void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
}

// Brings a window to the front and gives it the focus. An X window manager
// weighs such a request by its time (mutter calls one without a time buggy),
// so on X it carries the server's time now; Wayland compositors decide by
// other means.
void present(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface && GDK_IS_X11_WINDOW(surface)) {
    gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(surface));
    return;
  }
#endif
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace gtk_detail

using namespace gtk_detail;

gboolean GtkShell::Callbacks::on_delete(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  for (auto& [label, w] : self->windows_)
    if (w.window == widget) return self->deliver(w, WindowEvent::CloseRequested) ? TRUE : FALSE;
  return FALSE;
}

// Ctrl+W and Ctrl+Q in a window that hides on close (the main window),
// wherever its focus is: a page of another origin in a frame gets the keys
// first and never shows them to the UI, which has the same shortcuts. Here,
// before the view, they work with the focus in such a frame too. Letters by
// their Latin names; the UI covers other layouts by key position.
gboolean GtkShell::Callbacks::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK) return FALSE;
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key != GDK_KEY_w && key != GDK_KEY_q) return FALSE;
  for (auto& [label, w] : self->windows_) {
    if (w.window != widget || !w.handler) continue;
    if (key == GDK_KEY_q)
      self->request_exit(0);
    else
      self->deliver(w, WindowEvent::CloseRequested);
    return TRUE;
  }
  return FALSE;
}

// X tells a window whether others cover it: entirely, in part or not at
// all. WebKit goes on painting a page that nobody sees; its page stops its
// animations and canvases while covered entirely. (Under a compositing
// window manager every window counts as uncovered.)
gboolean GtkShell::Callbacks::on_visibility(GtkWidget* widget, GdkEventVisibility* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  for (auto& [label, w] : self->windows_) {
    if (w.window != widget) continue;
    if (w.covered == covered) break;
    w.covered = covered;
    dispatch(w, kWindowCoveredEvent, covered ? "true" : "false");
    break;
  }
  return FALSE;
}

void GtkShell::Callbacks::on_destroy(GtkWidget* widget, gpointer self_ptr) {
  static_cast<GtkShell*>(self_ptr)->forget(widget);
}

void GtkShell::Callbacks::on_hide(GtkWidget* widget, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  for (auto& [label, w] : self->windows_)
    if (w.window == widget) {
      self->deliver(w, WindowEvent::Hidden);
      return;
    }
}

// A Wayland surface's parent is told once, when the child is made or maps:
// a window shown again gets a new surface, so its transient children are
// given it again (a mini player made while the main window was hidden, or
// the main window hidden and shown beside it).
void GtkShell::Callbacks::on_map(GtkWidget* widget, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const Window* shown = nullptr;
  for (const auto& [label, w] : self->windows_)
    if (w.window == widget) shown = &w;
  if (!shown) return;
  for (auto& [label, w] : self->windows_) {
    if (w.above != shown->label) continue;
    gtk_window_set_transient_for(GTK_WINDOW(w.window), nullptr);
    gtk_window_set_transient_for(GTK_WINDOW(w.window), GTK_WINDOW(widget));
  }
}

// The size the window returns to when unmaximised.
gboolean GtkShell::Callbacks::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (gtk_window_is_maximized(GTK_WINDOW(widget))) return FALSE;
  for (auto& [label, w] : self->windows_) {
    if (w.window != widget) continue;
    WindowSize now;
    gtk_window_get_size(GTK_WINDOW(widget), &now.width, &now.height);
    if (now != w.normal) {
      w.before_normal = w.normal;
      w.normal = now;
    }
  }
  return FALSE;
}

gboolean GtkShell::Callbacks::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const bool maximized_now =
      (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED);
  if (!maximized_now) return FALSE;
  for (auto& [label, w] : self->windows_) {
    if (w.window != widget) continue;
    // The maximised size came first and was taken for the normal one.
    WindowSize now;
    gtk_window_get_size(GTK_WINDOW(widget), &now.width, &now.height);
    if (now == w.normal && w.before_normal.width > 0) w.normal = w.before_normal;
  }
  return FALSE;
}

// window.close() from the page, or the automation session ending.
void GtkShell::Callbacks::on_view_close(WebKitWebView* view, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  for (auto& [label, w] : self->windows_) {
    if (w.view != view) continue;
    GtkWidget* window = w.window;
    if (self->options_.automation) {
      gtk_widget_destroy(window);
      if (self->windows_.empty()) self->request_exit(0);
    } else if (!self->deliver(w, WindowEvent::CloseRequested)) {
      gtk_widget_destroy(window);
    }
    return;
  }
}

// The process behind a view's page has died. Not when the host itself
// ended it. The handler runs from the loop, not inside WebKit's signal.
void GtkShell::Callbacks::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                                    gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  for (auto& [label, w] : self->windows_) {
    if (w.view != view) continue;
    w.listening.clear();  // the page that subscribed is gone
    self->listening_changed();
    if (self->page_gone_)
      self->run_on_main([self, label = label] {
        if (self->page_gone_ && self->find(label)) self->page_gone_(label);
      });
    return;
  }
}

gboolean GtkShell::Callbacks::on_button_press(GtkWidget* view, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  for (auto& [label, w] : self->windows_)
    if (GTK_WIDGET(w.view) == view)
      w.last_press = {event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
  return FALSE;  // the page gets the press as usual
}

// WebKit's own menu offers Back, Forward, Stop and Reload, and a reload
// throws the page away under the playing stream. What stays: Copy where text
// is selected, Paste where it is edited. Nothing else, and no menu at all
// where nothing is left.
gboolean GtkShell::Callbacks::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                              gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (action != WEBKIT_CONTEXT_MENU_ACTION_COPY && action != WEBKIT_CONTEXT_MENU_ACTION_PASTE)
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu
}

// A window without the window manager's frame draws its own title bar. On
// Wayland GTK tells the compositor so only for windows it decorates itself;
// without it KWin adds a title bar of its own above the page's.
void GtkShell::Callbacks::on_realize_undecorated(GtkWidget* window, gpointer) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface && GDK_IS_WAYLAND_WINDOW(surface)) gdk_wayland_window_announce_csd(surface);
#else
  (void)window;
#endif
}

GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void GtkShell::forget(GtkWidget* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.window != window) continue;
    WindowHandler handler = std::move(it->second.handler);
    windows_.erase(it);
    listening_changed();
    if (handler) handler(WindowEvent::Destroyed);
    return;
  }
}

bool GtkShell::deliver(Window& w, WindowEvent event) {
  if (!w.handler) return false;
  WindowHandler handler = w.handler;  // the handler may replace itself
  return handler(event);
}

Status GtkShell::create_window(const WindowSpec& spec) {
  return on_main([&]() -> Status {
    if (find(spec.label)) return "a window labelled " + spec.label + " already exists";

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorated);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.keep_above);
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GdkGeometry hints{};
    int mask = 0;
    if (!spec.resizable) {
      // A window that GTK itself keeps from resizing takes its own natural
      // size (200 px high around a web view) instead of the one asked for;
      // equal minimum and maximum hints hold it at that size, and the window
      // manager offers no resizing either.
      hints.min_width = hints.max_width = spec.width;
      hints.min_height = hints.max_height = spec.height;
      mask |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (spec.min_width > 0 || spec.min_height > 0) {
      hints.min_width = spec.min_width;
      hints.min_height = spec.min_height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (spec.resizable && (spec.max_width > 0 || spec.max_height > 0)) {
      hints.max_width = spec.max_width > 0 ? spec.max_width : G_MAXINT;
      hints.max_height = spec.max_height > 0 ? spec.max_height : G_MAXINT;
      mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, static_cast<GdkWindowHints>(mask));
    if (spec.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* channel =
        webkit_user_script_new(channel_script(channel_token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, channel);
    webkit_user_script_unref(channel);
    WebKitUserScript* sound_guard =
        webkit_user_script_new(kEmbeddedSoundGuard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, sound_guard);
    webkit_user_script_unref(sound_guard);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "sunavella", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::sunavella", G_CALLBACK(Callbacks::on_page_message),
                     this);
    if (options_.live_counters) {
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchCounters", nullptr);
      g_signal_connect(content, "script-message-with-reply-received::benchCounters",
                       G_CALLBACK(Callbacks::on_bench_counters), this);
    }
    for (const std::string& source : options_.document_start_scripts) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    WebKitSettings* settings = webkit_settings_new();
    // Compositing off: under a software renderer compositing on was slower
    // and its web process died of heap corruption within a minute or two
    // (two threads drawing with Mesa at once).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // A hidden window's page timers would slow to one a second. The main
    // window keeps relaying the spectrum from a timer while it is hidden
    // behind the mini player (animation frames stop there altogether).
    set_feature(settings, "HiddenPageDOMTimerThrottling", false);
    if (options_.automation || options_.console_to_stdout)
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings", settings,
        "website-policies", policies, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    if (spec.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    // The view sits in an overlay, where the host may lay drawings of its
    // own over the page (the spectra: gtk_spectrum_overlay.cpp).
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_widget_show(overlay);
    gtk_container_add(GTK_CONTAINER(window), overlay);

    Window entry;
    entry.label = spec.label;
    entry.window = window;
    entry.view = view;
    entry.content = content;
    entry.home = spec.url;
    entry.normal = WindowSize{spec.width, spec.height};
#ifdef GDK_WINDOWING_WAYLAND
    if (spec.keep_above && GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window))) {
      entry.above = spec.above_window;
      if (Window* below = find(entry.above))
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(below->window));
    }
#endif
    windows_.emplace(spec.label, std::move(entry));
    g_object_unref(content);  // the view holds it
    g_signal_connect(view, "button-press-event", G_CALLBACK(Callbacks::on_button_press), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(Callbacks::on_load_changed), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(Callbacks::on_script_dialog), this);
    g_signal_connect(view, "create", G_CALLBACK(Callbacks::on_create), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(Callbacks::on_context_menu), this);
    if (!spec.decorated) g_signal_connect(window, "realize", G_CALLBACK(Callbacks::on_realize_undecorated), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(Callbacks::on_delete), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(Callbacks::on_key_press), this);
    g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::on_destroy), this);
    g_signal_connect(window, "hide", G_CALLBACK(Callbacks::on_hide), this);
    g_signal_connect_after(window, "map", G_CALLBACK(Callbacks::on_map), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(Callbacks::on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(Callbacks::on_window_state), this);
    gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(window, "visibility-notify-event", G_CALLBACK(Callbacks::on_visibility), this);
    g_signal_connect(view, "close", G_CALLBACK(Callbacks::on_view_close), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(Callbacks::on_web_process_terminated), this);

    webkit_web_view_load_uri(view, spec.url.c_str());
    if (spec.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (spec.visible) {
      gtk_widget_show_all(window);
      if (spec.focused) present(window);
    } else {
      gtk_widget_show(GTK_WIDGET(view));
    }
    return kOk;
  });
}

bool GtkShell::has_window(std::string_view label) {
  return on_main([&] { return find(label) != nullptr; });
}

Status GtkShell::show_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_widget_show(w.window);
    return kOk;
  });
}

Status GtkShell::hide_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_widget_hide(w.window);
    return kOk;
  });
}

Status GtkShell::focus_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    present(w.window);
    return kOk;
  });
}

Status GtkShell::close_window(std::string_view label) {
  return with_window(label, [this](Window& w) -> Status {
    if (!deliver(w, WindowEvent::CloseRequested)) gtk_widget_destroy(w.window);
    return kOk;
  });
}

Status GtkShell::set_window_handler(std::string_view label, WindowHandler handler) {
  return with_window(label, [&handler](Window& w) -> Status {
    w.handler = std::move(handler);
    return kOk;
  });
}

Status GtkShell::minimize_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_window_iconify(GTK_WINDOW(w.window));
    return kOk;
  });
}

Status GtkShell::maximize_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_window_maximize(GTK_WINDOW(w.window));
    return kOk;
  });
}

Status GtkShell::unmaximize_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_window_unmaximize(GTK_WINDOW(w.window));
    return kOk;
  });
}

std::optional<bool> GtkShell::is_window_maximized(std::string_view label) {
  return on_main([&]() -> std::optional<bool> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    return gtk_window_is_maximized(GTK_WINDOW(w->window)) != FALSE;
  });
}

std::optional<WindowSize> GtkShell::window_size(std::string_view label) {
  return on_main([&]() -> std::optional<WindowSize> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    return w->normal;
  });
}

std::optional<WindowSize> GtkShell::work_area() {
  return on_main([&]() -> std::optional<WindowSize> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return WindowSize{area.width, area.height};
  });
}

bool GtkShell::is_window_focused(std::string_view label) {
  return on_main([&] {
    Window* w = find(label);
    return w && gtk_widget_get_visible(w->window) && gtk_window_is_active(GTK_WINDOW(w->window));
  });
}

Status GtkShell::start_window_drag(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    if (w.last_press.button == 0) return std::string("no pointer press to drag from");
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(w.last_press.button), w.last_press.root_x,
                               w.last_press.root_y, w.last_press.time);
    return kOk;
  });
}

Status GtkShell::load_window(std::string_view label, std::string_view url) {
  return with_window(label, [this, &url](Window& w) -> Status {
    if (!is_own(url)) return "not one of the UI's addresses: " + std::string(url);
    webkit_web_view_load_uri(w.view, std::string(url).c_str());
    return kOk;
  });
}

Status GtkShell::load_window_html(std::string_view label, std::string_view html) {
  return with_window(label, [this, &html](Window& w) -> Status {
    // Under the UI's origin, so that its link back to the UI is a load the
    // window allows.
    const std::string base = options_.scheme + "://localhost/";
    webkit_web_view_load_html(w.view, std::string(html).c_str(), base.c_str());
    return kOk;
  });
}

void GtkShell::set_page_gone_handler(std::function<void(const std::string&)> handler) {
  on_main([&] { page_gone_ = std::move(handler); });
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

}  // namespace sunavella
