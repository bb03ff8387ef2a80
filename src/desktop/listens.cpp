/*
 * Decides when a title on air has been heard long enough to report, keeps unsent listens as JSON,
 * and builds and reads what passes between client and server. The scheduler is driven by calls:
 * update() takes each change of title or sound and tick() the passing of time, and both return the
 * listens now due without sending them. Heard time is a settled total plus the span still open
 * since the last update, so the steady times passed in must share one clock. The queue and the
 * parsing helpers keep no link to the scheduler, and damaged input gives empty or skipped results.
 */
#include "desktop/listens.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace sunavella {

namespace {

// The result is a view into the caller's text, so it lasts only as long as that text. The casts
// matter because std::isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Compares byte by byte, so a letter that takes several bytes in UTF-8 is not folded as one
// letter.
bool same_folded(std::string_view a, std::string_view b) {
  a = trim(a);
  b = trim(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Zero, negative, infinite and NaN lengths count as no duration, which keeps them out of the
// threshold and the JSON.
bool has_duration(const ListenTrack& t) { return t.duration_s && std::isfinite(*t.duration_s) && *t.duration_s > 0; }

}  // namespace

bool is_station_jingle(const ListenTrack& track, std::string_view station_name) {
  // Blank artists and titles are caught first, so an empty station name matches nothing further.
  return trim(track.artist).empty() || trim(track.title).empty() || same_folded(track.artist, station_name) ||
         same_folded(track.title, station_name);
}

// --- ListenScheduler -------------------------------------------------------------

std::int64_t ListenScheduler::threshold_ms() const {
  if (!track_ || !has_duration(*track_)) return kListenMaxWaitMs;
  // Half the title, capped: 180 s gives 90,000 ms, while 600 s gives 240,000 ms instead of
  // 300,000.
  const auto half = static_cast<std::int64_t>(*track_->duration_s * 1000.0 / 2.0);
  return std::min(half, kListenMaxWaitMs);
}

// Must run before sounding_ changes, since the elapsed span belongs to the old state. Silence adds
// nothing but still moves since_ms_ forward, so a pause is not counted later.
void ListenScheduler::settle(std::int64_t now_ms) {
  if (sounding_ && now_ms > since_ms_) heard_ms_ += now_ms - since_ms_;
  since_ms_ = now_ms;
}

std::int64_t ListenScheduler::heard_ms(std::int64_t now_ms) const {
  return heard_ms_ + (sounding_ && now_ms > since_ms_ ? now_ms - since_ms_ : 0);
}

void ListenScheduler::check(std::int64_t now_ms, std::vector<DueListen>& due) {
  if (!track_ || !counts_ || sent_single_ || !listened_at_) return;
  if (heard_ms(now_ms) < threshold_ms()) return;
  // Stays set until the title changes, so one hearing gives at most one single listen.
  sent_single_ = true;
  due.push_back({ListenType::Single, Listen{*track_, *listened_at_}});
}

std::vector<DueListen> ListenScheduler::update(const std::optional<ListenTrack>& on_air, bool sounding,
                                               std::int64_t now_ms, std::int64_t epoch_s) {
  std::vector<DueListen> due;
  // Close the old title's account before looking at the new one: it may have passed its threshold
  // since the last tick, and its data is replaced below.
  settle(now_ms);
  check(now_ms, due);

  // The has_value comparison comes first, so *track_ is read only when both sides hold a title.
  const bool changed = on_air.has_value() != track_.has_value() || (on_air && !on_air->same_title(*track_));
  if (changed) {
    // A title without a duration counts at its end once heard long enough.
    if (track_ && counts_ && !sent_single_ && listened_at_ && !has_duration(*track_) &&
        heard_ms_ >= kListenMinHeardMs) {
      sent_single_ = true;
      due.push_back({ListenType::Single, Listen{*track_, *listened_at_}});
    }
    track_ = on_air;
    counts_ = on_air && !is_station_jingle(*on_air, station_);
    sent_single_ = false;
    heard_ms_ = 0;
    listened_at_.reset();
  } else if (on_air) {
    // The same title, perhaps with its album or duration told later.
    track_ = on_air;
  }

  // Resuming after a pause announces the title again but keeps the first listened_at_. This needs
  // the previous value of sounding_, which is why it is stored afterwards.
  if (track_ && counts_ && sounding && (!sounding_ || changed)) {
    if (!listened_at_) listened_at_ = epoch_s;
    due.push_back({ListenType::PlayingNow, Listen{*track_, epoch_s}});
  }
  sounding_ = sounding;
  since_ms_ = now_ms;
  // A duration told late can lower the threshold: after 100 s heard without one, learning 180 s
  // makes it 90 s and the listen is due at once.
  check(now_ms, due);
  return due;
}

std::vector<DueListen> ListenScheduler::tick(std::int64_t now_ms) {
  std::vector<DueListen> due;
  // No settling is needed, as heard_ms() adds the open span itself.
  check(now_ms, due);
  return due;
}

std::optional<std::int64_t> ListenScheduler::next_due_ms() const {
  if (!track_ || !counts_ || sent_single_ || !sounding_ || !listened_at_) return std::nullopt;
  // With 60,000 ms settled of a 90,000 ms threshold, the due time is since_ms_ + 30,000; one
  // already passed gives since_ms_.
  return since_ms_ + std::max<std::int64_t>(0, threshold_ms() - heard_ms_);
}

// --- ListenQueue -------------------------------------------------------------------

void ListenQueue::push(Listen listen) {
  // Without this, a capacity of 0 would make the loop pop from an empty deque.
  if (capacity_ == 0) return;
  while (items_.size() >= capacity_) items_.pop_front();
  items_.push_back(std::move(listen));
}

std::string ListenQueue::to_json() const {
  auto list = nlohmann::json::array();
  for (const auto& l : items_) {
    nlohmann::json item{
        {"title", l.track.title}, {"artist", l.track.artist}, {"album", l.track.album}, {"listened_at", l.listened_at}};
    if (has_duration(l.track)) item["duration"] = *l.track.duration_s;
    list.push_back(std::move(item));
  }
  // Invalid UTF-8 in a title is replaced; the default handler would throw.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ListenQueue ListenQueue::from_json(std::string_view text, std::size_t capacity) {
  ListenQueue queue(capacity);
  // Parsing without exceptions yields a discarded value on bad text, which fails the array test.
  const auto list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return queue;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    const auto title = item.find("title");
    const auto artist = item.find("artist");
    const auto at = item.find("listened_at");
    if (title == item.end() || !title->is_string() || artist == item.end() || !artist->is_string() ||
        at == item.end() || !at->is_number_integer())
      continue;
    Listen l;
    l.track.title = title->get<std::string>();
    l.track.artist = artist->get<std::string>();
    if (const auto album = item.find("album"); album != item.end() && album->is_string())
      l.track.album = album->get<std::string>();
    if (const auto d = item.find("duration"); d != item.end() && d->is_number()) l.track.duration_s = d->get<double>();
    l.listened_at = at->get<std::int64_t>();
    if (l.track.title.empty() || l.track.artist.empty()) continue;
    queue.push(std::move(l));
  }
  return queue;
}

// --- Bodies and limits ---------------------------------------------------------------

std::string submit_listens_body(ListenType type, const Listen& listen, const ListenClient& client) {
  nlohmann::json info{{"media_player", client.media_player},
                      {"submission_client", client.submission_client},
                      {"submission_client_version", client.submission_client_version},
                      {"origin_url", client.origin_url}};
  // Rounded to whole milliseconds: 215.4 s becomes 215400.
  if (has_duration(listen.track))
    info["duration_ms"] = static_cast<std::int64_t>(std::llround(*listen.track.duration_s * 1000.0));
  nlohmann::json metadata{{"artist_name", listen.track.artist}, {"track_name", listen.track.title}};
  if (!listen.track.album.empty()) metadata["release_name"] = listen.track.album;
  metadata["additional_info"] = std::move(info);
  nlohmann::json item{{"track_metadata", std::move(metadata)}};
  if (type == ListenType::Single) item["listened_at"] = listen.listened_at;
  nlohmann::json body{{"listen_type", type == ListenType::Single ? "single" : "playing_now"},
                      {"payload", nlohmann::json::array({std::move(item)})}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void read_rate_limit_header(std::string_view line, RateLimit& limit) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const auto name = trim(line.substr(0, colon));
  const auto value = trim(line.substr(colon + 1));
  long number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole value must be a non-negative number: "12abc" or "-1" leaves the limit as it was.
  // Trimming has already removed the line's CRLF.
  if (ec != std::errc() || end != value.data() + value.size() || number < 0) return;
  if (same_folded(name, "X-RateLimit-Remaining"))
    limit.remaining = number;
  else if (same_folded(name, "X-RateLimit-Reset-In"))
    limit.reset_in_s = number;
}

std::int64_t rate_limit_wait_ms(long status, const RateLimit& limit) {
  // A window longer than an hour is the server's mistake: wait an hour.
  const auto reset_ms = [&](std::int64_t fallback) {
    // Capped before multiplying, so a huge value cannot overflow.
    return limit.reset_in_s ? std::min<std::int64_t>(*limit.reset_in_s, 3600) * 1000 : fallback;
  };
  // A 429 always waits at least a second: a reset of 0 gives 1,000 ms, 7 gives 7,000, none gives
  // 10,000.
  if (status == 429) return std::max<std::int64_t>(reset_ms(10'000), 1'000);
  if (limit.remaining && *limit.remaining <= 0) return reset_ms(0);
  return 0;
}

std::optional<double> snapshot_duration(std::string_view snapshot_json) {
  const auto state = nlohmann::json::parse(snapshot_json, nullptr, false);
  if (!state.is_object()) return std::nullopt;
  const auto np = state.find("nowPlaying");
  if (np == state.end() || !np->is_object()) return std::nullopt;
  const auto d = np->find("duration");
  if (d == np->end() || !d->is_number()) return std::nullopt;
  const double seconds = d->get<double>();
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  return seconds;
}

std::string normalize_listen_server(std::string_view text) {
  auto s = trim(text);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const auto starts = [&](std::string_view p) { return s.size() > p.size() && same_folded(s.substr(0, p.size()), p); };
  if (!starts("http://") && !starts("https://")) return {};
  if (s.find_first_of(" \t\r\n") != std::string_view::npos) return {};
  return std::string(s);
}

}  // namespace sunavella
