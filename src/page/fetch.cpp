/*
 * Fetches http and https addresses with libcurl and turns each outcome into parsed JSON, a raw
 * document or an error text. prepare checks the address and builds a Transfer, or answers with a
 * refusal. fetch_json runs the transfer on the calling thread; FetchClient queues it for its own
 * thread, which drives many through one multi handle. on_body collects the body and raises a flag
 * when it stops a transfer, and finish and finish_document read those flags before libcurl's
 * result code. mutex_ guards incoming_ and stopping_, and curl_multi_wakeup makes the client's
 * thread look at them.
 */
#include "page/fetch.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "page/curl_trust.h"

namespace sunavella {
namespace {

// The pointer's type picks the overload, so each libcurl object is released by its matching
// cleanup function.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* address) const { curl_url_cleanup(address); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// Set up once per process; curl_global_init itself is not to be raced.
bool global_init() {
  // A local static is initialised once even when several threads arrive together. A failure is
  // kept too: prepare then answers "client setup failed" for the rest of the process.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Status 0, libcurl's value while no response has come, counts as no success.
bool is_success(long code) { return code >= 200 && code <= 299; }

// One request with everything libcurl points into, kept at one address for
// the transfer's life.
struct Transfer {
  std::string url;
  std::size_t max_body = 0;
  // Declared before the handle because members are destroyed in reverse order: the easy handle,
  // which uses this address and the header list, is cleaned up before either of them.
  CurlPtr<CURLU> address;
  CurlPtr<curl_slist> headers;
  CurlPtr<CURL> handle;
  std::string body;
  bool refused_status = false;  // a non-2xx body was about to be read
  bool too_large = false;       // the body went past max_body
};

// libcurl calls this with each piece of the body. Taking fewer bytes than offered makes it end the
// transfer with a write error, so the flag set beforehand is what tells finish and finish_document
// the real reason.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  long code = 0;
  curl_easy_getinfo(transfer.handle.get(), CURLINFO_RESPONSE_CODE, &code);
  if (!is_success(code)) {
    // The body of a failed status is not read; stop the transfer here.
    transfer.refused_status = true;
    return 0;
  }
  // The body never exceeds max_body, so the subtraction cannot wrap. With max_body 10 and 8 bytes
  // held, a piece of 2 is taken, while a piece of 3 sets too_large and leaves the body at 8.
  if (size * count > transfer.max_body - transfer.body.size()) {
    transfer.too_large = true;  // stops the transfer: nothing more is read
    return 0;
  }
  transfer.body.append(data, size * count);
  return size * count;
}

// Builds "kind: detail (url)", or "kind (url)" when there is no detail. refused_document tests how
// this text starts, so the kind has to stay first.
std::string failure(std::string_view kind, std::string_view detail, const std::string& url) {
  std::string text{kind};
  if (!detail.empty()) text.append(": ").append(detail);
  return text.append(" (").append(url).append(")");
}

// nlohmann's message without its "[json.exception...] " tag and without the
// excerpts of what was read, which would echo body bytes into the error text.
std::string describe_json_error(const nlohmann::json::exception& error) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  // "...; last read: '<excerpt>'[; expected <token>]". The excerpt is body text
  // and may itself hold "'; expected", so the end of the excerpt cannot be
  // searched for: everything from its start goes, and a trailing "expected"
  // clause is put back only when it is one of the parser's fixed token names.
  if (auto start = text.find("; last read: '"); start != std::string::npos) {
    static constexpr std::string_view kTokenNames[] = {"<uninitialized>",
                                                       "true literal",
                                                       "false literal",
                                                       "null literal",
                                                       "string literal",
                                                       "number literal",
                                                       "'['",
                                                       "'{'",
                                                       "']'",
                                                       "'}'",
                                                       "':'",
                                                       "','",
                                                       "<parse error>",
                                                       "end of input",
                                                       "'[', '{', or a literal",
                                                       "unknown token"};
    // A message ending in "; last read: 'x y'; expected ']'" comes out ending in "; expected ']'";
    // without a known clause this stays empty and the message simply ends before "; last read".
    std::string expected;
    for (std::string_view token : kTokenNames) {
      const std::string clause = "; expected " + std::string(token);
      // The closing quote of the excerpt must stand right before the clause. What is put back is
      // built from the fixed name, not copied from the message.
      if (text.ends_with("'" + clause)) expected = clause;
    }
    text.erase(start).append(expected);
  }
  // "number overflow parsing '<number>'": the number can be any length.
  if (auto start = text.find("number overflow parsing '"); start != std::string::npos) text.erase(start + 23);
  // For example, "[json.exception.out_of_range.406] number overflow parsing '1e999'" has become
  // "number overflow parsing": the tag went first, then everything from the space before the
  // quote, 23 characters into the phrase.
  return text;
}

// Reads the whole body as one JSON value. An empty body is a parse error, so a 204 passes the
// status check in fetch_answer and still ends as "body is not JSON".
FetchResult decode(const std::string& body, const std::string& url) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // nlohmann skips a leading byte order mark; JSON text allows only
  // whitespace around the value.
  if (std::string_view(body).starts_with(kByteOrderMark))
    return {std::nullopt, failure("body is not JSON", "starts with a byte order mark", url)};
  try {
    return {nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/true,
                                  /*ignore_comments=*/false),
            {}};
  } catch (const nlohmann::json::exception& error) {
    // The base exception type is caught because syntax errors and numbers out of range are thrown
    // as different types.
    return {std::nullopt, failure("body is not JSON", describe_json_error(error), url)};
  }
}

