/*
 * Fetches a JSON document over HTTP or HTTPS with libcurl and answers with the parsed value or an
 * error text. fetch_json checks the address, sets up a handle for this one request and runs it,
 * while on_body gathers the body in a Transfer or stops the transfer early. What on_body noted
 * there is looked at before libcurl's own result, which would show such a stop only as a write
 * error. A completed transfer passes through fetch_answer, which turns away a status outside 2xx
 * and leaves the body to decode.
 */
#include "fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace sunavella {
namespace {

// One deleter serves three libcurl types: the overload is chosen by the pointer's type. unique_ptr
// does not call it for null, so a failed allocation needs no special care.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* address) const { curl_url_cleanup(address); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// Set up once per process; curl_global_init itself is not to be raced.
bool global_init() {
  // The language runs a local static's initialiser once, and other threads arriving meanwhile wait
  // for it. A failure is remembered too: each later fetch then ends with "client setup failed".
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool is_success(long code) { return code >= 200 && code <= 299; }

// State shared between fetch_json and on_body through CURLOPT_WRITEDATA, so it must stay in place
// until curl_easy_perform returns. The handle is borrowed, not owned. body never grows past
// max_body, which on_body's subtraction relies on.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_body = 0;
  std::string body;
  bool refused_status = false;  // a non-2xx body was about to be read
  bool too_large = false;       // the body went past max_body
};

// libcurl calls this for each piece of the body as it arrives. Returning a number other than the
// bytes given makes it abort the transfer, so the 0 below is a stop signal, with the reason left
// in the flags.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  long code = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &code);
  if (!is_success(code)) {
    // The body of a failed status is not read; stop the transfer here.
    transfer.refused_status = true;
    return 0;
  }
  // Compares with the room left rather than adding to the size, so the sum cannot overflow. With
  // max_body 10 and 8 bytes held, a piece of 2 still fits and one of 3 is refused whole.
  if (size * count > transfer.max_body - transfer.body.size()) {
    transfer.too_large = true;  // stops the transfer: nothing more is read
    return 0;
  }
  transfer.body.append(data, size * count);
  return size * count;
}

// For example, "invalid address" with "no scheme" becomes "invalid address: no scheme (<url>)"; an
// empty detail drops the colon as well.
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
    static constexpr std::string_view kTokenNames[] = {
        "<uninitialized>", "true literal", "false literal", "null literal", "string literal",
        "number literal", "'['", "'{'", "']'", "'}'", "':'", "','", "<parse error>",
        "end of input", "'[', '{', or a literal", "unknown token"};
    // The quote before the clause is the one that closes the excerpt. From "; last read: 'x';
    // expected ']'" only "; expected ']'" is kept. Even if body text imitates a clause, what is
    // put back is a name from the table and not the body's own words.
    std::string expected;
    for (std::string_view token : kTokenNames) {
      const std::string clause = "; expected " + std::string(token);
      if (text.ends_with("'" + clause)) expected = clause;
    }
    text.erase(start).append(expected);
  }
  // "number overflow parsing '<number>'": the number can be any length.
  if (auto start = text.find("number overflow parsing '"); start != std::string::npos)
    text.erase(start + 23);
  return text;
}

// An empty body is no JSON value either and ends as a parse error. Besides syntax errors, the
// catch covers numbers out of range, such as 1e999. Exceptions from outside nlohmann's family,
// std::bad_alloc for one, pass through to the caller.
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
    return {std::nullopt, failure("body is not JSON", describe_json_error(error), url)};
  }
}

// Sorts libcurl's error codes into a few kinds of failure. status is that of the last answer
// received, or 0 when none came, and tells how far the request had got.
std::string transfer_failure(CURLcode code, long status, const std::string& url) {
  const char* reason = curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl reports the connect limit and the total limit with the same code, so the two are
      // not told apart here.
      return failure("timed out", reason, url);
    case CURLE_TOO_MANY_REDIRECTS:
      return failure("too many redirects", reason, url);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      // The last answer was a redirect whose target libcurl would not take.
      if (status >= 300 && status <= 399) return failure("redirect refused", reason, url);
      return failure("request failed", reason, url);
    default:
      // A 2xx status means the headers had arrived, so the break came while reading the body. A
      // refused connection leaves status at 0 and reads "request failed".
      return failure(is_success(status) ? "body read failed" : "request failed", reason, url);
  }
}

}  // namespace

// Codes without a case, such as 306 or 299, leave phrase null: 404 gives "HTTP 404 Not Found", 299
// gives "HTTP 299 <unknown status code>".
std::string http_status_text(long code) {
  const char* phrase = nullptr;
  switch (code) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 425: phrase = "Too Early"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
  }
  return "HTTP " + std::to_string(code) + " " + (phrase ? phrase : "<unknown status code>");
}

