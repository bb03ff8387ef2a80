// The main window's player state as the host reads it from the snapshots the
// page relays at every change of its engine: what the desktop is told about
// the player (MPRIS, track notifications, the tray, keeping awake) and what
// a reload of a page that died carries over.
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
  bool same_track(const NowPlayingTrack& other) const {
    return title == other.title && artist == other.artist;
  }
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

// The snapshot's JSON text. Members that are missing or of another type take
// the engine's initial values (track notifications and keeping awake: on); a text that is not
// a JSON object gives nothing. Text that is not well formed (a lone
// surrogate, bytes that are not UTF-8) and NULs, which the desktop's texts
// cannot hold, become U+FFFD.
std::optional<PlayerSnapshot> parse_player_snapshot(std::string_view json);

}  // namespace sunavella