// Words a libcurl failure. The status is that of the last response, or 0 if none came: a
// connection that drops after a 200 gives "body read failed", one that was never made gives
// "request failed". A time-out keeps its own wording at either stage.
std::string transfer_failure(CURLcode code, long status, const std::string& url) {
  const char* reason = curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return failure("timed out", reason, url);
    case CURLE_TOO_MANY_REDIRECTS:
      return failure("too many redirects", reason, url);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      // The last answer was a redirect whose target libcurl would not take.
      if (status >= 300 && status <= 399) return failure("redirect refused", reason, url);
      return failure("request failed", reason, url);
    default:
      return failure(is_success(status) ? "body read failed" : "request failed", reason, url);
  }
}

}  // namespace

// The phrase comes from this table, not from the server's status line, so 404 gives "HTTP 404 Not
// Found" whatever the server wrote beside the number.
std::string http_status_text(long code) {
  const char* phrase = nullptr;
  switch (code) {
    case 100:
      phrase = "Continue";
      break;
    case 101:
      phrase = "Switching Protocols";
      break;
    case 102:
      phrase = "Processing";
      break;
    case 103:
      phrase = "Early Hints";
      break;
    case 200:
      phrase = "OK";
      break;
    case 201:
      phrase = "Created";
      break;
    case 202:
      phrase = "Accepted";
      break;
    case 203:
      phrase = "Non-Authoritative Information";
      break;
    case 204:
      phrase = "No Content";
      break;
    case 205:
      phrase = "Reset Content";
      break;
    case 206:
      phrase = "Partial Content";
      break;
    case 207:
      phrase = "Multi-Status";
      break;
    case 208:
      phrase = "Already Reported";
      break;
    case 226:
      phrase = "IM Used";
      break;
    case 300:
      phrase = "Multiple Choices";
      break;
    case 301:
      phrase = "Moved Permanently";
      break;
    case 302:
      phrase = "Found";
      break;
    case 303:
      phrase = "See Other";
      break;
    case 304:
      phrase = "Not Modified";
      break;
    case 305:
      phrase = "Use Proxy";
      break;
    case 307:
      phrase = "Temporary Redirect";
      break;
    case 308:
      phrase = "Permanent Redirect";
      break;
    case 400:
      phrase = "Bad Request";
      break;
    case 401:
      phrase = "Unauthorized";
      break;
    case 402:
      phrase = "Payment Required";
      break;
    case 403:
      phrase = "Forbidden";
      break;
    case 404:
      phrase = "Not Found";
      break;
    case 405:
      phrase = "Method Not Allowed";
      break;
    case 406:
      phrase = "Not Acceptable";
      break;
    case 407:
      phrase = "Proxy Authentication Required";
      break;
    case 408:
      phrase = "Request Timeout";
      break;
    case 409:
      phrase = "Conflict";
      break;
    case 410:
      phrase = "Gone";
      break;
    case 411:
      phrase = "Length Required";
      break;
    case 412:
      phrase = "Precondition Failed";
      break;
    case 413:
      phrase = "Payload Too Large";
      break;
    case 414:
      phrase = "URI Too Long";
      break;
    case 415:
      phrase = "Unsupported Media Type";
      break;
    case 416:
      phrase = "Range Not Satisfiable";
      break;
    case 417:
      phrase = "Expectation Failed";
      break;
    case 418:
      phrase = "I'm a teapot";
      break;
    case 421:
      phrase = "Misdirected Request";
      break;
    case 422:
      phrase = "Unprocessable Entity";
      break;
    case 423:
      phrase = "Locked";
      break;
    case 424:
      phrase = "Failed Dependency";
      break;
    case 425:
      phrase = "Too Early";
      break;
    case 426:
      phrase = "Upgrade Required";
      break;
    case 428:
      phrase = "Precondition Required";
      break;
    case 429:
      phrase = "Too Many Requests";
      break;
    case 431:
      phrase = "Request Header Fields Too Large";
      break;
    case 451:
      phrase = "Unavailable For Legal Reasons";
      break;
    case 500:
      phrase = "Internal Server Error";
      break;
    case 501:
      phrase = "Not Implemented";
      break;
    case 502:
      phrase = "Bad Gateway";
      break;
    case 503:
      phrase = "Service Unavailable";
      break;
    case 504:
      phrase = "Gateway Timeout";
      break;
    case 505:
      phrase = "HTTP Version Not Supported";
      break;
    case 506:
      phrase = "Variant Also Negotiates";
      break;
    case 507:
      phrase = "Insufficient Storage";
      break;
    case 508:
      phrase = "Loop Detected";
      break;
    case 510:
      phrase = "Not Extended";
      break;
    case 511:
      phrase = "Network Authentication Required";
      break;
  }
  // A code outside the table, such as 599, leaves phrase null and gets the placeholder instead.
  return "HTTP " + std::to_string(code) + " " + (phrase ? phrase : "<unknown status code>");
}