// Blocks the calling thread until the transfer ends or a limit is reached. Each call has its own
// handle, so no connection is kept for the next one.
FetchResult fetch_json(const std::string& url, const FetchOptions& options) {
  if (!global_init()) return {std::nullopt, failure("client setup failed", "curl_global_init", url)};

  // Parse the address strictly: no guessed scheme, so a relative path fails.
  CurlPtr<CURLU> address{curl_url()};
  if (!address) return {std::nullopt, failure("client setup failed", "out of memory", url)};
  if (CURLUcode code = curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK)
    return {std::nullopt, failure("invalid address", curl_url_strerror(code), url)};
  char* scheme = nullptr;
  if (curl_url_get(address.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return {std::nullopt, failure("invalid address", "no scheme", url)};
  // Copied first because libcurl allocated the text; freeing it right away leaves the returns
  // below nothing to release.
  const std::string scheme_text = scheme;
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https")
    return {std::nullopt, failure("invalid address", "scheme " + scheme_text + " is not http or https", url)};

  CurlPtr<CURL> handle{curl_easy_init()};
  if (!handle) return {std::nullopt, failure("client setup failed", "curl_easy_init", url)};
  CurlPtr<curl_slist> headers{curl_slist_append(nullptr, "accept: */*")};
  if (!headers) return {std::nullopt, failure("client setup failed", "out of memory", url)};

  Transfer transfer;
  transfer.handle = handle.get();
  transfer.max_body = options.max_body;
  // With CURL_BLOB_COPY libcurl takes its own copy as the option is set. The cast is needed only
  // because the struct's field is not const.
  curl_blob roots{const_cast<char*>(options.trusted_roots.data()), options.trusted_roots.size(),
                  CURL_BLOB_COPY};

  CURL* h = handle.get();
  bool set = true;
  // The first refused option turns set false, and the && then skips the remaining ones.
  // curl_easy_setopt is variadic and reads numbers as long, hence the L suffixes and casts: a
  // plain int could be misread.
  auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(h, option, value) == CURLE_OK; };
  // The handle refers to this address object without copying it, so address has to live until the
  // transfer is over. The same holds for the header list.
  opt(CURLOPT_CURLU, address.get());
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets are checked against a list of their own, apart from the one for the first
  // address.
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  // Ten redirects are followed; one more ends in CURLE_TOO_MANY_REDIRECTS.
  opt(CURLOPT_MAXREDIRS, 10L);
  opt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  opt(CURLOPT_HTTPGET, 1L);
  opt(CURLOPT_HTTPHEADER, headers.get());
  // Only the embedded roots: no default bundle file, no directory.
  opt(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  opt(CURLOPT_CAINFO_BLOB, &roots);
  // An HTTPS proxy has separate certificate settings, so the roots are given a second time.
  opt(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  opt(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  opt(CURLOPT_PROXY_CAINFO_BLOB, &roots);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 asks for the certificate to match the host name, on top of the chain check above.
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // Covers the whole request, connecting and redirects included. libcurl takes 0 here as no limit,
  // while 0 for the connect limit means its own default.
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // Worker threads: no SIGALRM-based resolver time-outs.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_WRITEFUNCTION, &on_body);
  opt(CURLOPT_WRITEDATA, &transfer);
  // Checked before anything is sent: a libcurl that lacks one of these options, the embedded roots
  // for instance, fails the fetch instead of running with its defaults.
  if (!set) return {std::nullopt, failure("client setup failed", "libcurl refused an option", url)};

  const CURLcode result = curl_easy_perform(h);
  long status = 0;
  // Read even after a failure, since transfer_failure needs it; it stays 0 when no answer came.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  // Both flags come before result, which is CURLE_WRITE_ERROR in either case and would hide the
  // reason.
  if (transfer.refused_status) return {std::nullopt, http_status_text(status)};
  if (transfer.too_large)
    return {std::nullopt, failure("response too large",
                                  "more than " + std::to_string(options.max_body) + " bytes", url)};
  if (result != CURLE_OK) return {std::nullopt, transfer_failure(result, status, url)};
  return fetch_answer(status, transfer.body, url);
}

// The status is tested again because on_body sees it only when body bytes arrive: a 404 with an
// empty body completes as CURLE_OK and is caught here.
FetchResult fetch_answer(long status, const std::string& body, const std::string& url) {
  if (!is_success(status)) return {std::nullopt, http_status_text(status)};
  return decode(body, url);
}

}  // namespace sunavella
