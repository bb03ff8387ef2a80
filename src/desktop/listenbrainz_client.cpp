/*
 * Sends what the listener has heard to a ListenBrainz server and keeps the user's token checked
 * and stored. Snapshots, host changes and a timer feed the scheduler, whose due listens go into a
 * one-place playing-now slot or a persisted queue. A worker thread does the slow work, one step
 * per round: reading or writing the keyring, checking the token, sending. mutex_ guards what both
 * sides share and is released during each slow call; token_generation_ then shows whether the
 * token was replaced in the meantime.
 */
#include "desktop/listenbrainz_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "page/curl_trust.h"
#include "page/fetch.h"

namespace sunavella {

namespace {

using Clock = std::chrono::steady_clock;

// For measuring elapsed time: unlike the wall clock it does not jump when the system time is set.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t epoch_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Filled by both callbacks during one transfer: the body by on_body, the rate limit by on_header.
struct Received {
  std::string body;
  RateLimit limit;
};

// Returning fewer bytes than were given makes libcurl end the transfer with an error, so an
// oversized answer is reported as a failure and not as a cut body.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Received*>(user);
  const size_t n = size * count;
  if (r->body.size() + n > 1024 * 1024) return 0;  // the server's answers are small
  r->body.append(data, n);
  return n;
}

// libcurl calls this for each header line, without a terminating zero, hence the explicit length.
// Returning n keeps the transfer going whether or not the line concerned the rate limit.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Received*>(user);
  const size_t n = size * count;
  read_rate_limit_header(std::string_view(data, n), r->limit);
  return n;
}

std::string text_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Waits after failures in a row double from the first to the last: 5, 10, 20, 40, 80 and 160
// seconds, then 300 each time.
constexpr auto kFirstBackoff = std::chrono::milliseconds(5'000);
constexpr auto kLastBackoff = std::chrono::milliseconds(5 * 60'000);

}  // namespace

// A status of 0 with an error text means that no complete HTTP answer came; validate() and
// send_one() rely on that to tell an unreachable server from one that refused.
ListenHttpAnswer listen_http(const ListenHttpRequest& request, std::chrono::milliseconds timeout) {
  ListenHttpAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    answer.error = "no HTTP client";
    return answer;
  }
  CURL* h = handle.get();
  Received received;
  curl_slist* headers = curl_slist_append(nullptr, "accept: application/json");
  if (!request.token.empty()) headers = curl_slist_append(headers, ("authorization: Token " + request.token).c_str());
  if (request.method == "POST") headers = curl_slist_append(headers, "content-type: application/json");
  // Owns the list until the function returns, since libcurl keeps only a pointer to it during the
  // transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy the body here; it reads from the request, which has to outlive the
    // transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  // No redirects: the token goes to the server the user named and nowhere else.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (!trust_only(h, public_web_roots())) {
    answer.error = "the HTTP client refused its TLS settings";
    return answer;
  }
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The buffer holds the more detailed text when libcurl wrote one; otherwise the code's general
    // description is used.
    answer.error = error[0] ? error : curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(received.body);
  answer.limit = received.limit;
  return answer;
}

// Nullopt means that the answer settles nothing about the token, such as a 500, or a 200 whose
// body is not the expected JSON; the caller then leaves the token unchecked instead of refusing
// it.
std::optional<TokenCheck> read_token_check(long status, std::string_view body) {
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (status == 200 && doc.is_object()) {
    const auto valid = doc.find("valid");
    if (valid == doc.end() || !valid->is_boolean()) return std::nullopt;
    TokenCheck check;
    check.valid = valid->get<bool>();
    check.user_name = text_member(doc, "user_name");
    check.message = text_member(doc, "message");
    // A token called valid without a user name is taken as an unreadable answer, as the status
    // line needs the name.
    if (check.valid && check.user_name.empty()) return std::nullopt;
    return check;
  }
  if (status == 400 || status == 401 || status == 403) {
    TokenCheck check;
    // The reason is looked for in "message", then in "error", and last in the status itself, so an
    // answer without JSON still gives one.
    if (doc.is_object()) check.message = text_member(doc, "message");
    if (check.message.empty()) check.message = doc.is_object() ? text_member(doc, "error") : std::string();
    if (check.message.empty()) check.message = http_status_text(status);
    return check;
  }
  return std::nullopt;
}

