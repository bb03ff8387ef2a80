/*
 * Presents the player to the desktop as the two MPRIS interfaces and turns desktop calls into
 * "radio-execute" commands. Commands go out and state comes back separately: call and set leave
 * state_ alone, so a new volume or a Play becomes visible when a later update brings a snapshot
 * that shows it. Code that changes what the properties say first copies the old values, makes the
 * change and then lets emit report the difference.
 */
#include "mpris.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "app.h"
#include "station_config.h"

namespace sunavella {

namespace {

// Shortest text that reads back as the same number: "0.5", "1", "0.35".
std::string level_text(double level) {
  char text[32];
  // 0.35 prints as "0.3" with one digit, which reads back as another number, and as "0.35" with
  // two, which ends the loop. Seventeen digits are enough for any finite double; callers keep
  // infinities and NaN out.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, level);
    if (std::strtod(text, nullptr) == level) break;
  }
  return text;
}

void send(Shell& shell, std::string_view command) {
  shell.emit("radio-execute", command);  // nobody there to hear it: dropped
}

}  // namespace

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Works on bytes, not characters: a space becomes %20 and a two-byte UTF-8 letter such as C3 A9
  // becomes %C3%A9. The byte must be unsigned, or the shift below could index kHex with a negative
  // number.
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

MprisPlayer::MprisPlayer(Shell& shell, std::string desktop_entry)
    : shell_(shell), desktop_entry_(std::move(desktop_entry)) {}

// The order of the tests matters. Wanting sound wins over everything else; a silent player is
// Stopped if it never played, was stopped through MPRIS or failed, and Paused otherwise.
std::string MprisPlayer::playback_status() const {
  if (state_.wants_sound()) return "Playing";
  if (!ever_played_ || stop_asked_ || state_.failed) return "Stopped";
  return "Paused";
}

Metadata MprisPlayer::metadata() const {
  // Before the first track the map still carries a track id, the one that stands for no track.
  if (!track_) return {{"mpris:trackid", ObjectPath{std::string(kNoTrack)}}};
  Metadata m{
      {"mpris:trackid", ObjectPath{std::string(kTrackPathPrefix) + std::to_string(track_number_)}},
      {"xesam:title", track_->title},
      {"xesam:artist", std::vector<std::string>{track_->artist}},
  };
  if (!track_->album.empty()) m["xesam:album"] = track_->album;
  if (!art_path_.empty()) m["mpris:artUrl"] = file_uri(art_path_);
  return m;  // a live stream has no mpris:length
}

MprisProperties MprisPlayer::properties(std::string_view interface) const {
  if (interface == kMprisRoot) {
    return {
        {"CanQuit", true},
        {"CanRaise", true},
        {"CanSetFullscreen", false},
        {"HasTrackList", false},
        {"Identity", std::string(kProductName)},
        {"DesktopEntry", desktop_entry_},
        {"SupportedUriSchemes", std::vector<std::string>{}},
        {"SupportedMimeTypes", std::vector<std::string>{}},
    };
  }
  if (interface == kMprisPlayer) {
    return {
        {"PlaybackStatus", playback_status()},
        {"Rate", 1.0},
        {"MinimumRate", 1.0},
        {"MaximumRate", 1.0},
        {"Metadata", metadata()},
        {"Volume", state_.muted ? 0.0 : state_.volume},
        {"Position", std::int64_t{0}},
        {"CanGoNext", false},
        {"CanGoPrevious", false},
        {"CanPlay", true},
        {"CanPause", true},
        {"CanSeek", false},
        {"CanControl", true},
    };
  }
  return {};
}

bool MprisPlayer::call(std::string_view interface, std::string_view method) {
  if (interface == kMprisRoot) {
    if (method == "Raise") {
      show_main_window(shell_);
    } else if (method == "Quit") {
      shell_.request_exit(0);  // as the tray's Quit
    } else {
      return false;
    }
    return true;
  }
  if (interface != kMprisPlayer) return false;
  if (method == "Play") {
    // Play while sound is wanted, and Pause while it is not, send nothing but still count as
    // handled.
    if (!state_.wants_sound()) send(shell_, kCommandPlay);
  } else if (method == "Pause") {
    if (state_.wants_sound()) send(shell_, kCommandPause);
  } else if (method == "PlayPause") {
    send(shell_, kCommandTogglePlay);
  } else if (method == "Stop") {
    // The copy must come before stop_asked_ is set, or emit would find no difference. If sound is
    // still wanted the status stays Playing for now; the flag then makes the next silent snapshot
    // read Stopped and not Paused.
    MprisProperties before = properties(kMprisPlayer);
    stop_asked_ = true;
    if (state_.wants_sound()) send(shell_, kCommandStop);
    emit(kMprisPlayer, std::move(before));  // a paused player becomes Stopped at once
  } else if (method != "Next" && method != "Previous" && method != "Seek" &&
             method != "SetPosition" && method != "OpenUri") {
    return false;
  }
  return true;  // a live stream has no next, previous or position; no address opens here
}

Status MprisPlayer::set(std::string_view interface, std::string_view name, const MprisValue& value) {
  if (interface == kMprisPlayer && name == "Volume") {
    const auto* level = std::get_if<double>(&value);
    if (!level) return std::string("Volume is a number");
    if (!std::isfinite(*level)) return std::string("Volume must be a finite number");
    // Out-of-range levels are clamped, not refused: -0.2 is sent as 0 and 1.7 as 1.
    const double clamped = *level < 0 ? 0 : *level > 1 ? 1 : *level;
    send(shell_, std::string(kCommandSetVolumePrefix) + level_text(clamped));
    return kOk;
  }
  if (interface == kMprisPlayer && name == "Rate") return kOk;  // only 1.0 is possible
  return std::string(name) + " is read-only";
}

void MprisPlayer::update(const PlayerSnapshot& snapshot) {
  MprisProperties before = properties(kMprisPlayer);
  state_ = snapshot;
  // Sound that is wanted again cancels an earlier Stop, so a later silence reads Paused.
  if (state_.wants_sound()) {
    ever_played_ = true;
    stop_asked_ = false;
  }
  // A page that starts again knows no track for a moment: the last one stays.
  if (snapshot.now_playing) {
    const NowPlayingTrack& now = *snapshot.now_playing;
    // The number is part of the track id, so it goes up when another track starts and stays when
    // the same track returns with changed details.
    if (!track_ || !track_->same_track(now)) ++track_number_;
    track_ = now;
    if (now.art_url != art_url_) {
      art_url_ = now.art_url;
      // The old picture must not appear beside the new track: mpris:artUrl disappears until
      // cover_cached delivers a file for the new address.
      art_path_.clear();
    }
  }
  emit(kMprisPlayer, std::move(before));
}

void MprisPlayer::cover_cached(const std::string& art_url, const std::string& path) {
  // A cover may arrive after the track has moved on; its address then no longer matches art_url_
  // and it is ignored. A repeated path is ignored too.
  if (art_url.empty() || art_url != art_url_ || path == art_path_) return;
  MprisProperties before = properties(kMprisPlayer);
  art_path_ = path;
  emit(kMprisPlayer, std::move(before));
}

void MprisPlayer::emit(std::string_view interface, MprisProperties before) {
  MprisProperties changed;
  // Compares the current values with the copy taken before the change. With no difference, or no
  // listener set, nothing is sent.
  for (auto& [name, value] : properties(interface)) {
    const auto old = before.find(name);
    if (old == before.end() || !(old->second == value)) changed.emplace(name, std::move(value));
  }
  if (!changed.empty() && changed_) changed_(interface, changed);
}

}  // namespace sunavella
