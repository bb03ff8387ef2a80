// The player as the desktop's media controls see it: MPRIS, the interface
// that GNOME Shell, KDE Plasma, their media keys, lock screens and playerctl
// speak on the session bus. This is its D-Bus-free half: the properties, what
// changes with each snapshot of the main window's player, and what each method
// does. The shell puts it on the bus (shell/bus_player.h, gtk_mpris.*).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "player/player_snapshot.h"
#include "shell/bus_player.h"
#include "shell/shell.h"

namespace sunavella {

// What the main window's page carries out when the host sends it as the
// payload of `radio-execute`, as its play control would.
inline constexpr std::string_view kCommandPlay = "play";
inline constexpr std::string_view kCommandPause = "pause";
inline constexpr std::string_view kCommandStop = "stop";
inline constexpr std::string_view kCommandTogglePlay = "togglePlay";
// Followed by the level, 0 to 1: "setVolume:0.5".
inline constexpr std::string_view kCommandSetVolumePrefix = "setVolume:";
// Followed by a whole number of the keyboard's volume steps, up positive:
// "stepVolume:-2".
inline constexpr std::string_view kCommandStepVolumePrefix = "stepVolume:";

// The event that carries those commands; only the main window's page listens
// for it, so whether it is heard tells whether that page is there.
inline constexpr std::string_view kRadioExecuteEvent = "radio-execute";

class MprisPlayer final : public BusPlayer {
 public:
  // `desktop_entry`: the installed desktop entry's name without ".desktop".
  MprisPlayer(Shell& shell, std::string desktop_entry);

  // Where PropertiesChanged goes (the bus, once it is there).
  void on_changed(Changed changed) override { changed_ = std::move(changed); }

  // Every property of one of the two interfaces; empty for another name.
  MprisProperties properties(std::string_view interface) const override;

  // A method call. While the main window's page is there every play command
  // goes to it, in the order they came: it knows better than the last
  // snapshot whether one is redundant (and it takes over what the host plays
  // after a reload). While it is gone, Play (and PlayPause with nothing
  // wanted) loads it again to play, and Pause, Stop and PlayPause stop what
  // the host itself plays, if anything.
  MprisResult call(std::string_view interface, std::string_view method) override;

  // A property written from outside: Volume (sent to the main window; a
  // finite number), Rate (only 1.0 is possible and others are ignored, but
  // 0.0 is a Pause). Other properties are read-only.
  MprisResult set(std::string_view interface, std::string_view name, const MprisValue& value) override;

  // What the desktop is told of the main window's player (main thread): the
  // page's snapshot, or where the host plays, that snapshot with the sound's
  // state from the host's player (desktop_snapshot).
  void update(const PlayerSnapshot& snapshot);

  // The host plays the stream: what update() is told of the sound is the
  // host's player, right also while no page is there. Without this (the web
  // view plays) nothing sounds while the page is gone.
  void follow_host_player() { host_ = true; }

  // What the pages listen for may have changed: whether the main window's
  // page is there (main thread). While it is not, the player is Playing only
  // while the host's own player is wanted, and Stopped with no track otherwise.
  void listening_changed();

  // Stops the host's own player, for a pause while no page is there to do it.
  void on_stop_sound(std::function<void()> stop) { stop_sound_ = std::move(stop); }

  // The cover at `art_url` is cached at `path` (main thread).
  void cover_cached(const std::string& art_url, const std::string& path);

  // The current track's cover address while no cached copy of it is known;
  // empty otherwise.
  const std::string& missing_cover() const { return art_path_.empty() ? art_url_ : kNone; }

 private:
  std::string playback_status() const;
  Metadata metadata() const;
  void emit(std::string_view interface, MprisProperties before);
  bool page_there();  // asks the shell, and follows what changed
  void page_went();
  MprisResult call_without_page(std::string_view method);
  MprisResult load_main_page(bool play);

  Shell& shell_;
  const std::string desktop_entry_;
  Changed changed_;
  std::function<void()> stop_sound_;
  bool hosts_sound() const { return host_ && state_.wants_sound(); }  // the host's player is wanted

  bool page_ = false;            // the main window's page listens for commands
  bool host_ = false;            // the host plays the stream (follow_host_player)
  bool play_on_return_ = false;  // a Play loaded the page: it plays once it listens
  PlayerSnapshot state_;
  bool ever_played_ = false;  // before the first play the player is Stopped
  bool stop_asked_ = false;   // Stop leaves it Stopped rather than Paused
  std::optional<NowPlayingTrack> track_;
  std::uint64_t track_number_ = 0;
  std::string art_url_;
  std::string art_path_;  // the cached copy of art_url_, once there
  inline static const std::string kNone;
};

}  // namespace sunavella
