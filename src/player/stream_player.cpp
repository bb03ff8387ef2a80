#include "player/stream_player.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "player/playlist.h"

namespace sunavella {

namespace {

// How often a start under way is looked at: the stall timers' resolution.
constexpr unsigned kCheckMs = 250;
constexpr double kStalledAfter = 2;     // seconds without new audio: stalled
constexpr double kStallFailAfter = 10;  // seconds without new audio: failed
constexpr double kStartTimeout = 30;    // seconds without any sound after a start: failed
constexpr std::size_t kMaxStartId = 64;

const char* reason_of(StreamSignal::Failure failure) {
  using F = StreamSignal::Failure;
  switch (failure) {
    case F::Http:
      return "http";
    case F::Tls:
      return "tls";
    case F::NotAudio:
      return "not-audio";
    case F::NoDecoder:
      return "no-decoder";
    case F::Network:
      return "network";
    case F::Redirects:
      return "redirects";
    case F::Unsupported:
      return "unsupported";
    case F::Other:
      return "other";
  }
  return "other";
}

// Whether a failure may pass by itself, so that trying again makes sense. An
// HTTP 404 does: Icecast answers it while the station's source is away. A
// web page instead of audio does too: a captive portal answers so until the
// listener has signed in.
bool transient(StreamSignal::Failure failure, int status) {
  using F = StreamSignal::Failure;
  switch (failure) {
    case F::Http:
      return status >= 500 || status == 404 || status == 408 || status == 429;
    case F::Network:
    case F::NotAudio:
    case F::Other:
      return true;
    case F::Tls:
    case F::NoDecoder:
    case F::Redirects:
    case F::Unsupported:
      return false;
  }
  return true;
}

bool plays_address(std::string_view url) {
  const auto scheme_is = [&](std::string_view scheme) {
    if (url.size() <= scheme.size() + 3) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return url.substr(scheme.size(), 3) == "://";
  };
  return scheme_is("http") || scheme_is("https");
}

bool valid_start_id(std::string_view start) {
  return !start.empty() && start.size() <= kMaxStartId &&
         std::all_of(start.begin(), start.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string host_player_script() {
  return "Object.defineProperty(window, '__SUNAVELLA_PLAYER__', "
         "{ value: Object.freeze({ host: true }) });";
}

double StreamPlayer::FadePlan::level_at(double t) const {
  if (seconds <= 0 || t >= since + seconds) return to;
  if (t <= since) return from;
  return from + (to - from) * (t - since) / seconds;
}

double StreamPlayer::FadePlan::remaining_at(double t) const { return std::max(0.0, since + seconds - t); }

StreamPlayer::StreamPlayer(Shell& shell, StreamBackend& backend, PlaylistLoader loader)
    : shell_(shell), backend_(backend), loader_(std::move(loader)) {
  spectrum_text_.reserve(SpectrumAnalyser::kBins * 4 + 2);
  backend_.set_signal_handler([this](const StreamSignal& s) { signalled(s); });
}

// Both handlers capture this, and the backend is only referenced here, so they are taken out
// before the members they use are destroyed.
StreamPlayer::~StreamPlayer() {
  backend_.set_frame_handler(0, {});
  backend_.set_signal_handler({});
}

Status StreamPlayer::play(const std::string& url, std::string start) {
  if (!plays_address(url)) {
    std::string refusal = "only http and https addresses play, not \"";
    refusal.append(url, 0, std::min<std::size_t>(url.size(), 200));
    return refusal += '"';
  }
  if (!valid_start_id(start)) return std::string("a start id is 1 to 64 printable ASCII characters");

  // The state of the new start first: a backend may signal while it starts.
  ++generation_;
  src_ = url;
  start_ = std::move(start);
  wanted_ = true;
  active_ = true;
  state_ = State::Connecting;
  entries_.clear();
  entry_ = 0;
  loading_ = false;
  restart_timers();
  set_sounding(false);
  const bool playlist = playlist_kind_of_address(url) != PlaylistKind::None;
  if (playlist) {
    backend_.stop();  // the stream before plays no more while the playlist comes
  } else if (Status err = backend_.play(url)) {
    forget_start();
    return err;
  }
  // A new stream's fader starts at 1: it takes the level the sleep fade has
  // reached now, and the rest of the ramp once it sounds.
  if (!playlist && (fade_.level_at(started_at_) != 1 || fade_.remaining_at(started_at_) > 0))
    backend_.fade(fade_.level_at(started_at_), 0);
  emit_event({{"type", "connecting"}});
  if (changed_) changed_();
  analyser_.reset();
  bins_.fill(0);
  update_frames();
  schedule_check();
  if (playlist) load_playlist();
  return kOk;
}

// The timers of a stream that has just been asked for; its positions start
// afresh, and so do its titles.
void StreamPlayer::restart_timers() {
  forget_titles();
  has_sounded_ = false;
  ended_ = false;
  ended_told_ = false;
  started_at_ = last_audio_at_ = last_data_at_ = backend_.now();
  last_heard_ = 0;
  last_received_ = 0;
}

void StreamPlayer::load_playlist() {
  if (!loader_) return fail("unsupported", 0, false, "playlists are not read here");
  backend_.stop();
  loading_ = true;
  loader_(src_, [this, alive = std::weak_ptr<int>(alive_), generation = generation_](PlaylistDocument document) {
    if (alive.expired() || generation != generation_ || !loading_) return;
    playlist_loaded(std::move(document));
  });
}

void StreamPlayer::playlist_loaded(PlaylistDocument document) {
  loading_ = false;
  if (!document.ok) {
    const int status = document.failure == StreamSignal::Failure::Http ? document.status : 0;
    return fail(reason_of(document.failure), status, transient(document.failure, document.status),
                "the playlist could not be read: " + document.message);
  }
  if (document.url.empty()) document.url = src_;
  // HLS that came as a playlist's type or name: one stream, which GStreamer plays.
  if (looks_like_hls(document.body)) {
    entries_.assign(1, document.url);
    entry_ = 0;
    return play_entry();
  }
  PlaylistKind hint = playlist_kind_of_type(document.content_type);
  if (hint == PlaylistKind::None) hint = playlist_kind_of_address(document.url);
  if (hint == PlaylistKind::None) hint = playlist_kind_of_address(src_);
  PlaylistEntries entries = parse_playlist(document.body, document.url, hint);
  if (entries.urls.empty()) {
    if (entries.skipped > 0) return fail("unsupported", 0, false, "the playlist has no http or https entry");
    return fail("not-audio", 0, transient(StreamSignal::Failure::NotAudio, 0), "the playlist names no stream");
  }
  entries_ = std::move(entries.urls);
  entry_ = 0;
  play_entry();
}

void StreamPlayer::play_entry() {
  restart_timers();
  if (Status err = backend_.play(entries_[entry_])) {
    next_entry("other", 0, true, *err);
    return;
  }
  if (fade_.level_at(started_at_) != 1 || fade_.remaining_at(started_at_) > 0)
    backend_.fade(fade_.level_at(started_at_), 0);
}

bool StreamPlayer::next_entry(const char* reason, int status, bool transient, const std::string& message) {
  if (entries_.empty() || has_sounded_) return false;
  backend_.stop();
  if (entry_ + 1 < entries_.size()) {
    ++entry_;
    play_entry();
    return true;
  }
  std::string text = entries_.size() > 1 ? "no entry of the playlist plays; the last: " : "";
  fail(reason, status, transient, text + message);
  return true;
}

void StreamPlayer::stop() {
  backend_.stop();
  forget_start();
}

// Nothing is wanted any more, and nothing of the last start is told.
void StreamPlayer::forget_start() {
  src_.clear();
  start_.clear();
  wanted_ = false;
  close_connection();
}

bool StreamPlayer::wanted() const { return wanted_; }
bool StreamPlayer::active() const { return active_; }
bool StreamPlayer::sounding() const { return sounding_; }

std::string StreamPlayer::status_json() const {
  if (!wanted_) return "null";
  const char* state = "idle";
  switch (active_ ? state_ : State::Idle) {
    case State::Idle:
      state = "idle";
      break;
    case State::Connecting:
      state = "connecting";
      break;
    case State::Sounding:
      state = "sounding";
      break;
    case State::Buffering:
      state = "buffering";
      break;
    case State::Stalled:
      state = "stalled";
      break;
  }
  nlohmann::json status = {{"start", start_}, {"url", src_}, {"state", state}, {"wanted", wanted_}};
  // A new document of the window shows what is heard at once.
  if (told_) {
    status["title"] = told_->title;
    if (!told_->artist.empty()) status["artist"] = told_->artist;
  }
  return json_text(status);
}

void StreamPlayer::tell_ended() {
  if (!ended_ || ended_told_) return;
  ended_told_ = true;
  emit_event({{"type", "ended"}});
}

void StreamPlayer::set_sounding(bool sounding) {
  if (sounding == sounding_) return;
  sounding_ = sounding;
  if (changed_) changed_();
}

void StreamPlayer::emit_event(nlohmann::json event) {
  event["start"] = start_;
  shell_.emit(kStreamEvent, json_text(event));
}

void StreamPlayer::enter(State state, const char* event) {
  state_ = state;
  set_sounding(state == State::Sounding);
  if (event) emit_event({{"type", event}});
}

// The connection is gone (failed, or closed by the host); the listener still
// wants sound until a stop, and the page decides when to try again.
void StreamPlayer::close_connection() {
  ++generation_;
  forget_titles();
  entries_.clear();
  loading_ = false;
  active_ = false;
  state_ = State::Idle;
  set_sounding(false);
  update_frames();
  if (changed_) changed_();
}

void StreamPlayer::fail(const char* reason, int status, bool transient, std::string message) {
  nlohmann::json event = {
      {"type", "failed"}, {"reason", reason}, {"transient", transient}, {"message", std::move(message)}};
  if (status > 0) event["status"] = status;
  close_connection();
  emit_event(std::move(event));
}

Status StreamPlayer::set_volume(std::string_view level) {
  const auto value = number(level);
  if (!value) return "a volume is a number from 0 to 1, not \"" + std::string(level) + "\"";
  backend_.set_volume(std::clamp(*value, 0.0, 1.0));
  return kOk;
}

Status StreamPlayer::fade(std::string_view level, std::string_view seconds) {
  const auto to = number(level);
  const auto over = number(seconds);
  if (!to || *to < 0 || *to > 1) return "a fade level is a number from 0 to 1, not \"" + std::string(level) + "\"";
  if (!over || *over < 0 || *over > 86400)
    return "a fade lasts 0 to 86400 seconds, not \"" + std::string(seconds) + "\"";
  const double now = backend_.now();
  fade_ = FadePlan{fade_.level_at(now), *to, now, *over};
  // A stream that has not sounded yet cannot ramp: it holds the level of
  // now, and takes the rest of the ramp at its first sound.
  if (active_ && !has_sounded_ && *over > 0)
    backend_.fade(fade_.from, 0);
  else if (active_)
    backend_.fade(*to, *over);
  return kOk;
}

void StreamPlayer::forget_titles() {
  titles_.clear();
  told_.reset();
}

void StreamPlayer::announced(const StreamSignal& signal) {
  if (signal.title.empty()) return;
  Title title{signal.at, signal.title, signal.artist};
  // Parsers repeat the tags they pass on (with a new bitrate, say): only a
  // change of title counts.
  const std::optional<Title>& latest = titles_.empty() ? told_ : std::optional<Title>(titles_.back());
  if (latest && *latest == title) return;
  titles_.push_back(std::move(title));
  tell_titles();
}

// Tells the titles whose sound is being heard by now; the last of them wins.
void StreamPlayer::tell_titles() {
  if (titles_.empty() || !has_sounded_) return;
  const double heard = backend_.heard();
  std::optional<Title> reached;
  while (!titles_.empty() && titles_.front().at <= heard) {
    reached = std::move(titles_.front());
    titles_.pop_front();
  }
  if (!reached || (told_ && *told_ == *reached)) return;
  told_ = reached;
  nlohmann::json event = {{"type", "title"}, {"title", reached->title}};
  if (!reached->artist.empty()) event["artist"] = reached->artist;
  emit_event(std::move(event));
}

void StreamPlayer::schedule_check() {
  shell_.run_after(kCheckMs, [this, alive = std::weak_ptr<int>(alive_), generation = generation_] {
    if (alive.expired() || generation != generation_) return;
    check();
  });
}

// The host's own watch over the stream, so that no page needs to poll: a
// start that never sounds, and audio that stops coming. Audio stops coming
// when nothing new is heard, or when the server sends nothing more: the
// listener hears the buffer play out for a moment, but the stream has
// stalled from the moment the data stopped, and says so at once.
void StreamPlayer::check() {
  // A stream whose server closed it plays out what it holds; one that closed
  // before it ever sounded still waits for its failure, or its deadline.
  if (active_) tell_titles();
  if (!active_ || (ended_ && has_sounded_)) {
    // What is held of an ended stream still plays out, with its titles.
    if (active_ && !titles_.empty()) schedule_check();
    return;
  }
  const double now = backend_.now();
  const double heard = backend_.heard();
  const std::uint64_t received = backend_.received();
  if (received > last_received_) {
    last_received_ = received;
    last_data_at_ = now;
  }
  if (heard > last_heard_) {
    last_heard_ = heard;
    last_audio_at_ = now;
  }
  const double quiet = now - std::min(last_audio_at_, last_data_at_);
  if (!has_sounded_) {
    if (now - started_at_ >= kStartTimeout) {
      backend_.stop();
      if (next_entry("timeout", 0, true, "nothing to hear within 30 s of the start")) {
        if (active_) schedule_check();
        return;
      }
      return fail("timeout", 0, true, "nothing to hear within 30 s of the start");
    }
  } else if (quiet >= kStallFailAfter) {
    backend_.stop();
    return fail("stalled", 0, true, "no new audio for 10 s");
  } else if (quiet >= kStalledAfter) {
    if (state_ != State::Stalled) enter(State::Stalled, "stalled");
  } else if (state_ == State::Stalled) {
    enter(State::Sounding, "sounding");
  }
  schedule_check();
}

void StreamPlayer::listening_changed() { update_frames(); }

void StreamPlayer::set_spectrum_taker(SpectrumTaker taker) {
  taker_ = std::move(taker);
  update_frames();
}

void StreamPlayer::update_frames() {
  const bool taken = taker_.wants && taker_.wants();
  const bool wanted = active_ && (taken || shell_.is_heard(kStreamSpectrumEvent));
  if (wanted == framing_) return;
  framing_ = wanted;
  if (wanted)
    backend_.set_frame_handler(SpectrumAnalyser::kFftSize, [this](std::span<const float> heard) { frame(heard); });
  else
    backend_.set_frame_handler(0, {});
}

void StreamPlayer::frame(std::span<const float> heard) {
  analyser_.analyse(heard, bins_);
  if (half_rate_) {
    const bool send = !sent_last_;
    sent_last_ = send;
    if (!send) return;
  }
  if (taker_.take && taker_.wants && taker_.wants()) taker_.take(bins_);
  if (!shell_.is_heard(kStreamSpectrumEvent)) return;
  spectrum_text_.assign(1, '[');
  char number[4];
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    if (i) spectrum_text_ += ',';
    const auto [end, ec] = std::to_chars(number, number + sizeof number, bins_[i]);
    spectrum_text_.append(number, end);
  }
  spectrum_text_ += ']';
  shell_.emit(kStreamSpectrumEvent, spectrum_text_);
}

void StreamPlayer::signalled(const StreamSignal& signal) {
  if (!active_) return;  // a stopped or failed stream says nothing more
  using K = StreamSignal::Kind;
  switch (signal.kind) {
    case K::Playing: {
      const double now = backend_.now();
      last_audio_at_ = now;
      last_heard_ = std::max(last_heard_, backend_.heard());
      last_data_at_ = now;
      last_received_ = std::max(last_received_, backend_.received());
      if (!has_sounded_) {
        has_sounded_ = true;
        // The rest of the sleep fade's ramp, now that samples flow.
        if (fade_.remaining_at(now) > 0) {
          backend_.fade(fade_.level_at(now), 0);
          backend_.fade(fade_.to, fade_.remaining_at(now));
        }
      }
      if (state_ != State::Sounding) enter(State::Sounding, "sounding");
      tell_titles();  // those that came with the first sound
      tell_ended();   // an input that ended before the first sound
      return;
    }
    case K::Title:
      announced(signal);
      return;
    case K::Buffering:
      // A stall says more than the buffer's wait behind it; new audio ends both.
      if (state_ == State::Stalled) return;
      state_ = State::Buffering;
      set_sounding(false);
      emit_event({{"type", "buffering"}, {"percent", std::clamp(signal.percent, 0, 100)}});
      return;
    case K::Ready:
      return;
    case K::Ended:
      ended_ = true;
      // Before any sound the end of the input says nothing yet: the reason
      // may follow as an error (a redirect loop, a page that is no audio);
      // else it is told at the first sound, or the pipeline finishes with
      // nothing heard.
      if (has_sounded_) tell_ended();
      return;
    case K::Finished:
      if (!has_sounded_) {
        backend_.stop();
        if (next_entry("network", 0, true, "the server closed the stream before any audio")) return;
        return fail("network", 0, true, "the server closed the stream before any audio");
      }
      ended_ = true;
      tell_ended();
      close_connection();
      return;
    case K::Error: {
      using F = StreamSignal::Failure;
      // A playlist of streams where a stream was asked for: nothing in the
      // pipeline plays it; the player reads it itself.
      if (!has_sounded_ && signal.failure != F::Http && signal.failure != F::Tls && signal.failure != F::Network &&
          (playlist_kind_of_type(signal.content_type) != PlaylistKind::None ||
           signal.content_type == "text/uri-list")) {
        StreamSignal playlist;
        playlist.kind = K::Playlist;
        playlist.message = signal.content_type;
        return signalled(playlist);
      }
      const int status = signal.failure == StreamSignal::Failure::Http ? signal.status : 0;
      const bool passes = transient(signal.failure, signal.status);
      if (next_entry(reason_of(signal.failure), status, passes, signal.message)) return;
      fail(reason_of(signal.failure), status, passes, signal.message);
      return;
    }
    case K::Playlist:
      // A playlist where a stream was named: read, unless it is itself an
      // entry of one (no playlists of playlists).
      if (!entries_.empty()) {
        if (next_entry("not-audio", 0, true, "a playlist inside the playlist")) return;
        return fail("not-audio", 0, true, "a playlist inside the playlist");
      }
      if (has_sounded_) return fail("not-audio", 0, true, "the stream turned into a playlist");
      load_playlist();
      return;
  }
}

}  // namespace sunavella
