// The JSON fetch relay: one GET request made by the host for the UI, so the
// web view's cross-origin rules do not apply. Every call builds a fresh
// libcurl handle; nothing (connections, cookies, redirects) is shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace sunavella {

// The public web's root certificates (PEM), embedded at build time. The
// relay trusts these and never the operating system's store.
std::string_view public_web_roots();

struct FetchOptions {
  // PEM text of the roots a TLS server's certificate must chain to.
  std::string_view trusted_roots = public_web_roots();
  std::chrono::milliseconds connect_timeout{15'000};
  // Bound of the whole call: connecting, redirects, head and body.
  std::chrono::milliseconds total_timeout{60'000};
  // The largest body read; a longer one is stopped there and refused. The
  // station's documents are a few KB.
  std::size_t max_body = 8 * 1024 * 1024;
  // Redirects followed before the call fails.
  long max_redirects = 10;
};

// A document fetched whole, as it came: for texts the host reads itself (a
// playlist of streams).
struct FetchedDocument {
  enum class Problem {
    None,
    Address,    // not an http or https address, or not one at all
    Http,       // a status outside 200-299: `status`
    Redirects,  // more than the redirects allowed, or a loop
    TooLarge,   // more than the body allowed
    Timeout,    // the whole call took longer than allowed
    Network,    // unreachable, refused, reset, a name that does not resolve, TLS
  };
  Problem problem = Problem::None;
  long status = 0;
  std::string content_type;  // of the last answer, as sent
  std::string url;           // where the body came from, after redirects
  std::string body;
  std::string error;  // one line, for the log; empty when fetched

  bool ok() const { return problem == Problem::None; }
};

// Either the parsed document or a one-line error text.
struct FetchResult {
  std::optional<nlohmann::json> value;
  std::string error;

  bool ok() const { return value.has_value(); }
};

// GETs `url` (http or https), insists on a 2xx status and parses the whole
// body as exactly one JSON value. Safe to call from many threads at once.
FetchResult fetch_json(const std::string& url, const FetchOptions& options = {});

// The same fetches, any number at once, on one thread of the client's own
// (libcurl's multi interface): a fetch never waits for another, however long
// a server takes, nor for anything else the host does.
class FetchClient {
 public:
  using Done = std::function<void(FetchResult)>;

  explicit FetchClient(FetchOptions options = {});
  // Stops the thread; fetches still under way are answered with an error.
  ~FetchClient();
  FetchClient(const FetchClient&) = delete;
  FetchClient& operator=(const FetchClient&) = delete;

  // Starts a fetch and returns at once. `done` is called once, on the
  // client's thread (or at once, on the caller's, for an address refused
  // before any request).
  void fetch(const std::string& url, Done done);
  // The same for a document read as it is: `done` is called once, as for
  // fetch().
  using DocumentDone = std::function<void(FetchedDocument)>;
  void fetch_document(const std::string& url, DocumentDone done);

 private:
  struct Pending;
  void run();

  const FetchOptions options_;
  void* multi_ = nullptr;  // CURLM
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Pending>> incoming_;
  std::thread thread_;
};

// The answer to a response that arrived whole: a status outside 200-299
// gives its status text and the body is ignored; otherwise the body must be
// exactly one JSON value. Error texts end with "(<url>)" and never quote the body.
FetchResult fetch_answer(long status, const std::string& body, const std::string& url);

// "HTTP 404 Not Found"; "HTTP 599 <unknown status code>" for codes without a
// standard reason phrase.
std::string http_status_text(long code);

}  // namespace sunavella
