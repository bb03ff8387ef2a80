#include "desktop/mpris.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "base/uri.h"
#include "station_config.h"

namespace sunavella {

namespace {

// Shortest text that reads back as the same number: "0.5", "1", "0.35".
std::string level_text(double level) {
  char text[32];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, level);
    if (std::strtod(text, nullptr) == level) break;
  }
  return text;
}

void send(Shell& shell, std::string_view command) { shell.emit(kRadioExecuteEvent, command); }

MprisError invalid(std::string message) { return {MprisError::Kind::InvalidArgs, std::move(message)}; }

}  // namespace

MprisPlayer::MprisPlayer(Shell& shell, std::string desktop_entry)
    : shell_(shell), desktop_entry_(std::move(desktop_entry)) {}

std::string MprisPlayer::playback_status() const {
  // Without the page only the host's own player can be playing.
  if (!page_) return hosts_sound() ? "Playing" : "Stopped";
  if (state_.wants_sound()) return "Playing";
  if (!ever_played_ || stop_asked_ || state_.failed) return "Stopped";
  return "Paused";
}

Metadata MprisPlayer::metadata() const {
  if (!track_ || (!page_ && !hosts_sound())) return {{"mpris:trackid", ObjectPath{std::string(kNoTrack)}}};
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

MprisResult MprisPlayer::call(std::string_view interface, std::string_view method) {
  if (interface == kMprisRoot) {
    if (method == "Raise") {
      show_main_window(shell_);
    } else if (method == "Quit") {
      shell_.request_exit(0);  // as the tray's Quit
    } else {
      return MprisError{MprisError::Kind::UnknownMethod, "no method " + std::string(method)};
    }
    return kDone;
  }
  const bool plays = method == "Play" || method == "Pause" || method == "PlayPause" || method == "Stop";
  if (interface != kMprisPlayer || (!plays && method != "Next" && method != "Previous" && method != "Seek" &&
                                    method != "SetPosition" && method != "OpenUri"))
    return MprisError{MprisError::Kind::UnknownMethod, "no method " + std::string(method)};
  if (!plays) return kDone;  // a live stream has no next, previous or position; no address opens here
  if (!page_there()) return call_without_page(method);
  // The snapshot may not show yet what the commands before this one did, so
  // none is held back here: the page drops the redundant ones itself.
  if (method == "Play") {
    send(shell_, kCommandPlay);
  } else if (method == "Pause") {
    send(shell_, kCommandPause);
  } else if (method == "PlayPause") {
    send(shell_, kCommandTogglePlay);
  } else {
    MprisProperties before = properties(kMprisPlayer);
    stop_asked_ = true;
    send(shell_, kCommandStop);
    emit(kMprisPlayer, std::move(before));  // a paused player becomes Stopped at once
  }
  return kDone;
}

MprisResult MprisPlayer::call_without_page(std::string_view method) {
  const bool wanted = hosts_sound();
  const bool play = method == "Play" || (method == "PlayPause" && !wanted);
  if (play) return wanted ? kDone : load_main_page(true);
  play_on_return_ = false;
  if (!wanted) return kDone;  // nothing plays: paused and stopped already
  // The host's player plays on its own while the page comes back: it stops,
  // and the page comes back without playing.
  if (!stop_sound_) return MprisError{MprisError::Kind::Failed, "the player cannot be stopped here"};
  stop_sound_();
  return load_main_page(false);
}

// Loads the UI in the main window again, as the recovery does; to play, with
// the query that makes it play once it has loaded ("index.html?resume=play"),
// and a play command once it listens, should another load have taken this
// one's place (the shell puts the UI back plain when a load goes astray).
MprisResult MprisPlayer::load_main_page(bool play) {
  std::string address = main_window_spec().url;
  if (play) address.insert(std::min(address.find('#'), address.size()), "?resume=play");
  if (Status err = shell_.load_window(kMainLabel, address))
    return MprisError{MprisError::Kind::Failed, "the player's page cannot be loaded: " + *err};
  play_on_return_ = play;
  return kDone;
}

MprisResult MprisPlayer::set(std::string_view interface, std::string_view name, const MprisValue& value) {
  const bool volume = interface == kMprisPlayer && name == "Volume";
  const bool rate = interface == kMprisPlayer && name == "Rate";
  if (!volume && !rate) return MprisError{MprisError::Kind::ReadOnly, std::string(name) + " is read-only"};
  const auto* number = std::get_if<double>(&value);
  if (!number) return invalid(std::string(name) + " is a number");
  if (!std::isfinite(*number)) return invalid(std::string(name) + " must be a finite number");
  if (rate) return *number == 0 ? call(kMprisPlayer, "Pause") : kDone;  // only 1.0 is possible
  if (!page_there()) return MprisError{MprisError::Kind::Failed, "the player's page is not there to set the volume"};
  const double clamped = *number < 0 ? 0 : *number > 1 ? 1 : *number;
  send(shell_, std::string(kCommandSetVolumePrefix) + level_text(clamped));
  return kDone;
}

void MprisPlayer::listening_changed() { page_there(); }

bool MprisPlayer::page_there() {
  const bool there = shell_.is_heard(kRadioExecuteEvent);
  if (there != page_) {
    MprisProperties before = properties(kMprisPlayer);
    page_ = there;
    if (!there) page_went();
    // A page that comes back to the host's stream takes it over: a pause is
    // a pause from there on.
    if (there && host_) ever_played_ = state_.wants_sound();
    emit(kMprisPlayer, std::move(before));
    // A page already playing drops it as redundant.
    if (there && play_on_return_) send(shell_, kCommandPlay);
    play_on_return_ = false;
  }
  return page_;
}

// What the page that went away reported is over: a page loaded again starts
// stopped, and says so with its own snapshots. What the host plays goes on,
// and the page loaded again takes it over.
void MprisPlayer::page_went() {
  ever_played_ = false;
  stop_asked_ = false;
  if (!host_) state_.playing = state_.loading = state_.reconnecting = state_.failed = false;
}

void MprisPlayer::update(const PlayerSnapshot& snapshot) {
  MprisProperties before = properties(kMprisPlayer);
  state_ = snapshot;
  if (state_.wants_sound()) {
    ever_played_ = true;
    stop_asked_ = false;
  }
  // A page that starts again knows no track for a moment: the last one stays.
  if (snapshot.now_playing) {
    const NowPlayingTrack& now = *snapshot.now_playing;
    if (!track_ || !track_->same_track(now)) ++track_number_;
    track_ = now;
    if (now.art_url != art_url_) {
      art_url_ = now.art_url;
      art_path_.clear();
    }
  }
  emit(kMprisPlayer, std::move(before));
}

void MprisPlayer::cover_cached(const std::string& art_url, const std::string& path) {
  if (art_url.empty() || art_url != art_url_ || path == art_path_) return;
  MprisProperties before = properties(kMprisPlayer);
  art_path_ = path;
  emit(kMprisPlayer, std::move(before));
}

void MprisPlayer::emit(std::string_view interface, MprisProperties before) {
  MprisProperties changed;
  for (auto& [name, value] : properties(interface)) {
    const auto old = before.find(name);
    if (old == before.end() || !(old->second == value)) changed.emplace(name, std::move(value));
  }
  if (!changed.empty() && changed_) changed_(interface, changed);
}

}  // namespace sunavella
