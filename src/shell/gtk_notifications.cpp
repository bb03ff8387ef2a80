/*
 * Shows, replaces and withdraws desktop notifications through the session bus's notification
 * service. The constructor connects, subscribes to the service's signals and asks whether bodies
 * are read as markup. Both show and notify send an asynchronous Notify call, whose answer brings
 * the notification's id to the caller's callback, with 0 standing for failure. A counter of
 * unanswered calls lets finish_pending drain them at quit, so that their ids are known before
 * withdraw is called. Without a session bus the callbacks get 0 at once and nothing is sent.
 */
#include "shell/gtk_notifications.h"

#include <gio/gio.h>

#include "base/uri.h"

namespace sunavella {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action a click on the notification itself invokes.
constexpr const char* kDefaultAction = "default";

// How long the quit waits for Notify answers still on their way.
constexpr gint64 kFinishMicroseconds = G_USEC_PER_SEC;

// Carries one Notify call to its answer: allocated when the call is sent, deleted in on_notified.
// The counter belongs to the server object, which therefore has to exist for as long as an answer
// may come.
struct ShowCall {
  GtkNotificationServer::Shown shown;
  int* in_flight;
};

}  // namespace

struct GtkNotificationServer::Glue {
  static void on_capabilities(GObject* bus, GAsyncResult* result, gpointer self_ptr) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply) return;  // the server may start later: markup is the common case
    auto* self = static_cast<GtkNotificationServer*>(self_ptr);
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    bool markup = false;
    // "&s" borrows each string from the reply, so cap is not freed.
    const gchar* cap = nullptr;
    while (g_variant_iter_loop(caps, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    self->markup_ = markup;
  }

  // Runs for errors and timeouts too; id then stays 0, so the callback is called either way.
  static void on_notified(GObject* bus, GAsyncResult* result, gpointer call_ptr) {
    auto* call = static_cast<ShowCall*>(call_ptr);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    guint32 id = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
    }
    // Counted down before the callback, which may itself send a notice: with one call pending the
    // count goes 1, 0, and back to 1 if shown calls show.
    --*call->in_flight;
    call->shown(id);
    delete call;
  }

  // Serves both subscriptions. The type is checked before unpacking because g_variant_get needs a
  // matching format. Ids are passed on unfiltered, so a listener may hear of one it never
  // received.
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self_ptr) {
    auto* self = static_cast<GtkNotificationServer*>(self_ptr);
    if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      if (self->listeners_.closed) self->listeners_.closed(id);
    } else if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      // A click on the notification reaches both handlers: (7, "default") calls clicked(7), then
      // action_(7, "default"). Another key, say (7, "skip"), reaches action_ alone. The action
      // text is borrowed from the parameters and ends with them.
      if (g_strcmp0(action, kDefaultAction) == 0 && self->listeners_.clicked) self->listeners_.clicked(id);
      if (self->action_ && action) self->action_(id, action);
    }
  }
};

GtkNotificationServer::GtkNotificationServer(Identity identity, Listeners listeners)
    : identity_(std::move(identity)), listeners_(std::move(listeners)) {
  // GDBus delivers answers and signals in the context that was the thread's default when the call
  // or subscription was made. It is kept so that finish_pending can run that same one.
  context_ = g_main_context_ref_thread_default();
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  // The null sender accepts the signal from whichever connection sends it, so the subscription
  // does not depend on who owns the service's name.
  closed_signal_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, "NotificationClosed", kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, Glue::on_signal, this, nullptr);
  action_signal_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, "ActionInvoked", kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, Glue::on_signal, this, nullptr);
  // Asynchronous: a notice sent before the answer arrives uses the initial value of markup_.
  g_dbus_connection_call(bus_, kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, Glue::on_capabilities, this);
}

GtkNotificationServer::~GtkNotificationServer() {
  // Released ahead of the null check because the constructor takes it even when there is no bus.
  g_main_context_unref(context_);
  if (!bus_) return;
  g_dbus_connection_signal_unsubscribe(bus_, closed_signal_);
  g_dbus_connection_signal_unsubscribe(bus_, action_signal_);
  g_object_unref(bus_);
}

void GtkNotificationServer::show(const TrackNotice& notice, std::uint32_t replaces, Shown shown) {
  // Here the callback runs before show returns; otherwise it runs later, from the main context.
  if (!bus_) return shown(0);
  // A server that reads markup in the body would take an artist's "&" or "<"
  // for markup.
  gchar* body = markup_ ? g_markup_escape_text(notice.artist.c_str(), -1) : g_strdup(notice.artist.c_str());
  // A flat list of pairs, key then label, so each action must add exactly two strings.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", identity_.show_label.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identity_.desktop_entry.c_str()));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (!notice.image_path.empty())
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(file_uri(notice.image_path).c_str()));
  // Building the tuple copies the strings and uses up both builders, so body can be freed right
  // after. The -1 leaves the display time to the server.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", identity_.app_name.c_str(), replaces,
                                       identity_.icon_name.c_str(), notice.title.c_str(), body, &actions, &hints, -1);
  g_free(body);
  g_dbus_connection_call(bus_, kName, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, Glue::on_notified,
                         new ShowCall{std::move(shown), &in_flight_});
  // Counting after the call is early enough: the answer is dispatched by the main context, not
  // from inside the call.
  ++in_flight_;
}

// Unlike show, this passes 0 as the id to replace, so each notice is a new one, and it adds the
// caller's own buttons.
void GtkNotificationServer::notify(const Notice& notice, Shown shown) {
  if (!bus_) return shown(0);
  gchar* body = markup_ ? g_markup_escape_text(notice.body.c_str(), -1) : g_strdup(notice.body.c_str());
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", identity_.show_label.c_str());
  // With one action ("skip", "Skip") the list becomes "default", the show label, "skip", "Skip";
  // the key is what comes back in ActionInvoked.
  for (const auto& [key, label] : notice.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identity_.desktop_entry.c_str()));
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", identity_.app_name.c_str(), 0u, identity_.icon_name.c_str(),
                                       notice.title.c_str(), body, &actions, &hints, -1);
  g_free(body);
  g_dbus_connection_call(bus_, kName, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, Glue::on_notified,
                         new ShowCall{std::move(shown), &in_flight_});
  ++in_flight_;
}

void GtkNotificationServer::withdraw(std::uint32_t id) {
  // 0 is the id reported for a notice that failed, so there is nothing to close.
  if (!bus_ || id == 0) return;
  // At quit, with the event loop over: wait for the server, briefly.
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

void GtkNotificationServer::finish_pending() {
  if (in_flight_ == 0) return;
  // The answers come through the main context, whose loop has ended: run it
  // here until they are in, and wake it at the deadline should they not come.
  const gint64 deadline = g_get_monotonic_time() + kFinishMicroseconds;
  // 1,000,000 microseconds become 1000 ms. Without this source, an iteration that is allowed to
  // block could sleep past the deadline when no answer comes.
  GSource* wake = g_timeout_source_new(static_cast<guint>(kFinishMicroseconds / 1000));
  g_source_set_callback(
      wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(wake, context_);
  while (in_flight_ > 0 && g_get_monotonic_time() < deadline) g_main_context_iteration(context_, TRUE);
  // If the answers came early the timer is still attached and has to be removed; if it has fired,
  // this changes nothing. The creation reference is dropped separately.
  g_source_destroy(wake);
  g_source_unref(wake);
}

}  // namespace sunavella
