#include "shell/gtk_desktop_watch.h"

#include <gio/gio.h>

#include <utility>

namespace sunavella {

namespace {

// The network monitor follows NetworkManager where it runs and the kernel's
// routes elsewhere. Its "network-changed" signal is not sent for every
// change with NetworkManager (GLib 2.74), while the property notifications
// always are: watch those.
void on_network_notify(GObject* /*monitor*/, GParamSpec* /*property*/, gpointer data) {
  const auto [available, full] = network_state_now();
  static_cast<DesktopEvents*>(data)->network_changed(available, full);
}

void on_prepare_for_sleep(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                          const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  static_cast<DesktopEvents*>(data)->prepare_for_sleep(sleeping);
}

void on_system_bus(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {  // no system bus here: there is no sleep to hear of
    g_clear_error(&error);
    return;
  }
  // The connection and the subscription are kept for the process's life.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                     "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep,
                                     data, nullptr);
}

void on_power_saver_notify(GObject* monitor, GParamSpec* /*property*/, gpointer data) {
  const bool on = g_power_profile_monitor_get_power_saver_enabled(G_POWER_PROFILE_MONITOR(monitor)) != FALSE;
  static_cast<DesktopEvents*>(data)->power_saver_changed(on);
}

}  // namespace

std::pair<bool, bool> network_state_now() {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  return {g_network_monitor_get_network_available(monitor) != FALSE,
          g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_FULL};
}

void watch_the_desktop(DesktopEvents& watch) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  g_signal_connect(monitor, "notify::network-available", G_CALLBACK(on_network_notify), &watch);
  g_signal_connect(monitor, "notify::connectivity", G_CALLBACK(on_network_notify), &watch);
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, &watch);
  // Kept for the process's life. Its D-Bus implementation reads the daemon's
  // ActiveProfile as it appears on the bus (also when the daemon starts later).
  GPowerProfileMonitor* power = g_power_profile_monitor_dup_default();
  if (!power) return;
  g_signal_connect(power, "notify::power-saver-enabled", G_CALLBACK(on_power_saver_notify), &watch);
  on_power_saver_notify(G_OBJECT(power), nullptr, &watch);
}

}  // namespace sunavella