// --- The service ---------------------------------------------------------------------

ListenBrainzService::ListenBrainzService(Shell& shell, Options options)
    : shell_(shell), options_(std::move(options)), scheduler_(options_.station_name) {
  // Everything is read from the store before the worker starts, so no lock is needed yet. A
  // missing or unusable server address falls back to the default one.
  const auto enabled = options_.store_get(kListensEnabledKey);
  enabled_ = enabled && *enabled == "true";
  const auto server = options_.store_get(kListensServerKey);
  server_ = server ? normalize_listen_server(*server) : std::string();
  if (server_.empty()) server_ = std::string(kDefaultListenServer);
  if (const auto kept = options_.store_get(kListensQueueKey)) queue_ = ListenQueue::from_json(*kept);
  worker_ = std::thread([this] { run(); });
}

// Waits for a request or keyring call in progress. Queued listens are already in the store; an
// unsent playing-now is lost.
ListenBrainzService::~ListenBrainzService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void ListenBrainzService::start() {
  if (started_) return;
  started_ = true;
  // The keyring is asked only when an earlier run noted that a token was stored there.
  const auto kept = options_.store_get(kListensTokenKeptKey);
  if (kept && *kept == "true") {
    std::lock_guard lock(mutex_);
    need_lookup_ = true;
  }
  wake_.notify_all();
  shell_.run_after(options_.tick_ms, [this] { tick(); });
}

// Where the host plays, both must agree: the page that it is audible and wanted, the host that
// sound comes out.
bool ListenBrainzService::sounding_now() const {
  if (options_.host_sounding) return page_sounding_ && options_.host_sounding();
  return page_sounding_;
}

void ListenBrainzService::snapshot_relayed(const PlayerSnapshot& snapshot, std::string_view json) {
  if (snapshot.now_playing) {
    ListenTrack t{snapshot.now_playing->title, snapshot.now_playing->artist, snapshot.now_playing->album,
                  snapshot_duration(json)};
    on_air_ = std::move(t);
  } else {
    on_air_.reset();
  }
  // Muted, or at level 0, the listener hears nothing. Where the host plays,
  // its player says whether sound comes out; the page says whether it is
  // paused.
  const bool audible = !snapshot.muted && snapshot.volume > 0;
  page_sounding_ = audible && (options_.host_sounding ? snapshot.wants_sound() : snapshot.playing);
  follow(steady_ms());
}

void ListenBrainzService::host_changed() { follow(steady_ms()); }

// Listening time passes without any snapshot arriving, so the scheduler is also asked at regular
// intervals. Each tick arms the next.
void ListenBrainzService::tick() {
  follow(steady_ms());
  shell_.run_after(options_.tick_ms, [this] { tick(); });
}

// scheduler_, on_air_ and page_sounding_ are used without mutex_, so snapshots, host changes and
// ticks have to come on one thread; the worker does not touch them.
void ListenBrainzService::follow(std::int64_t now_ms) {
  take(scheduler_.update(on_air_, sounding_now(), now_ms, epoch_s()));
}

void ListenBrainzService::take(std::vector<DueListen> due) {
  if (due.empty()) return;
  {
    std::lock_guard lock(mutex_);
    // Listens that come due while sending is turned off are dropped and not kept for later.
    if (!enabled_) return;
    for (auto& d : due) {
      if (d.type == ListenType::PlayingNow) {
        // Only the newest counts: one the worker has not sent yet is overwritten.
        playing_now_ = std::move(d.listen);
      } else {
        // A title that counts as heard is no longer playing now.
        if (playing_now_ && playing_now_->track.same_title(d.listen.track)) playing_now_.reset();
        queue_.push(std::move(d.listen));
        persist_queue();
      }
    }
  }
  wake_.notify_all();
}

