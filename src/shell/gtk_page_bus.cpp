// The session bus as the page processes see it: a bus of one of the host's
// own in front of the desktop's, so that WebKit's own media player never
// reaches the desktop (see PageBus in gtk_shell_parts.h).
#include "shell/gtk_shell_parts.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sunavella {

using namespace gtk_detail;

namespace {

// A unix socket's D-Bus address, its path escaped as addresses want it (done
// here rather than by GIO, whose first use starts threads).
std::string unix_socket_address(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string address = "unix:path=";
  for (const unsigned char c : path) {
    if (g_ascii_isalnum(c) || (c != 0 && std::strchr("-_/.\\*", c))) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 15];
    }
  }
  return address;
}

// Where the desktop's session bus is, by the rules GIO follows, without GIO:
// the variable, else the bus socket in the user's runtime directory. Empty
// when neither says (GIO might still find one through X11 autolaunch).
std::string desktop_session_bus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    GStatBuf info;
    if (g_stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return unix_socket_address(socket);
  }
  return {};
}

constexpr const char kPageBusInterface[] = R"XML(<node>
  <interface name="org.freedesktop.DBus">
    <method name="Hello"><arg direction="out" type="s"/></method>
    <method name="RequestName"><arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="out" type="u"/></method>
    <method name="ReleaseName"><arg direction="in" type="s"/><arg direction="out" type="u"/></method>
    <method name="AddMatch"><arg direction="in" type="s"/></method>
    <method name="RemoveMatch"><arg direction="in" type="s"/></method>
    <method name="NameHasOwner"><arg direction="in" type="s"/><arg direction="out" type="b"/></method>
    <method name="GetNameOwner"><arg direction="in" type="s"/><arg direction="out" type="s"/></method>
    <method name="ListNames"><arg direction="out" type="as"/></method>
    <method name="GetId"><arg direction="out" type="s"/></method>
  </interface>
</node>)XML";

}  // namespace

// As early as the process allows: no thread of the program's own, of GLib,
// GTK or GStreamer runs yet (the one other thread, JavaScriptCore's heap
// scavenger, starts with its library and reads no environment). Null, and
// the environment as it was, when no private directory can be made, or
// when the desktop's bus is found through X11 autolaunch only (which would
// be lost).
std::unique_ptr<GtkShell::PageBus> GtkShell::PageBus::prepare() {
  const std::string desktop = desktop_session_bus();
  if (desktop.empty() && std::getenv("DISPLAY")) return nullptr;
  remove_left_behind();
  const std::string name = std::string(kDirPrefix) + std::to_string(getpid()) + "-XXXXXX";
  gchar* made = g_dir_make_tmp(name.c_str(), nullptr);
  if (!made) return nullptr;
  auto bus = std::make_unique<PageBus>();
  bus->dir = made;
  g_free(made);
  bus->socket = bus->dir + "/bus";
  desktop_address() = desktop;
  const std::string address = unix_socket_address(bus->socket) + (desktop.empty() ? "" : ";" + desktop);
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
  return bus;
}

// The directories of earlier runs that ended without cleaning up (killed):
// those whose process is gone.
void GtkShell::PageBus::remove_left_behind() {
  const std::string tmp = g_get_tmp_dir();
  GDir* entries = g_dir_open(tmp.c_str(), 0, nullptr);
  if (!entries) return;
  while (const gchar* entry = g_dir_read_name(entries)) {
    const std::string_view name = entry;
    if (!name.starts_with(kDirPrefix)) continue;
    const long pid = std::strtol(entry + std::strlen(kDirPrefix), nullptr, 10);
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string dir = tmp + "/" + entry;
    GStatBuf info;
    if (g_lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) continue;
    g_unlink((dir + "/bus").c_str());
    g_rmdir(dir.c_str());
  }
  g_dir_close(entries);
}

// What the desktop's bus was before prepare(): for programs this process
// starts that are not page processes.
std::string& GtkShell::PageBus::desktop_address() {
  static std::string address;
  return address;
}

