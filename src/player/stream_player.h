// The station's stream as the host plays it. It belongs to the application,
// not to a document: the main window's radio engine starts and stops it
// (stream_play with a start id of the page's choosing, stream_stop,
// stream_volume, stream_fade), and a new document of that window (a reload,
// the recovery after a crash) asks what plays (stream_status) and takes it
// over. What happens to it reaches the pages as `stream-event`, each tagged
// with its start id, and the spectrum of what is heard as `stream-spectrum`,
// at the display rate, only while some page listens for it (a page listens
// only while it is shown).
//
// Events (the JSON text of an object):
//   {"start": id, "type": "connecting"}            the start is under way
//   {"start": id, "type": "sounding"}              sound comes out (again)
//   {"start": id, "type": "buffering", "percent": n}
//   {"start": id, "type": "stalled"}               no new audio for 2 s
//   {"start": id, "type": "ended"}                 the server closed the stream
//   {"start": id, "type": "title", "title": t, "artist": a (where the stream
//    names one apart)}                            the stream's own title of what
//                                                  is heard from now on
//   {"start": id, "type": "failed", "reason": r, "status": n (http only),
//    "transient": bool, "message": text}          the connection is closed
// Reasons: http, tls, not-audio, no-decoder, network, redirects, stalled
// (no new audio for 10 s), timeout (nothing within 30 s), unsupported, other.
//
// A playlist address (.m3u, .pls, .xspf, or an answer of a playlist's type)
// is one start: the host fetches the playlist and plays its first http(s)
// entry that sounds, the next one when an entry fails before it sounds; the
// page sees one `connecting`, then `sounding`, or one `failed` with the last
// entry's reason (`unsupported` for a playlist without any http or https
// entry, `not-audio` for one that names no stream or is too large). HLS
// (.m3u8) is one stream, played as any other.
//
// A stream names what it carries (ICY titles, Ogg comments) where the server
// puts the words, ahead of the sound by everything buffered in between: a
// title is told when the position heard reaches it, not when it arrives. One
// that only repeats the title told says nothing; a new start, a stop or a
// failure forgets the title and any still to come.
//
// stream_status answers the JSON text of {"start", "url", "state", "wanted"}
// (state: idle, connecting, sounding, buffering or stalled; wanted: a start
// not followed by a stop, also after a failure, while the page brings the
// stream back), with "title" (and "artist") once a title has been told, or
// null before the first start and after a stop.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/spectrum.h"
#include "shell/shell.h"
#include "shell/stream_backend.h"

namespace sunavella {

inline constexpr const char* kStreamEvent = "stream-event";
inline constexpr const char* kStreamSpectrumEvent = "stream-spectrum";

// The script that tells the UI's pages, before their own scripts run, that
// the host plays the stream (window.__SUNAVELLA_PLAYER__).
std::string host_player_script();

// A playlist as the host fetched it: its bytes, or why it could not be read.
struct PlaylistDocument {
  bool ok = false;
  std::string body;
  std::string content_type;
  std::string url;  // where it came from, after redirects: relative entries are read against it
  StreamSignal::Failure failure = StreamSignal::Failure::Other;  // when not ok
  int status = 0;                                                // the HTTP status, for Http
  std::string message;                                           // for the log
};
// Fetches a playlist, bounded in size, time and redirects, and calls `done`
// once on the main thread.
using PlaylistLoader = std::function<void(const std::string& url, std::function<void(PlaylistDocument)> done)>;

class StreamPlayer {
 public:
  // Without a loader, playlist addresses fail as `unsupported`.
  StreamPlayer(Shell& shell, StreamBackend& backend, PlaylistLoader loader = {});
  ~StreamPlayer();
  StreamPlayer(const StreamPlayer&) = delete;
  StreamPlayer& operator=(const StreamPlayer&) = delete;