bool trust_only(CURL* handle, std::string_view pem_roots) {
  // CURL_BLOB_COPY makes libcurl take its own copy, so pem_roots has to stay valid only during
  // this call. The length is passed along, so the text needs no terminating null.
  curl_blob roots{const_cast<char*>(pem_roots.data()), pem_roots.size(), CURL_BLOB_COPY};
  bool set = true;
  // After one refusal the && skips the remaining options, so a false result means a partly
  // configured handle that must not be used; prepare discards it. curl_easy_setopt is variadic and
  // converts nothing, hence the typed null pointers and the L suffixes.
  auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(handle, option, value) == CURLE_OK; };
  // libcurl may have been built with a default file and directory; the nulls clear them, which
  // leaves the blob as the source of roots.
  opt(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  opt(CURLOPT_CAINFO_BLOB, &roots);
  // A proxy reached over TLS has its own trust options; the ones above do not apply to it.
  opt(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  opt(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  opt(CURLOPT_PROXY_CAINFO_BLOB, &roots);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to name the host that was asked for.
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  return set;
}

namespace {

// Checks the address and sets a transfer up for it, or answers at once why
// it cannot be made.
std::variant<std::unique_ptr<Transfer>, FetchResult> prepare(const std::string& url, const FetchOptions& options) {
  auto fail = [&](std::string_view kind, std::string_view detail) {
    return FetchResult{std::nullopt, failure(kind, detail, url)};
  };
  if (!global_init()) return fail("client setup failed", "curl_global_init");

  // Parse the address strictly: no guessed scheme, so a relative path fails.
  auto transfer = std::make_unique<Transfer>();
  transfer->url = url;
  transfer->max_body = options.max_body;
  transfer->address.reset(curl_url());
  if (!transfer->address) return fail("client setup failed", "out of memory");
  if (CURLUcode code = curl_url_set(transfer->address.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK)
    return fail("invalid address", curl_url_strerror(code));
  char* scheme = nullptr;
  if (curl_url_get(transfer->address.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return fail("invalid address", "no scheme");
  // Copied first, so that the string libcurl allocated is freed before the early return below.
  const std::string scheme_text = scheme;
  curl_free(scheme);
  // Turns away schemes that libcurl may itself support, such as ftp. This sees only the first
  // address; redirect targets are held to the same two schemes by CURLOPT_REDIR_PROTOCOLS_STR.
  if (scheme_text != "http" && scheme_text != "https")
    return fail("invalid address", "scheme " + scheme_text + " is not http or https");

  transfer->handle.reset(curl_easy_init());
  if (!transfer->handle) return fail("client setup failed", "curl_easy_init");
  transfer->headers.reset(curl_slist_append(nullptr, "accept: */*"));
  if (!transfer->headers) return fail("client setup failed", "out of memory");

  CURL* h = transfer->handle.get();
  bool set = true;
  auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(h, option, value) == CURLE_OK; };
  // libcurl keeps pointers to the address, the header list and the Transfer, not copies. That is
  // why the Transfer sits on the heap and only its unique_ptr is passed around.
  opt(CURLOPT_CURLU, transfer->address.get());
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, options.max_redirects);
  opt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  opt(CURLOPT_HTTPGET, 1L);
  opt(CURLOPT_HTTPHEADER, transfer->headers.get());
  set = set && trust_only(h, options.trusted_roots);
  // The first limit covers connecting, the second the whole transfer with its redirects. Either
  // one ends as CURLE_OPERATION_TIMEDOUT.
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // Any thread: no SIGALRM-based resolver time-outs.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_WRITEFUNCTION, &on_body);
  opt(CURLOPT_WRITEDATA, transfer.get());
  opt(CURLOPT_PRIVATE, static_cast<void*>(transfer.get()));
  if (!set) return fail("client setup failed", "libcurl refused an option");
  return transfer;
}

// The answer once libcurl has finished the transfer with `result`.
FetchResult finish(const Transfer& transfer, CURLcode result) {
  long status = 0;
  curl_easy_getinfo(transfer.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // The flags are tested before the result because a stop in on_body also yields a write error: a
  // 200 body past the limit would otherwise read "body read failed". A 404 without a body sets no
  // flag and ends with CURLE_OK; the status check in fetch_answer catches it.
  if (transfer.refused_status) return {std::nullopt, http_status_text(status)};
  if (transfer.too_large)
    return {std::nullopt,
            failure("response too large", "more than " + std::to_string(transfer.max_body) + " bytes", transfer.url)};
  if (result != CURLE_OK) return {std::nullopt, transfer_failure(result, status, transfer.url)};
  return fetch_answer(status, transfer.body, transfer.url);
}

// The document once libcurl has finished the transfer with `result`.
FetchedDocument finish_document(const Transfer& transfer, CURLcode result) {
  using P = FetchedDocument::Problem;
  // Status, content type and address are filled in for failures as well; the body is copied only
  // once all the checks below have passed.
  FetchedDocument document;
  CURL* h = transfer.handle.get();
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &document.status);
  // This string and the effective address belong to the easy handle and go away with it, so both
  // are copied into the document.
  const char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) document.content_type = type;
  const char* effective = nullptr;
  // The address after redirects, while the error texts name the one that was asked for.
  document.url =
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective ? effective : transfer.url;
  // The second half covers a failed status that came without a body, where on_body had nothing to
  // refuse.
  if (transfer.refused_status || (result == CURLE_OK && !is_success(document.status))) {
    document.problem = P::Http;
    document.error = failure(http_status_text(document.status), {}, transfer.url);
    return document;
  }
  if (transfer.too_large) {
    document.problem = P::TooLarge;
    document.error =
        failure("response too large", "more than " + std::to_string(transfer.max_body) + " bytes", transfer.url);
    return document;
  }
  if (result != CURLE_OK) {
    // Keeps the problem in step with the wording of transfer_failure: a 302 pointing to a file:
    // address ends as CURLE_UNSUPPORTED_PROTOCOL with status 302, so it is Redirects here and
    // "redirect refused" in the text.
    const bool redirected = document.status >= 300 && document.status <= 399;
    // Too many redirects, or a redirect to an address libcurl would not take (file:, a bad one).
    const bool bad_redirect = (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT) && redirected;
    if (result == CURLE_TOO_MANY_REDIRECTS || bad_redirect)
      document.problem = P::Redirects;
    else if (result == CURLE_OPERATION_TIMEDOUT)
      document.problem = P::Timeout;
    else
      document.problem = P::Network;
    document.error = transfer_failure(result, document.status, transfer.url);
    return document;
  }
  document.body = transfer.body;
  return document;
}

// Sorts a refusal by its wording: "invalid address", the kind prepare gives a bad URL, becomes
// Address, and the rest, such as "client setup failed", becomes Network. Changing that kind in
// prepare would change the problem reported here.
FetchedDocument refused_document(FetchResult refusal, const std::string& url) {
  FetchedDocument document;
  document.problem = refusal.error.starts_with("invalid address") ? FetchedDocument::Problem::Address
                                                                  : FetchedDocument::Problem::Network;
  document.url = url;
  document.error = std::move(refusal.error);
  return document;
}

}  // namespace

// Blocks the calling thread until the transfer ends. The local variant owns the Transfer, which
// keeps it alive while finish reads it.
FetchResult fetch_json(const std::string& url, const FetchOptions& options) {
  auto prepared = prepare(url, options);
  if (auto* answer = std::get_if<FetchResult>(&prepared)) return std::move(*answer);
  const auto& transfer = std::get<std::unique_ptr<Transfer>>(prepared);
  return finish(*transfer, curl_easy_perform(transfer->handle.get()));
}

// --- FetchClient: every transfer at once on one thread ---------------------------

struct FetchClient::Pending {
  // Owns the easy handle, so a handle that was added to the multi handle has to be removed from it
  // before this is destroyed.
  std::unique_ptr<Transfer> transfer;
  Done done;
  DocumentDone document_done;  // instead of `done`, for a document read as it is

  // Runs the callback on the client's thread, so a slow callback holds up the other transfers.
  void answer(CURLcode result) {
    if (document_done)
      document_done(finish_document(*transfer, result));
    else
      done(finish(*transfer, result));
  }
  // For a request that ends without a result from libcurl. The text already carries the address,
  // so nothing is added to it.
  void answer_error(std::string text) {
    if (document_done)
      document_done(refused_document({std::nullopt, std::move(text)}, transfer->url));
    else
      done({std::nullopt, std::move(text)});
  }
};

// Without a multi handle no thread starts, and fetch and fetch_document answer with a failure
// instead of queueing.
FetchClient::FetchClient(FetchOptions options) : options_(options) {
  if (global_init()) multi_ = curl_multi_init();
  if (multi_) thread_ = std::thread([this] { run(); });
}

// The order matters: the flag is set before the wake-up so that run finds it, and the multi handle
// is cleaned up only after the join because run uses it to the end. Requests still open get an
// error answer on the client's thread before the join returns.
FetchClient::~FetchClient() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
  if (thread_.joinable()) thread_.join();
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// A request that cannot be set up is answered on the calling thread before this returns; a queued
// one is answered on the client's thread. The callback has to cope with both.
void FetchClient::fetch(const std::string& url, Done done) {
  auto prepared = prepare(url, options_);
  if (auto* answer = std::get_if<FetchResult>(&prepared)) return done(std::move(*answer));
  if (!multi_) return done({std::nullopt, failure("client setup failed", "curl_multi_init", url)});
  {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::make_unique<Pending>(
        Pending{std::move(std::get<std::unique_ptr<Transfer>>(prepared)), std::move(done), {}}));
  }
  // libcurl allows this call from another thread while the multi handle is in use. A wake-up sent
  // before run reaches curl_multi_poll still ends that poll at once, so a new request does not
  // wait out its time limit.
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Takes the same path as fetch, but wraps refusals as documents and sets document_done instead of
// done, which is how Pending tells the two apart.
void FetchClient::fetch_document(const std::string& url, DocumentDone done) {
  auto prepared = prepare(url, options_);
  if (auto* answer = std::get_if<FetchResult>(&prepared)) return done(refused_document(std::move(*answer), url));
  if (!multi_)
    return done(refused_document({std::nullopt, failure("client setup failed", "curl_multi_init", url)}, url));
  {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::make_unique<Pending>(
        Pending{std::move(std::get<std::unique_ptr<Transfer>>(prepared)), {}, std::move(done)}));
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void FetchClient::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  // Keyed by easy handle because that is how libcurl names a finished transfer. Being local, the
  // map frees its handles before the destructor cleans up the multi handle.
  std::map<CURL*, std::unique_ptr<Pending>> running;
  for (;;) {
    std::vector<std::unique_ptr<Pending>> arrived;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // The swap empties the queue in one step, so the lock is not held while libcurl works and
      // callers do not wait on the network.
      arrived.swap(incoming_);
    }
    for (auto& pending : arrived) {
      CURL* handle = pending->transfer->handle.get();
      if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
        pending->answer_error(failure("client setup failed", "curl_multi_add_handle", pending->transfer->url));
        continue;
      }
      // Only the owning pointer moves; the Transfer keeps the address libcurl holds for on_body.
      running.emplace(handle, std::move(pending));
    }

    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const auto found = running.find(message->easy_handle);
      if (found == running.end()) continue;
      // Moved out before the erase, so that the Transfer outlives its map entry until the end of
      // this pass.
      std::unique_ptr<Pending> pending = std::move(found->second);
      running.erase(found);
      curl_multi_remove_handle(multi, message->easy_handle);
      pending->answer(message->data.result);
    }
    // Sleeps until there is socket activity, a libcurl timer or a wake-up, and for 1000 ms at
    // most, then goes round to look at stopping_ and the queue again.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }

  // Stopped: what is still under way ends unanswered by the network.
  for (auto& [handle, pending] : running) {
    curl_multi_remove_handle(multi, handle);
    pending->answer_error(failure("request failed", "the fetch relay stopped", pending->transfer->url));
  }
  // Requests queued after the last swap were not added to the multi handle, so they need an answer
  // but no removal.
  std::lock_guard lock(mutex_);
  for (auto& pending : incoming_)
    pending->answer_error(failure("request failed", "the fetch relay stopped", pending->transfer->url));
  incoming_.clear();
}

// The status decides first: a 404 whose body is valid JSON still answers "HTTP 404 Not Found", and
// its body is not parsed.
FetchResult fetch_answer(long status, const std::string& body, const std::string& url) {
  if (!is_success(status)) return {std::nullopt, http_status_text(status)};
  return decode(body, url);
}

}  // namespace sunavella