// On the main thread, before any page process starts.
void GtkShell::PageBus::open() {
  desktop = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // the socket is not there yet
  info = g_dbus_node_info_new_for_xml(kPageBusInterface, nullptr);
  gchar* id = g_dbus_generate_guid();
  guid = id;
  g_free(id);
  // This process itself never ends up here: without the desktop's bus it
  // runs without one, as before.
  observer = g_dbus_auth_observer_new();
  g_signal_connect(observer, "authorize-authenticated-peer", G_CALLBACK(on_authorize), nullptr);
  GError* error = nullptr;
  server =
      g_dbus_server_new_sync(unix_socket_address(socket).c_str(), G_DBUS_SERVER_FLAGS_AUTHENTICATION_REQUIRE_SAME_USER,
                             guid.c_str(), observer, nullptr, &error);
  if (!server) {
    std::fprintf(stderr, "Sunavella FM: page processes will see the session bus: %s\n",
                 error ? error->message : "no bus for them");
    g_clear_error(&error);
    return;
  }
  g_signal_connect(server, "new-connection", G_CALLBACK(on_connection), this);
  g_dbus_server_start(server);
}

GtkShell::PageBus::~PageBus() {
  if (server) {
    g_dbus_server_stop(server);
    g_object_unref(server);
  }
  for (GDBusConnection* page : pages) {
    g_signal_handlers_disconnect_by_data(page, this);
    g_dbus_connection_close_sync(page, nullptr, nullptr);
    g_object_unref(page);
  }
  if (observer) g_object_unref(observer);
  if (info) g_dbus_node_info_unref(info);
  if (desktop) g_object_unref(desktop);
  g_unlink(socket.c_str());
  g_rmdir(dir.c_str());
}

// Page processes only. Not this process, and not WebKit's network process:
// it keeps the pages' local storage and writes it out as it ends with the
// player, but a process whose session bus goes away is ended at once by
// GLib, and this bus goes away with the player. Refused here, it runs
// without a bus (it has no player to show) and ends in its own time.
gboolean GtkShell::PageBus::on_authorize(GDBusAuthObserver*, GIOStream*, GCredentials* credentials, gpointer) {
  if (!credentials) return FALSE;
  const pid_t pid = g_credentials_get_unix_pid(credentials, nullptr);
  if (pid <= 0 || pid == getpid()) return FALSE;
  gchar* exe = g_file_read_link(("/proc/" + std::to_string(pid) + "/exe").c_str(), nullptr);
  const bool network = exe && g_str_has_suffix(exe, "/WebKitNetworkProcess");
  g_free(exe);
  return !network;
}

gboolean GtkShell::PageBus::on_connection(GDBusServer*, GDBusConnection* connection, gpointer bus_ptr) {
  auto* bus = static_cast<PageBus*>(bus_ptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(connection, "/org/freedesktop/DBus", bus->info->interfaces[0], &vtable, bus,
                                         nullptr, nullptr))
    return FALSE;
  bus->pages.push_back(G_DBUS_CONNECTION(g_object_ref(connection)));
  g_signal_connect(connection, "closed", G_CALLBACK(on_closed), bus);
  return TRUE;
}

void GtkShell::PageBus::on_closed(GDBusConnection* connection, gboolean, GError*, gpointer bus_ptr) {
  auto* bus = static_cast<PageBus*>(bus_ptr);
  const auto it = std::find(bus->pages.begin(), bus->pages.end(), connection);
  if (it == bus->pages.end()) return;
  bus->pages.erase(it);
  g_signal_handlers_disconnect_by_data(connection, bus);
  g_object_unref(connection);
}

// The bus's own methods, as a page process's client library uses them: a
// name of its own, every name it asks for, nobody else there.
void GtkShell::PageBus::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                GVariant*, GDBusMethodInvocation* invocation, gpointer bus_ptr) {
  auto* bus = static_cast<PageBus*>(bus_ptr);
  const std::string_view name = method;
  GVariant* answer = nullptr;
  if (name == "Hello") {
    answer = g_variant_new("(s)", (":1." + std::to_string(++bus->names)).c_str());
  } else if (name == "RequestName" || name == "ReleaseName") {
    answer = g_variant_new("(u)", 1u);  // the primary owner; released
  } else if (name == "NameHasOwner") {
    answer = g_variant_new("(b)", FALSE);
  } else if (name == "ListNames") {
    const gchar* names[] = {"org.freedesktop.DBus", nullptr};
    answer = g_variant_new("(^as)", names);
  } else if (name == "GetId") {
    answer = g_variant_new("(s)", bus->guid.c_str());
  } else if (name == "GetNameOwner") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NameHasNoOwner",
                                               "nobody else is on this bus");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, answer);  // AddMatch, RemoveMatch: nothing
}

std::string GtkShell::desktop_bus_address() { return PageBus::desktop_address(); }

}  // namespace sunavella
