// Listens kept on ListenBrainz, the pure part: when a `playing_now` and a
// `single` listen are due (ListenScheduler), the unsent listens kept across a
// lost network and restarts (ListenQueue), the JSON bodies the server takes
// and how long its rate limits make the next request wait. No clock, no
// network, no threads: the caller passes the time in and sends what is due.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sunavella {

// A title as the station announces it.
struct ListenTrack {
  std::string title;
  std::string artist;
  std::string album;                 // may be empty
  std::optional<double> duration_s;  // from the now-playing document, when it gives one

  bool same_title(const ListenTrack& other) const { return title == other.title && artist == other.artist; }
  bool operator==(const ListenTrack&) const = default;
};

// A title that was heard: when its hearing began (seconds since the epoch).
struct Listen {
  ListenTrack track;
  std::int64_t listened_at = 0;
  bool operator==(const Listen&) const = default;
};

enum class ListenType { PlayingNow, Single };

struct DueListen {
  ListenType type = ListenType::PlayingNow;
  Listen listen;  // listened_at is unused for PlayingNow
};

// Heard this long, a title without a duration (or a long one) counts.
inline constexpr std::int64_t kListenMaxWaitMs = 4 * 60 * 1000;
// A title without a duration that ended counts once heard this long.
inline constexpr std::int64_t kListenMinHeardMs = 30 * 1000;

// The station's own jingles and IDs: no artist, or the station's name as
// artist or title (what the page shows while the server names no song).
bool is_station_jingle(const ListenTrack& track, std::string_view station_name);

// Follows what is on air and whether it sounds, and says which listens are
// due. Time: `now_ms` on a steady clock, `epoch_s` the wall clock.
class ListenScheduler {
 public:
  explicit ListenScheduler(std::string station_name) : station_(std::move(station_name)) {}

  // What is on air now (nullopt: nothing announced) and whether the listener
  // hears it. A new title ends the last one; a title that starts sounding
  // (first time or after a pause) is announced as playing now.
  std::vector<DueListen> update(const std::optional<ListenTrack>& on_air, bool sounding, std::int64_t now_ms,
                                std::int64_t epoch_s);
  // Time passed: the title on air may have been heard long enough.
  std::vector<DueListen> tick(std::int64_t now_ms);
  // When tick() may next have something to say (steady ms); nullopt: never
  // until the next update().
  std::optional<std::int64_t> next_due_ms() const;

  // How long the title on air has been heard (ms).
  std::int64_t heard_ms(std::int64_t now_ms) const;

 private:
  std::int64_t threshold_ms() const;
  void settle(std::int64_t now_ms);  // adds the time heard since the last call
  void check(std::int64_t now_ms, std::vector<DueListen>& due);

  std::string station_;
  std::optional<ListenTrack> track_;
  bool counts_ = false;  // not a jingle
  bool sounding_ = false;
  bool sent_single_ = false;
  std::int64_t heard_ms_ = 0;
  std::int64_t since_ms_ = 0;                // when heard_ms_ was last brought up to date
  std::optional<std::int64_t> listened_at_;  // when hearing began
};

// Unsent `single` listens, oldest first, at most `capacity`: a full queue
// drops its oldest listen to take a new one.
class ListenQueue {
 public:
  static constexpr std::size_t kCapacity = 500;

  explicit ListenQueue(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  void push(Listen listen);
  const Listen* front() const { return items_.empty() ? nullptr : &items_.front(); }
  void pop() {
    if (!items_.empty()) items_.pop_front();
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::deque<Listen>& items() const { return items_; }

  // The queue as kept in the store: a JSON list of listens.
  std::string to_json() const;
  // A kept queue; what cannot be read is skipped (a damaged text: empty),
  // and only the newest `capacity` are kept.
  static ListenQueue from_json(std::string_view text, std::size_t capacity = kCapacity);

 private:
  std::size_t capacity_;
  std::deque<Listen> items_;
};

// Who submits, as `additional_info` names it.
struct ListenClient {
  std::string media_player;       // the player's name
  std::string submission_client;  // the program that sends
  std::string submission_client_version;
  std::string origin_url;  // the station's website
};

// The body of POST /1/submit-listens for one listen.
std::string submit_listens_body(ListenType type, const Listen& listen, const ListenClient& client);

// The server's rate limit as its answer states it.
struct RateLimit {
  std::optional<long> remaining;   // X-RateLimit-Remaining
  std::optional<long> reset_in_s;  // X-RateLimit-Reset-In
};

// Reads one header line ("Name: value") into the limit; other lines are left.
void read_rate_limit_header(std::string_view line, RateLimit& limit);

// How long to wait (ms) before the next request after an answer with this
// status and limit: until the window resets after a 429 (a few seconds when
// the server said not how long) or when no request is left in the window;
// otherwise not at all.
std::int64_t rate_limit_wait_ms(long status, const RateLimit& limit);

// The now-playing document's duration (seconds) as a player state snapshot
// carries it (`nowPlaying.duration`); nullopt when it gives none.
std::optional<double> snapshot_duration(std::string_view snapshot_json);

// The server's address as the user typed it: trimmed, without a trailing
// slash; empty for one that is not http(s).
std::string normalize_listen_server(std::string_view text);

}  // namespace sunavella