  // Main thread only.
  // Ends any stream and plays `url` on a fresh connection; its events carry
  // `start` (the page's name for this start, at most 64 printable ASCII
  // characters). Only http and https addresses play.
  Status play(const std::string& url, std::string start);
  // The listener's stop: ends the stream; nothing is wanted any more.
  void stop();
  // The level heard, as a text of a number from 0 to 1.
  Status set_volume(std::string_view level);
  // The sleep timer's fade after the volume: from the level it has now to
  // `level` (0 to 1) over `seconds` (0 or more, at most a day), both texts of
  // numbers. The fade belongs to the player, not to a stream: a start during
  // a fade goes on from the level the ramp has reached by then.
  Status fade(std::string_view level, std::string_view seconds);
  // What plays, as stream_status answers it.
  std::string status_json() const;
  // A page started or stopped listening for the spectrum.
  void listening_changed();
  // Beside the pages, one who takes the spectrum itself (the host's own
  // drawing of it): `wants` says whether it needs the analysis now (tell
  // listening_changed() when that changes), `take` gets each frame's bins.
  struct SpectrumTaker {
    std::function<bool()> wants;
    std::function<void(std::span<const std::uint8_t>)> take;
  };
  void set_spectrum_taker(SpectrumTaker taker);
  // At half rate (the desktop saves power) the spectrum is sent for every
  // other frame heard; every frame is still analysed, so it moves as before.
  void set_half_rate(bool half) { half_rate_ = half; }

  // Whether the listener wants sound: from a play until a stop, also while
  // a failed start waits to be tried again.
  bool wanted() const;
  // Whether a stream is connected now (connecting, sounding, buffering or stalled).
  bool active() const;
  // Whether sound is coming out now: from the stream's report that it plays
  // until it waits for data, stalls, fails, ends or is stopped.
  bool sounding() const;
  // Told each change of wanted(), active() or sounding() (main thread).
  void on_changed(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  // What the current start is doing, as stream_status names it.
  enum class State { Idle, Connecting, Sounding, Buffering, Stalled };
  // The sleep fade's plan, on the backend's clock: from `from` at `since` to
  // `to` over `seconds`.
  struct FadePlan {
    double from = 1;
    double to = 1;
    double since = 0;
    double seconds = 0;
    double level_at(double t) const;
    double remaining_at(double t) const;
  };

  // A title the stream announced, heard from `at` (the backend's heard()).
  struct Title {
    double at = 0;
    std::string title;
    std::string artist;
    bool operator==(const Title& other) const { return title == other.title && artist == other.artist; }
  };
  void announced(const StreamSignal& signal);
  void tell_titles();
  void forget_titles();

  void set_sounding(bool sounding);
  void restart_timers();
  void load_playlist();
  void playlist_loaded(PlaylistDocument document);
  void play_entry();
  // An entry of a playlist failed before it sounded: the next one plays;
  // after the last, the start fails with this reason. False outside a
  // playlist, or once the entry has sounded.
  bool next_entry(const char* reason, int status, bool transient, const std::string& message);
  void tell_ended();
  void forget_start();
  void enter(State state, const char* event);
  void emit_event(nlohmann::json event);
  void fail(const char* reason, int status, bool transient, std::string message);
  void close_connection();
  void schedule_check();
  void check();
  void signalled(const StreamSignal& signal);
  void frame(std::span<const float> heard);
  void update_frames();

  Shell& shell_;
  StreamBackend& backend_;
  PlaylistLoader loader_;
  std::vector<std::string> entries_;  // of the playlist being played; empty outside one
  std::size_t entry_ = 0;             // the entry playing
  bool loading_ = false;              // the playlist is being fetched
  std::string src_;                   // the address of the stream started last; empty before the first and after a stop
  std::string start_;                 // the page's name of that start
  bool wanted_ = false;
  bool active_ = false;
  State state_ = State::Idle;
  bool has_sounded_ = false;         // the start has sounded at least once: its stall timers run
  bool ended_ = false;               // the server closed it: what is held plays out, no more timers
  bool ended_told_ = false;          // the page has heard of that end
  double started_at_ = 0;            // on the backend's clock
  double last_audio_at_ = 0;         // when new audio was last heard
  double last_heard_ = 0;            // the position heard then
  double last_data_at_ = 0;          // when data last came from the server
  std::uint64_t last_received_ = 0;  // the bytes received by then
  unsigned generation_ = 0;          // moves on with every start and end: older checks do nothing
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // checks scheduled outlive no player
  FadePlan fade_;
  bool framing_ = false;
  SpectrumTaker taker_;
  bool half_rate_ = false;
  bool sent_last_ = false;  // at half rate: whether the last frame heard was sent
  bool sounding_ = false;
  std::deque<Title> titles_;   // announced, not yet heard, in the order of the stream
  std::optional<Title> told_;  // the title heard now, as told to the page
  std::function<void()> changed_;
  SpectrumAnalyser analyser_;
  std::array<std::uint8_t, SpectrumAnalyser::kBins> bins_{};
  std::string spectrum_text_;  // reused: one message a frame allocates nothing
};

}  // namespace sunavella