// Call with mutex_ held, after each change of the queue, so the stored copy matches the one in
// memory.
void ListenBrainzService::persist_queue() { options_.store_set(std::string(kListensQueueKey), queue_.to_json()); }

std::string ListenBrainzService::status_json() {
  std::lock_guard lock(mutex_);
  const char* state = "none";
  switch (token_state_) {
    case TokenState::None:
      state = "none";
      break;
    case TokenState::Checking:
      state = "checking";
      break;
    case TokenState::Valid:
      state = "valid";
      break;
    case TokenState::Invalid:
      state = "invalid";
      break;
    case TokenState::Unchecked:
      state = "unchecked";
      break;
  }
  std::string line;
  switch (token_state_) {
    case TokenState::None:
      line = "No user token yet";
      break;
    case TokenState::Checking:
      line = "Checking the token…";
      break;
    case TokenState::Valid:
      line = "Signed in as " + user_name_;
      // A failed send leaves its reason in message_ while the token stays valid, so the line can
      // read "Signed in as ann; listens wait: cannot reach" and the server's address.
      if (!message_.empty()) line += "; listens wait: " + message_;
      break;
    case TokenState::Invalid:
      line = "The token was refused";
      // The server's own full stop is cut, since the next piece brings one.
      if (!message_.empty())
        line += ": " + (message_.ends_with('.') ? message_.substr(0, message_.size() - 1) : message_);
      line += ". No listens are sent until a valid token is given.";
      break;
    case TokenState::Unchecked:
      line = message_.empty() ? "The token is taken; it has not been checked yet"
                              : "The token could not be checked: " + message_;
      break;
  }
  std::string keyring;
  if (!keyring_problem_.empty())
    keyring = "No keyring answered (" + keyring_problem_ + "): the token is kept for this run only.";
  nlohmann::json status{{"enabled", enabled_},
                        {"server", server_},
                        {"defaultServer", std::string(kDefaultListenServer)},
                        {"hasToken", token_.has_value()},
                        {"tokenState", state},
                        {"userName", user_name_},
                        {"line", line},
                        {"keyring", keyring},
                        {"queued", queue_.size()},
                        {"sent", sent_}};
  // Some texts come from outside. With this handler, bytes that are not valid UTF-8 are replaced;
  // the default one would throw.
  return status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// All members are read and checked before anything is changed, so a bad one leaves every setting
// as it was. An absent member keeps its value, a blank server means the default one, and an empty
// token removes the token.
Status ListenBrainzService::configure(std::string_view json) {
  const auto change = nlohmann::json::parse(json, nullptr, false);
  if (!change.is_object()) return "the settings are not a JSON object";
  std::optional<bool> enabled;
  std::optional<std::string> server, token;
  if (const auto it = change.find("enabled"); it != change.end()) {
    if (!it->is_boolean()) return "`enabled` must be true or false";
    enabled = it->get<bool>();
  }
  if (const auto it = change.find("server"); it != change.end()) {
    if (!it->is_string()) return "`server` must be a text";
    const auto text = it->get<std::string>();
    server = text.find_first_not_of(" \t") == std::string::npos ? std::string(kDefaultListenServer)
                                                                : normalize_listen_server(text);
    if (server->empty()) return "the server must be an http or https address";
  }
  if (const auto it = change.find("token"); it != change.end()) {
    if (!it->is_string()) return "`token` must be a text";
    std::string t = it->get<std::string>();
    // For a text of blanks only, the first erase removes everything and the second then has
    // nothing left to cut.
    t.erase(0, t.find_first_not_of(" \t\r\n"));
    t.erase(t.find_last_not_of(" \t\r\n") + 1);
    token = std::move(t);
  }
  {
    std::lock_guard lock(mutex_);
    if (enabled && *enabled != enabled_) {
      enabled_ = *enabled;
      options_.store_set(std::string(kListensEnabledKey), enabled_ ? "true" : "false");
    }
    if (server && *server != server_) {
      server_ = *server;
      options_.store_set(std::string(kListensServerKey), server_);
      // Another server may not know the token. The worker checks before it sends, so no listen
      // goes to the new server until that check has run.
      if (token_) need_validate_ = true;
    }
    if (token) {
      // Makes the worker discard the outcome of a lookup, check or refusal that began with the
      // earlier token.
      ++token_generation_;
      if (token->empty()) {
        token_.reset();
        token_state_ = TokenState::None;
        user_name_.clear();
        message_.clear();
      } else {
        token_ = *token;
        token_state_ = TokenState::Checking;
        user_name_.clear();
        message_.clear();
        need_validate_ = true;
      }
      // The keyring is written on the worker: it may take its time.
      need_lookup_ = false;
      // Also set for an empty token: the worker then clears the keyring entry.
      keyring_write_ = *token;
    }
    // A changed setting is tried at once instead of waiting out the pause. backoff_ stays, so
    // another failure goes on doubling from where it was.
    if (token || server || enabled) not_before_ = {};
  }
  wake_.notify_all();
  return kOk;
}

// Each round does the first thing that is due, then starts over, because the settings may have
// changed while the lock was open. The order matters: the token is looked up or stored first, then
// checked, and only then used for sending.
void ListenBrainzService::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (need_lookup_) {
      need_lookup_ = false;
      const auto generation = token_generation_;
      lock.unlock();
      SecretStore::Lookup found;
      if (options_.secrets)
        found = options_.secrets->lookup(kListensTokenName);
      else
        found.error = "no keyring here";
      lock.lock();
      if (generation != token_generation_) continue;  // a token was given meanwhile
      if (found.error) keyring_problem_ = *found.error;
      if (found.secret && !found.secret->empty()) {
        token_ = *found.secret;
        token_state_ = TokenState::Checking;
        need_validate_ = true;
      }
      continue;
    }
    if (keyring_write_) {
      const std::string kept = std::move(*keyring_write_);
      keyring_write_.reset();
      // A token given during the write raises the generation and leaves a new keyring_write_, so
      // this outcome is ignored and the next round writes the newer one.
      const auto generation = token_generation_;
      lock.unlock();
      Status problem;
      if (!options_.secrets)
        problem = "no keyring here";
      else if (kept.empty())
        problem = options_.secrets->clear(kListensTokenName);
      else
        problem = options_.secrets->store(kListensTokenName, options_.station_name + " ListenBrainz token", kept);
      lock.lock();
      if (generation == token_generation_) {
        // Only a token that could not be kept is reported as a keyring problem. The note for the
        // next start becomes "true" only after a successful store.
        keyring_problem_ = problem && !kept.empty() ? *problem : std::string();
        options_.store_set(std::string(kListensTokenKeptKey), !problem && !kept.empty() ? "true" : "false");
      }
      continue;
    }
    if (need_validate_) {
      validate(lock);
      continue;
    }
    // An unchecked token may send: when the server could not be reached for the check, a later
    // successful send brings the check back.
    const bool can_send =
        enabled_ && token_ && token_state_ != TokenState::Invalid && token_state_ != TokenState::Checking;
    if (can_send && (playing_now_ || !queue_.empty())) {
      if (Clock::now() < not_before_) {
        // Also ends early when something new is signalled; the round then starts over and looks at
        // the time again.
        wake_.wait_until(lock, not_before_);
        continue;
      }
      send_one(lock);
      continue;
    }
    wake_.wait(lock);
  }
}

