/*
 * Puts a BusPlayer on the session bus and translates both ways between its C++ values and
 * GVariants. The constructor only asks for the name; once the connection is up, on_bus registers
 * the two interfaces and hooks into the player's changes. From then on method calls, property
 * reads and property writes go to the player, and its refusals become D-Bus errors. Changes travel
 * the other way as PropertiesChanged signals. The callbacks and the change hook hold a plain
 * pointer to the service, so the destructor has to detach them.
 */
#include "shell/gtk_mpris.h"

#include <gio/gio.h>

#include <string>

namespace sunavella {

namespace {

// The order of the interfaces matters: on_bus registers them by index, 0 for the root and 1 for
// the player. The only writable properties, Rate and Volume, both have type "d", and on_set relies
// on that.
constexpr const char kIntrospection[] = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="CanSetFullscreen" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

// The array type is given at the start, so an empty list still yields a valid empty "as". The
// result is floating, and whatever it is added to takes it over.
GVariant* strings(const std::vector<std::string>& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string& s : list) g_variant_builder_add(&b, "s", s.c_str());
  return g_variant_builder_end(&b);
}

// Paths have their own C++ type because D-Bus separates "o" from "s". The last line takes the list
// by elimination: std::get would throw for any other alternative.
GVariant* to_variant(const MetadataValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return g_variant_new_string(text->c_str());
  if (const auto* path = std::get_if<ObjectPath>(&value)) return g_variant_new_object_path(path->path.c_str());
  return strings(std::get<std::vector<std::string>>(value));
}

// A floating GVariant of the property's D-Bus type.
GVariant* to_variant(const MprisValue& value) {
  // The branches are chosen at compile time by exact type, so a bool cannot slip into the double
  // or int64 branch.
  return std::visit(
      [](const auto& v) -> GVariant* {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>)
          return g_variant_new_boolean(v);
        else if constexpr (std::is_same_v<T, double>)
          return g_variant_new_double(v);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return g_variant_new_int64(v);
        else if constexpr (std::is_same_v<T, std::string>)
          return g_variant_new_string(v.c_str());
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
          return strings(v);
        else {
          // What remains is the metadata map, sent as a{sv}. The "v" in "{sv}" boxes each item and
          // takes over its floating reference, so nothing is released here.
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
          for (const auto& [key, item] : v) g_variant_builder_add(&b, "{sv}", key.c_str(), to_variant(item));
          return g_variant_builder_end(&b);
        }
      },
      value);
}

// The return after the switch covers a value outside the enumerators and reports it as a general
// failure.
GDBusError error_code(MprisError::Kind kind) {
  switch (kind) {
    case MprisError::Kind::UnknownMethod:
      return G_DBUS_ERROR_UNKNOWN_METHOD;
    case MprisError::Kind::InvalidArgs:
      return G_DBUS_ERROR_INVALID_ARGS;
    case MprisError::Kind::ReadOnly:
      return G_DBUS_ERROR_PROPERTY_READ_ONLY;
    case MprisError::Kind::Failed:
      return G_DBUS_ERROR_FAILED;
  }
  return G_DBUS_ERROR_FAILED;
}

// Parsed on the first call and kept. A parse failure gives null, which is kept too, and on_bus
// then registers nothing.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

}  // namespace

// Nested in the service so that plain static callbacks, which GDBus needs, can reach its private
// members; the user data is the service itself.
struct GtkMprisService::Glue {
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<GtkMprisService*>(self_ptr);
    // An empty result means the player accepted the call. Exactly one of the two replies must be
    // sent, since each one uses up the invocation.
    if (const MprisResult refused = self->player_.call(interface, method)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, error_code(refused->kind), "%s",
                                            refused->message.c_str());
    } else {
      // A null value is sent as an empty tuple, which fits because no method in the XML has an
      // output argument.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                          GError** error, gpointer self_ptr) {
    auto* self = static_cast<GtkMprisService*>(self_ptr);
    // The interface's whole property map is built for each read, so the answer reflects the
    // player's state at that moment.
    const MprisProperties all = self->player_.properties(interface);
    const auto it = all.find(name);
    if (it == all.end()) {
      // Returning null obliges the callback to set the error, which becomes the caller's reply.
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
      return nullptr;
    }
    return to_variant(it->second);
  }

  static gboolean on_set(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                         GVariant* value, GError** error, gpointer self_ptr) {
    auto* self = static_cast<GtkMprisService*>(self_ptr);
    // GDBus has checked the value against the property's type already.
    MprisValue v = false;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) v = g_variant_get_double(value);
    // Success only answers the caller. GDBus does not announce the new value by itself; that is
    // left to the on_changed hook.
    if (const MprisResult refused = self->player_.set(interface, name, v)) {
      g_set_error(error, G_DBUS_ERROR, error_code(refused->kind), "%s", refused->message.c_str());
      return FALSE;
    }
    return TRUE;
  }

  // GDBus calls this when it has the connection but before it requests the name, so a client that
  // sees the name appear finds the objects in place.
  static void on_bus(GDBusConnection* bus, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<GtkMprisService*>(self_ptr);
    static const GDBusInterfaceVTable vtable{on_method, on_get, on_set, {}};
    GDBusNodeInfo* info = node_info();
    if (!info) return;
    // The connection is only lent to this callback, so the service takes its own reference, which
    // the destructor drops.
    self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    const std::string path(kMprisObjectPath);
    // Registration returns 0 on failure, and the destructor skips an id of 0.
    self->root_id_ =
        g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0], &vtable, self, nullptr, nullptr);
    self->player_id_ =
        g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[1], &vtable, self, nullptr, nullptr);
    // Sends one signal per report. For example, a Volume changed to 0.5 goes out as the player
    // interface's name, {"Volume": <0.5>} and an empty list.
    self->player_.on_changed([self](std::string_view interface, const MprisProperties& changed) {
      if (!self->bus_) return;
      GVariantBuilder values;
      g_variant_builder_init(&values, G_VARIANT_TYPE_VARDICT);
      for (const auto& [name, value] : changed) g_variant_builder_add(&values, "{sv}", name.c_str(), to_variant(value));
      // A string_view need not end in a null character, so it is copied before c_str() is used.
      const std::string iface(interface);
      // The null destination broadcasts the signal. The null for "as" makes an empty list of
      // invalidated properties, as the new values are sent along.
      g_dbus_connection_emit_signal(self->bus_, nullptr, std::string(kMprisObjectPath).c_str(),
                                    "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                    g_variant_new("(sa{sv}as)", iface.c_str(), &values, nullptr), nullptr);
    });
  }
};

// Returns at once; on_bus runs later from the main loop. With no flags set, a name held by another
// process leaves this one waiting in the bus's queue.
GtkMprisService::GtkMprisService(BusPlayer& player) : player_(player) {
  owner_id_ = g_bus_own_name(G_BUS_TYPE_SESSION, std::string(kMprisBusName).c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                             Glue::on_bus, nullptr, nullptr, this, nullptr);
}

GtkMprisService::~GtkMprisService() {
  // Comes first because the hook captures this service, and a later change would call into a
  // destroyed object.
  player_.on_changed(nullptr);
  if (bus_) {
    if (root_id_) g_dbus_connection_unregister_object(bus_, root_id_);
    if (player_id_) g_dbus_connection_unregister_object(bus_, player_id_);
  }
  // Needed even when bus_ is null: it also calls off a request still under way, so on_bus is not
  // run for a service that is gone.
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (bus_) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);  // the release reaches the bus before exit
    g_object_unref(bus_);
  }
}

}  // namespace sunavella
