// The main window's player state as the host reads it from the snapshots the
// page relays at every change of its engine: what the desktop is told about
// the player (MPRIS, track notifications, the tray, keeping awake) and what
// a reload of a page that died carries over. Where the host plays the stream
// itself, the state of the sound comes from its player instead, which is
// right also while no page is alive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sunavella {

struct NowPlayingTrack {
  std::string title;
  std::string artist;
  std::string album;    // may be empty
  std::string art_url;  // the cover's address; may be empty

  // Two records are the same track when title and artist agree.
  bool same_track(const NowPlayingTrack& other) const { return title == other.title && artist == other.artist; }
  bool operator==(const NowPlayingTrack&) const = default;
};

struct PlayerSnapshot {
  bool playing = false;
  bool loading = false;
  bool reconnecting = false;
  double volume = 0.7;
  bool muted = false;
  bool failed = false;  // the engine stopped on an error
  std::optional<NowPlayingTrack> now_playing;
  bool do_not_disturb = false;
  bool track_notifications = true;
  bool keep_awake = true;             // Settings: keep the computer awake while playing
  std::optional<bool> start_in_tray;  // Settings: start in the tray; nullopt when not said
  // The sleep timer's end (epoch milliseconds, whole); nullopt while none
  // runs or when the page sent no usable time.
  std::optional<std::int64_t> sleep_timer_end_ms;

  // Playing, starting to, or bringing a dropped stream back: the listener
  // wants sound.
  bool wants_sound() const { return playing || loading || reconnecting; }
};

// What the host's own player says of the stream, where the host plays it.
struct HostStream {
  bool wanted = false;    // from a play until a stop, also between attempts
  bool active = false;    // connected now: connecting, sounding, buffering or stalled
  bool sounding = false;  // sound is coming out now
  bool operator==(const HostStream&) const = default;
};

// What the desktop is told of the player. Without `host` (the web view
// plays) the page's snapshot as it is. With it, the page's snapshot for the
// track, the volume and the settings, and the host's player for the sound:
// playing while it sounds; starting while it connects for a start the page
// still calls one; being brought back while it is wanted otherwise (stalled,
// buffering, between attempts); nothing of the kind once it is not wanted,
// when the page's failure (if it has one) still tells a stop from a pause.
PlayerSnapshot desktop_snapshot(const PlayerSnapshot& page, const std::optional<HostStream>& host);

// The snapshot's JSON text. Members that are missing or of another type take
// the engine's initial values (track notifications and keeping awake: on); a text that is not
// a JSON object gives nothing. Text that is not well formed (a lone
// surrogate, bytes that are not UTF-8) and NULs, which the desktop's texts
// cannot hold, become U+FFFD.
std::optional<PlayerSnapshot> parse_player_snapshot(std::string_view json);

}  // namespace sunavella