// Called and left with the lock held; it is open only during the request, which works on its own
// copies of the address and token.
void ListenBrainzService::validate(std::unique_lock<std::mutex>& lock) {
  need_validate_ = false;
  if (!token_) return;
  // Counts token changes only; a server changed during the request shows by need_validate_ being
  // set again.
  const auto generation = token_generation_;
  const ListenHttpRequest request{"GET", server_ + "/1/validate-token", *token_, {}};
  token_state_ = TokenState::Checking;
  lock.unlock();
  const auto answer = options_.http(request);
  lock.lock();
  if (generation != token_generation_ || need_validate_) return;  // changed meanwhile: checked again
  if (answer.status == 0) {
    token_state_ = TokenState::Unchecked;
    message_ = "cannot reach " + server_ + " (" + answer.error + ")";
    return;
  }
  const auto check = read_token_check(answer.status, answer.body);
  if (!check) {
    token_state_ = TokenState::Unchecked;
    message_ = server_ + " answered " + http_status_text(answer.status);
    return;
  }
  if (check->valid) {
    token_state_ = TokenState::Valid;
    user_name_ = check->user_name;
    message_.clear();
  } else {
    token_state_ = TokenState::Invalid;
    user_name_.clear();
    message_ = check->message;
  }
}

// Needs the lock held, a token, and either a playing-now or a queued listen, all of which run()
// has just checked. Playing-now goes first, as it is soon out of date.
void ListenBrainzService::send_one(std::unique_lock<std::mutex>& lock) {
  const bool now_playing = playing_now_.has_value();
  // A copy: the queue may change while the lock is open. A queued listen stays in the queue until
  // the server has answered for it, so a failure or a restart does not lose it.
  const Listen listen = now_playing ? *playing_now_ : *queue_.front();
  if (now_playing) playing_now_.reset();  // sent once: a later one replaces it anyway
  const auto generation = token_generation_;
  const ListenHttpRequest request{
      "POST", server_ + "/1/submit-listens", *token_,
      submit_listens_body(now_playing ? ListenType::PlayingNow : ListenType::Single, listen, options_.client)};
  lock.unlock();
  const auto answer = options_.http(request);
  lock.lock();
  const auto now = Clock::now();
  // The pause grows with each failure in a row and returns to nothing after a successful send.
  const auto retry_later = [&] {
    backoff_ = backoff_.count() == 0 ? kFirstBackoff : std::min(backoff_ * 2, kLastBackoff);
    not_before_ = now + backoff_;
  };
  const auto drop_sent = [&] {
    // Listens may have been added during the request, so the front is removed only if it is still
    // the one that was sent.
    if (!now_playing && !queue_.empty() && *queue_.front() == listen) {
      queue_.pop();
      persist_queue();
    }
  };
  if (answer.status == 0) {
    message_ = "cannot reach " + server_ + " (" + answer.error + ")";
    return retry_later();
  }
  // Any HTTP answer can ask for a pause through its rate limit headers. For a server error,
  // retry_later() below replaces it with the back-off.
  not_before_ = now + std::chrono::milliseconds(rate_limit_wait_ms(answer.status, answer.limit));
  if (answer.status == 429) return;  // the same listen again once the window resets
  if (answer.status == 401) {
    // A refusal of a token replaced meanwhile says nothing about the new one. The listen stays
    // queued in either case and goes out once a token is accepted.
    if (generation == token_generation_) {
      token_state_ = TokenState::Invalid;
      const auto check = read_token_check(answer.status, answer.body);
      message_ = check ? check->message : http_status_text(answer.status);
      user_name_.clear();
    }
    return;
  }
  if (answer.status >= 200 && answer.status < 300) {
    backoff_ = {};
    message_.clear();
    if (token_state_ == TokenState::Unchecked) need_validate_ = true;  // the server is back: who is it?
    if (!now_playing) ++sent_;
    return drop_sent();
  }
  if (answer.status == 400) return drop_sent();  // the server never takes this one
  retry_later();                                 // a server error: later
}

}  // namespace sunavella
