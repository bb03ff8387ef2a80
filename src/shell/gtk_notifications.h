// The desktop's notification server (org.freedesktop.Notifications on the
// session bus, which GNOME Shell, KDE Plasma and the other desktops serve),
// through GDBus, for the track notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/notification_server.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;

namespace sunavella {

class GtkNotificationServer final : public NotificationServer {
 public:
  struct Identity {
    std::string app_name;       // "Sunavella FM"
    std::string icon_name;      // the installed icon's name
    std::string desktop_entry;  // the desktop entry's name without ".desktop"
    std::string show_label;     // the text of the action that brings the player back
  };
  struct Listeners {
    std::function<void(std::uint32_t id)> closed;   // expired or dismissed
    std::function<void(std::uint32_t id)> clicked;  // the notification itself
  };

  // Main thread, once the event loop runs. Without a session bus every show
  // reports 0.
  GtkNotificationServer(Identity identity, Listeners listeners);
  ~GtkNotificationServer() override;

  void show(const TrackNotice& notice, std::uint32_t replaces, Shown shown) override;
  void notify(const Notice& notice, Shown shown) override;
  // Told when the listener chooses an action of any notification, with the
  // action's key ("default": the click on the notification itself; main thread).
  void on_action(std::function<void(std::uint32_t id, const std::string& key)> chosen) { action_ = std::move(chosen); }
  void withdraw(std::uint32_t id) override;
  // Runs the main context until every Notify has been answered, a second at
  // most.
  void finish_pending() override;

  struct Glue;

 private:
  Identity identity_;
  Listeners listeners_;
  std::function<void(std::uint32_t, const std::string&)> action_;
  GDBusConnection* bus_ = nullptr;
  unsigned closed_signal_ = 0, action_signal_ = 0;
  bool markup_ = true;               // whether the server reads markup in the body (asked once)
  GMainContext* context_ = nullptr;  // where the answers are delivered
  int in_flight_ = 0;                // Notify calls not answered yet
};

}  // namespace sunavella
