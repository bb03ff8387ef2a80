// Listens kept on ListenBrainz, opt-in: the requests to a ListenBrainz
// server (libcurl), and the service that follows the player, sends what the
// scheduler says is due, keeps the unsent listens in the host's store and
// the user's token in the desktop's keyring (for this run only where no
// keyring answers), and tells the Settings card where things stand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/listens.h"
#include "player/player_snapshot.h"
#include "shell/secret_store.h"
#include "shell/shell.h"

namespace sunavella {

inline constexpr std::string_view kDefaultListenServer = "https://api.listenbrainz.org";
// Store keys.
inline constexpr std::string_view kListensEnabledKey = "listenbrainz_enabled";
inline constexpr std::string_view kListensServerKey = "listenbrainz_server";
inline constexpr std::string_view kListensQueueKey = "listenbrainz_queue";
// "true" while a token is kept in the keyring: a player that never took one
// never wakes the keyring.
inline constexpr std::string_view kListensTokenKeptKey = "listenbrainz_token_kept";
// The keyring entry's name.
inline constexpr std::string_view kListensTokenName = "listenbrainz-token";

struct ListenHttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::string token;  // sent as "Authorization: Token <token>"
  std::string body;   // JSON, for POST
};

struct ListenHttpAnswer {
  long status = 0;  // 0: no answer (see error)
  std::string body;
  RateLimit limit;
  std::string error;  // why there was no answer
};

using ListenHttp = std::function<ListenHttpAnswer(const ListenHttpRequest&)>;

// One request with libcurl, blocking, bounded by `timeout`; https servers
// must chain to the public web's roots.
ListenHttpAnswer listen_http(const ListenHttpRequest& request,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(20'000));

// What GET /1/validate-token answered.
struct TokenCheck {
  bool valid = false;
  std::string user_name;
  std::string message;  // the server's reason when not valid
};
// nullopt: the answer says nothing about the token (a server error, not JSON).
std::optional<TokenCheck> read_token_check(long status, std::string_view body);

class ListenBrainzService {
 public:
  struct Options {
    std::string station_name;
    ListenClient client;
    std::function<std::optional<std::string>(std::string_view key)> store_get;
    std::function<void(std::string key, std::string value)> store_set;
    SecretStore* secrets = nullptr;  // null: kept for this run only
    ListenHttp http = [](const ListenHttpRequest& r) { return listen_http(r); };
    // Whether the host's own player sounds now; empty where the web view plays.
    std::function<bool()> host_sounding = {};
    unsigned tick_ms = 1000;
  };

  ListenBrainzService(Shell& shell, Options options);
  ~ListenBrainzService();
  ListenBrainzService(const ListenBrainzService&) = delete;
  ListenBrainzService& operator=(const ListenBrainzService&) = delete;

  // Once the event loop runs (main thread): reads the token, checks it and
  // starts following the player.
  void start();

  // The main window relayed a snapshot (main thread): `json` as it came.
  void snapshot_relayed(const PlayerSnapshot& snapshot, std::string_view json);
  // The host's player changed (main thread).
  void host_changed();

  // What the Settings card shows, as JSON text; never the token.
  std::string status_json();
  // Applies the card's changes: a JSON object with any of `enabled`
  // (boolean), `server` (text; empty: the default) and `token` (text; empty:
  // forget it). Refuses a server that is not an http(s) address.
  Status configure(std::string_view json);

 private:
  enum class TokenState { None, Checking, Valid, Invalid, Unchecked };

  void tick();
  void follow(std::int64_t now_ms);
  void take(std::vector<DueListen> due);
  void run();
  void send_one(std::unique_lock<std::mutex>& lock);
  void validate(std::unique_lock<std::mutex>& lock);
  void persist_queue();  // with mutex_ held
  bool sounding_now() const;

  Shell& shell_;
  Options options_;
  ListenScheduler scheduler_;

  // Main thread: what the page said last.
  std::optional<ListenTrack> on_air_;
  bool page_sounding_ = false;
  bool started_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool need_lookup_ = false;
  bool need_validate_ = false;
  std::optional<std::string> keyring_write_;  // a token to keep (empty: to forget)
  bool enabled_ = false;
  std::string server_;
  std::optional<std::string> token_;
  std::uint64_t token_generation_ = 0;
  TokenState token_state_ = TokenState::None;
  std::string user_name_;
  std::string message_;          // why the token was refused, or the server cannot be reached
  std::string keyring_problem_;  // why the token is kept for this run only
  ListenQueue queue_;
  std::optional<Listen> playing_now_;
  std::chrono::steady_clock::time_point not_before_{};
  std::chrono::milliseconds backoff_{0};
  std::int64_t sent_ = 0;
  std::thread worker_;
};

}  // namespace sunavella
