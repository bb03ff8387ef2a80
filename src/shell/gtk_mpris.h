// The bus player (MPRIS) on the session bus with GDBus: the name
// org.mpris.MediaPlayer2.sunavellafm, the object /org/mpris/MediaPlayer2 with
// both interfaces, and PropertiesChanged for every change.
#pragma once

#include "shell/bus_player.h"

typedef struct _GDBusConnection GDBusConnection;

namespace sunavella {

class GtkMprisService {
 public:
  // Asks for the name (main thread, once the event loop runs). Without a
  // session bus nothing happens.
  explicit GtkMprisService(BusPlayer& player);
  // Gives the name back and takes the object off the bus.
  ~GtkMprisService();
  GtkMprisService(const GtkMprisService&) = delete;
  GtkMprisService& operator=(const GtkMprisService&) = delete;

  struct Glue;

 private:
  BusPlayer& player_;
  unsigned owner_id_ = 0;
  GDBusConnection* bus_ = nullptr;  // while the objects are registered
  unsigned root_id_ = 0, player_id_ = 0;
};

}  // namespace sunavella
