// The shell's tray icon: an AppIndicator where a StatusNotifier host runs, a
// GtkStatusIcon in a legacy XEmbed tray otherwise, with one menu for both.
#include "shell/gtk_shell_parts.h"

#include <algorithm>

namespace sunavella {

using namespace gtk_detail;

namespace {

// "Sunavella FM" -> "sunavella-fm": names for the tray that other programs see.
std::string slug(std::string_view name) {
  // Works byte by byte, so a letter that takes two bytes in UTF-8 becomes two dashes.
  std::string out;
  for (char c : name) out += g_ascii_isalnum(c) ? g_ascii_tolower(c) : '-';
  return out.empty() ? std::string("app") : out;
}

// A StatusNotifier host (KDE Plasma, GNOME's AppIndicator extension, most
// current panels) has registered with the session bus's watcher.
bool status_notifier_host_registered() {
  // Every failure here (no session bus, no watcher, no answer in time) counts as no host, which
  // leads install_tray to the status icon.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // Blocks the caller for at most about a second, and does not start a watcher that is not
  // running.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The property arrives inside a variant of any type, so its type is checked before it is read as
  // a boolean.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// Writes bytes to path through a temporary file; false when it cannot.
bool write_file(const std::string& dir, const std::string& path, const gchar* data, gsize size) {
  // An existing directory counts as success. The contents are renamed into place, so a reader does
  // not meet a half-written image.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  return g_file_set_contents(path.c_str(), data, static_cast<gssize>(size), nullptr) != FALSE;
}

}  // namespace

GtkShell::Tray::~Tray() {
  // Unsubscribing needs the connection, so it comes before the bus is released. The waiting menu
  // timer holds this object and must go too. The pixbuf is released in this body, while the
  // icon_rgba bytes it points into still exist, since members are destroyed afterwards.
  if (host_signal) g_dbus_connection_signal_unsubscribe(bus, host_signal);
  if (bus) g_object_unref(bus);
  cancel_menu();
  if (status_icon) g_object_unref(status_icon);
  if (indicator) g_object_unref(indicator);
  if (menu) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  if (icon) g_object_unref(icon);
}

void GtkShell::Tray::report(TrayIconEvent::Kind kind, unsigned button, int steps) {
  if (handlers.on_icon) handlers.on_icon(TrayIconEvent{kind, button, steps});
}

int GtkShell::Tray::steps_of(GdkScrollDirection direction) {
  // Sideways and smooth directions give 0, which callers take as nothing to report.
  return direction == GDK_SCROLL_UP ? 1 : direction == GDK_SCROLL_DOWN ? -1 : 0;
}

gboolean GtkShell::Tray::on_scroll(GtkStatusIcon*, GdkEventScroll* event, gpointer tray_ptr) {
  auto* tray = static_cast<Tray*>(tray_ptr);
  int steps = steps_of(event->direction);
  // A touchpad scrolls smoothly: a step for each whole unit.
  if (event->direction == GDK_SCROLL_SMOOTH) {
    // GDK's delta_y grows downwards, so it is subtracted to make up positive. From 0, three deltas
    // of -0.4 add up to 1.2: the third reports one step and 0.2 stays for the next event. The cast
    // cuts towards zero, so scrolling down works the same way.
    tray->smooth_scroll -= event->delta_y;
    steps = static_cast<int>(tray->smooth_scroll);
    tray->smooth_scroll -= steps;
  }
  if (steps) tray->report(TrayIconEvent::Kind::Scroll, 0, steps);
  return TRUE;
}

// One step a call: hosts differ in what a notch's delta is (KDE sends 120).
void GtkShell::Tray::on_indicator_scroll(AppIndicator*, gint, guint direction, gpointer tray_ptr) {
  const int steps = steps_of(static_cast<GdkScrollDirection>(direction));
  if (steps) static_cast<Tray*>(tray_ptr)->report(TrayIconEvent::Kind::Scroll, 0, steps);
}

bool GtkShell::Tray::shown() const {
  // An indicator counts as shown once it exists; a status icon only once a tray has taken it in.
  if (indicator) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return status_icon && gtk_status_icon_is_embedded(status_icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkShell::Tray::set_tooltip(std::string text) {
  // Kept as well as applied, because an indicator made later by on_host_registered takes its title
  // from here.
  tooltip = std::move(text);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon) gtk_status_icon_set_tooltip_text(status_icon, tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (indicator) app_indicator_set_title(indicator, tooltip.c_str());
}

void GtkShell::Tray::cancel_menu() {
  if (pending_menu) g_source_remove(pending_menu);
  // Zero means no menu is waiting; a stale id would make the next call remove a source that is
  // already gone.
  pending_menu = 0;
}

void GtkShell::Tray::popup_menu(guint button, guint32 time) {
  // A menu opened by another route replaces the waiting one, so it does not open a second time.
  cancel_menu();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button, time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkShell::Tray::on_item(GtkMenuItem* item, gpointer tray_ptr) {
  auto* tray = static_cast<Tray*>(tray_ptr);
  // A tray host's secondary activation (the middle click) reaches its target
  // item even while the item is disabled; a disabled item is never chosen.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  // The text belongs to the item, which frees it when it is destroyed.
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tray-item-id"));
  if (id && tray->handlers.on_menu) tray->handlers.on_menu(id);
}

gboolean GtkShell::Tray::on_press(GtkStatusIcon*, GdkEventButton* event, gpointer tray_ptr) {
  auto* tray = static_cast<Tray*>(tray_ptr);
  // GDK sends a double click as press, press, then this event, so handlers see Click, Click,
  // DoubleClick. The second press restarted the wait, and it is cancelled here, before the menu
  // can open.
  if (event->type == GDK_2BUTTON_PRESS) {
    tray->cancel_menu();
    tray->report(TrayIconEvent::Kind::DoubleClick, event->button);
  } else if (event->type == GDK_BUTTON_PRESS) {
    tray->report(TrayIconEvent::Kind::Click, event->button);
    // The menu waits for the double-click time to pass, since only then is the press known to be a
    // single one. Other buttons report their click and open nothing.
    if (event->button == 1 || event->button == 3) {
      tray->cancel_menu();
      gint wait_ms = 400;
      g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &wait_ms, nullptr);
      tray->pending_menu = g_timeout_add(static_cast<guint>(wait_ms), on_menu_due, tray);
    }
  }
  return TRUE;  // the status icon's own click handling would open the menu at once
}

gboolean GtkShell::Tray::on_menu_due(gpointer tray_ptr) {
  auto* tray = static_cast<Tray*>(tray_ptr);
  // Cleared first, since popup_menu calls cancel_menu, which would otherwise remove the very
  // source that is running; the return value ends it.
  tray->pending_menu = 0;
  tray->popup_menu(0, GDK_CURRENT_TIME);
  return G_SOURCE_REMOVE;
}

// A GtkStatusIcon; its X class is name + "-tray", by which tests find it.
void GtkShell::Tray::show_status_icon() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  status_icon = gtk_status_icon_new_from_pixbuf(icon);
  gtk_status_icon_set_name(status_icon, (name + "-tray").c_str());
  gtk_status_icon_set_tooltip_text(status_icon, tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(status_icon, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_popup), this);
  g_signal_connect(status_icon, "scroll-event", G_CALLBACK(on_scroll), this);

  GError* error = nullptr;
  // The connection is kept because the subscription must be ended on the same one. Without a
  // session bus the status icon simply stays, with no later change to an indicator.
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (bus)
    host_signal = g_dbus_connection_signal_subscribe(bus, nullptr, "org.kde.StatusNotifierWatcher",
                                                     "StatusNotifierHostRegistered", "/StatusNotifierWatcher", nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_host_registered, this, nullptr);
}

void GtkShell::Tray::on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                        GVariant*, gpointer tray_ptr) {
  auto* tray = static_cast<Tray*>(tray_ptr);
  // A Status that tests true is an error, so this returns when an indicator already exists or when
  // making one failed. After a failure the next signal tries again.
  if (tray->indicator || tray->show_indicator()) return;  // kept as it is on failure
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(tray->status_icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// An AppIndicator. It names its icon instead of carrying the image, so the
// image goes to a file of our own (in the first of image_dirs that takes it)
// for the host to read.
Status GtkShell::Tray::show_indicator() {
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(icon, &png, &png_size, "png", &error, nullptr)) {
    std::string why = error ? error->message : "cannot encode the tray icon";
    g_clear_error(&error);
    return why;
  }
  const std::string icon_name = name + "-tray";
  // The search does the writing: each directory is tried in turn and the first successful write
  // ends it, so dir is where the image now lies.
  const auto dir = std::find_if(image_dirs.begin(), image_dirs.end(), [&](const std::string& d) {
    return write_file(d, d + "/" + icon_name + ".png", png, png_size);
  });
  g_free(png);
  if (dir == image_dirs.end()) return std::string("cannot write the tray icon's image");
  // The icon is named without its ending, and the directory is given as the place to look for it.
  indicator = app_indicator_new_with_path(name.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                          dir->c_str());
  if (!indicator) return std::string("cannot create the tray icon");
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // An id that matches no item leaves the indicator without a middle-click target.
  if (auto it = items.find(middle_click_item); it != items.end())
    app_indicator_set_secondary_activate_target(indicator, it->second);
  g_signal_connect(indicator, "scroll-event", G_CALLBACK(on_indicator_scroll), this);
  // Comes last, so that the title, menu and handlers are in place before the host is asked to show
  // the icon.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return kOk;
}

// Keyboard activation in trays that offer it.
void GtkShell::Tray::on_activate(GtkStatusIcon*, gpointer tray_ptr) {
  // No button opened the menu, hence 0; unlike a press, this does not wait for a second click.
  static_cast<Tray*>(tray_ptr)->popup_menu(0, gtk_get_current_event_time());
}

void GtkShell::Tray::on_popup(GtkStatusIcon*, guint button, guint time, gpointer tray_ptr) {
  static_cast<Tray*>(tray_ptr)->popup_menu(button, time);
}

Status GtkShell::install_tray(const TraySpec& spec, TrayHandlers handlers) {
  // The lambda may capture by reference because its result is returned from here, after it has
  // run.
  return on_main([&]() -> Status {
    if (tray_) return std::string("a tray icon already exists");
    if (spec.icon_rgba.size() != 32 * 32 * 4) return std::string("the tray icon must be 32 x 32 RGBA");
    // Held locally until all has worked: an early return destroys the half-built tray and leaves
    // tray_ empty, so a later call can try again. The raw pointers given to callbacks stay valid
    // when ownership moves to tray_.
    auto tray = std::make_unique<Tray>();
    tray->handlers = std::move(handlers);
    tray->icon_rgba = spec.icon_rgba;
    // The pixbuf does not copy its pixels: it reads the tray's own icon_rgba, 32 rows of 128
    // bytes, so that member must not change or go while the pixbuf is in use. This is why the
    // spec's bytes were copied first.
    tray->icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(tray->icon_rgba.data()), GDK_COLORSPACE_RGB,
                                          TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);

    // A new menu has a floating reference; sinking it makes the tray an owner, and the destructor
    // gives that reference back.
    tray->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (const TrayMenuEntry& entry : spec.menu) {
      GtkWidget* item;
      if (entry.kind == TrayMenuEntry::Kind::Separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        // The item gets its own copy of the id, as the spec need not outlive this call.
        g_object_set_data_full(G_OBJECT(item), "tray-item-id", g_strdup(entry.id.c_str()), g_free);
        tray->items.emplace(entry.id, item);
        g_signal_connect(item, "activate", G_CALLBACK(Tray::on_item), tray.get());
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
    }
    // Shows the items, without which the menu would open empty; the menu itself stays closed until
    // it is popped up.
    gtk_widget_show_all(tray->menu);

    // The name, tooltip, middle-click item and directories must be set before either kind of icon
    // is made, as both read from them. With the name "sunavella-fm" the image is tried first as
    // tray/sunavella-fm-tray.png under the cache directory, if there is one, then in the user's
    // runtime directory.
    tray->name = slug(options_.app_name);
    tray->tooltip = spec.tooltip;
    tray->middle_click_item = spec.middle_click_item;
    if (!options_.cache_dir.empty()) tray->image_dirs.push_back(options_.cache_dir + "/tray");
    tray->image_dirs.push_back(std::string(g_get_user_runtime_dir()) + "/" + tray->name);
    if (status_notifier_host_registered()) {
      // With a host present, a failure goes to the caller; the status icon is not tried in its
      // place.
      if (Status err = tray->show_indicator()) return err;
    } else {
      tray->show_status_icon();
    }
    tray_ = std::move(tray);
    return kOk;
  });
}

Status GtkShell::set_tray_item(std::string_view id, std::string_view text, bool enabled) {
  return on_main([&]() -> Status {
    if (!tray_) return std::string("no tray icon");
    // Separators were not entered in items, so they cannot be reached by id.
    auto it = tray_->items.find(id);
    if (it == tray_->items.end()) return "no tray menu item " + std::string(id);
    // The label and the enabled state are both replaced on each call. The copy supplies the ending
    // null that a string_view may lack.
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), std::string(text).c_str());
    gtk_widget_set_sensitive(it->second, enabled);
    return kOk;
  });
}

Status GtkShell::set_tray_tooltip(std::string_view text) {
  return on_main([&]() -> Status {
    if (!tray_) return std::string("no tray icon");
    tray_->set_tooltip(std::string(text));
    return kOk;
  });
}

bool GtkShell::tray_shown() {
  // False also when no tray was installed.
  return on_main([&] { return tray_ && tray_->shown(); });
}

}  // namespace sunavella
