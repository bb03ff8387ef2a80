/*
 * Drives fetch_json, FetchClient and http_status_text, mostly against small servers on the
 * loopback interface, and compares values and error texts. A test gives LocalServer a handler that
 * returns a canned Reply, fetches its URL, often with the short limits of quick(), and may then
 * look at the requests and counters the server kept. Both fixtures hold a ProxyEnvironment so that
 * proxy settings do not divert the requests. Client tests collect callback answers through Answers
 * or fetch_document_now. The TLS tests share one Node.js server process, started before the first
 * of them and stopped after the last.
 */
#include "page/fetch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sunavella {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// --- A canned-response HTTP server on 127.0.0.1 ------------------------------

struct Request {
  // The three parts of the request line exactly as received, so a test can see whether a path, a
  // query or a full URL was sent.
  std::string method, target, version;
  std::map<std::string, std::string> headers;  // names lower-cased
};

// The fields take effect in order: bytes goes out once, endless is then repeated, and hold_open
// decides whether the connection stays open afterwards. With empty bytes and no hold_open the
// client sees a connection closed without an answer.
struct Reply {
  std::string bytes;         // written as is
  bool hold_open = false;    // then keep the connection open until the client leaves
  std::string endless = "";  // then write this again and again until the client leaves
};

// Builds a complete answer whose content-length is computed from the body. It announces
// connection: close because the server takes one request per connection. Each line in
// extra_headers must end in CRLF; passing "" leaves out the content type.
Reply respond(const std::string& status_line, std::string_view body,
              const std::string& extra_headers = "content-type: application/json\r\n") {
  return {"HTTP/1.1 " + status_line + "\r\n" + extra_headers + "content-length: " + std::to_string(body.size()) +
          "\r\nconnection: close\r\n\r\n" + std::string(body)};
}

// The location line replaces the default extra headers, so a redirect carries no content type.
Reply redirect(const std::string& status_line, const std::string& location) {
  return respond(status_line, "", "location: " + location + "\r\n");
}

int listen_on_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The port stays zero here, which asks the kernel for a free one; getsockname below then reads
  // back which one it chose. Tests running side by side therefore do not compete for a fixed port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("bind/listen");
  port = ntohs(address.sin_port);
  return fd;
}

// Serves on one thread of its own, one connection after another, so a connection that is held open
// keeps later ones waiting in the listen queue. The handler runs on that thread, and whatever it
// captures by reference must outlive the server. The counters are atomic and requests_ is guarded
// by mutex_, so a test may read them while the server runs.
class LocalServer {
 public:
  using Handler = std::function<Reply(const Request&)>;

  explicit LocalServer(Handler handler) : handler_(std::move(handler)) {
    // The socket has to be listening before the thread starts, since serve() polls listener_ at
    // once. It also means that url() is usable as soon as the constructor returns.
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    // wait_readable notices the flag within about 20 ms and ends serve(). The listener is closed
    // after the join, so the thread does not poll a descriptor that is already closed.
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<Request> requests() const {
    // Hands out a copy made under the lock, because the server thread may append another request
    // meanwhile.
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool saw_connection() const { return saw_connection_; }
  std::size_t bytes_sent() const { return bytes_sent_; }
  int connections_done() const { return connections_done_; }

 private:
  // Waits in slices of 20 ms so that a stop is noticed even when no data comes; false means the
  // server is stopping. A client that has left also counts as readable, and the recv that follows
  // then returns 0.
  bool wait_readable(int fd) const {
    pollfd entry{fd, POLLIN, 0};
    while (!stop_) {
      if (poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (wait_readable(listener_)) {
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Set on accept, before anything is read, so that a client which connects but sends no
      // request is noticed too.
      saw_connection_ = true;
      handle(connection);
      close(connection);
      // Counted after the close, so a test that sees the count knows that no more bytes can go out
      // on that connection.
      ++connections_done_;
    }
  }

  void handle(int connection) {
    std::string head;
    char buffer[4096];
    // The head may arrive in several pieces, so reading goes on until the blank line that ends it.
    // A client that leaves earlier, or a server that stops, ends the connection without a recorded
    // request.
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!wait_readable(connection)) return;
      ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, n);
    }
    Request request = parse(head);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the reply goes out, so a test that has its answer also finds the request
      // in requests().
      requests_.push_back(request);
    }
    Reply reply = handler_(request);
    // MSG_NOSIGNAL turns a write to a client that has left into an error return; without it
    // SIGPIPE would end the whole test process.
    if (ssize_t n = send(connection, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL); n > 0) bytes_sent_ += n;
    while (!reply.endless.empty() && !stop_) {
      // The call blocks while the socket buffers are full, so bytes_sent_ grows only as far as the
      // receiving side lets it.
      const ssize_t n = send(connection, reply.endless.data(), reply.endless.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the client has gone
      bytes_sent_ += n;
    }
    if (!reply.hold_open) return;
    // Stall: read and drop until the client gives up or the server stops.
    while (wait_readable(connection) && recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
  }

  static Request parse(const std::string& head) {
    Request request;
    size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // The target lies between the first and the last space. In "GET /doc HTTP/1.1" these are at 3
    // and 8, so four characters from position 4 give "/doc".
    size_t first = line.find(' '), second = line.rfind(' ');
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    for (size_t start = line_end + 2; start < head.size();) {
      size_t end = head.find("\r\n", start);
      std::string header = head.substr(start, end - start);
      start = end + 2;
      size_t colon = header.find(':');
      // The blank line at the end of the head gives an empty header and ends the loop.
      if (header.empty() || colon == std::string::npos) break;
      std::string name = header.substr(0, colon);
      // Header names are case-insensitive in HTTP, so they are stored in lower case and tests can
      // look them up in one spelling.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = header.substr(colon + 1);
      // Drops the spaces after the colon. A value of nothing but spaces becomes empty, because
      // find_first_not_of then returns npos and everything is erased.
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
    }
    return request;
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> saw_connection_{false};
  std::atomic<std::size_t> bytes_sent_{0};
  std::atomic<int> connections_done_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 with nothing listening on it.
int closed_port() {
  int port = 0;
  // Listening for a moment yields a port number that was free; closing the socket leaves nobody
  // there to accept.
  close(listen_on_loopback(port));
  return port;
}

// Sets environment variables for a scope and then restores them.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      // The value is copied into a string at once, because the pointer from getenv may not survive
      // the setenv below. An unset variable is remembered as nullopt, so that it is removed
      // afterwards and not left behind as an empty one.
      if (const char* old = std::getenv(name.c_str()))
        saved_[name] = old;
      else
        saved_[name] = std::nullopt;
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Clears the proxy variables for a test and restores them afterwards, so the
// machine's settings never send the tests' requests anywhere else.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kNames) {
      // Saves the value before unsetenv, which may invalidate the pointer. A name that was not set
      // gets no entry in saved_.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    // Goes through all the names and not just the saved ones, so that variables a test added with
    // set() are removed as well.
    for (const char* name : kNames) {
      if (auto it = saved_.find(name); it != saved_.end())
        setenv(name, it->second.c_str(), 1);
      else
        unsetenv(name);
    }
  }
  // The destructor restores the names in kNames and no others, so a variable outside that list
  // would stay set after the test.
  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  // Both spellings are listed because environment names are case-sensitive, and clearing one would
  // leave the other in effect.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::string> saved_;
};

// Limits for servers on the same machine: long enough for a normal answer, short enough that a
// stalled one costs a test 1.5 seconds.
FetchOptions quick() {
  FetchOptions options;
  options.connect_timeout = 2s;
  options.total_timeout = 1500ms;
  return options;
}

// GoogleTest builds a new fixture for each test, so the proxy variables are cleared before each
// test body and put back after it.
class FetchJson : public ::testing::Test {
 protected:
  ProxyEnvironment proxies_;
};

// --- Success: one JSON value of any kind -------------------------------------

struct BodyCase {
  const char* name;
  std::string status_line;
  std::string body;
  // When empty, no content-type header is sent at all.
  std::string content_type;
  json expected;
};

TEST_F(FetchJson, AnswersTheBodyParsedAsOneJsonValue) {
  const std::vector<BodyCase> cases = {
      {"object", "200 OK", R"({"title":"Om","listeners":12,"live":true})", "application/json",
       json{{"title", "Om"}, {"listeners", 12}, {"live", true}}},
      {"array with surrounding whitespace", "200 OK", "  [1,2,3]\n", "application/json", json::array({1, 2, 3})},
      {"all four whitespace kinds", "200 OK", " \t\r\n{}\r\n\t ", "application/json", json::object()},
      {"text with escapes", "200 OK", R"("\u00e9t\u00e9 \ud83c\udfb5")", "application/json",
       json("\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB5")},
      {"raw UTF-8 text", "200 OK", "\"\xE0\xA4\x93\xE0\xA4\xAE\"", "application/json",
       json("\xE0\xA4\x93\xE0\xA4\xAE")},
      {"negative fraction", "200 OK", "-1.5e3", "application/json", json(-1500.0)},
      {"boolean", "200 OK", "false", "application/json", json(false)},
      {"null", "200 OK", "null", "application/json", json(nullptr)},
      {"served as text/plain", "200 OK", R"({"a":[null]})", "text/plain", json{{"a", {nullptr}}}},
      {"no content type", "200 OK", "[]", "", json::array()},
      {"last success status", "299 Whatever", "7", "application/json", json(7)},
      {"created", "201 Created", R"({"id":"x"})", "application/json", json{{"id", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server([&](const Request&) {
      // The whole header line is left out when the type is empty, because a header without a value
      // would be a different case.
      return respond(c.status_line, c.body, c.content_type.empty() ? "" : "content-type: " + c.content_type + "\r\n");
    });
    FetchResult result = fetch_json(server.url("/doc"), quick());
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(*result.value, c.expected);
    EXPECT_STREQ(result.value->type_name(), c.expected.type_name());
  }
}

TEST_F(FetchJson, RejectsBodiesThatAreNotExactlyOneJsonValue) {
  // Parsing has to be strict. For the invalid strings: C3 opens a two-byte sequence but 28 cannot
  // continue it, and ED A0 80 would encode the surrogate D800, which UTF-8 does not allow. The
  // number 1e400 is beyond the range of a double.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty body", ""},
      {"only whitespace", " \r\n"},
      {"object then a letter", "{}x"},
      {"two values", "{} {}"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}"},
      {"encoded surrogate in a string", "\"\xED\xA0\x80\""},
      {"lone surrogate escape", R"("\ud800")"},
      {"raw control character in a string", "\"a\tb\""},
      {"single quotes", "{'a':1}"},
      {"trailing comma", "[1,2,]"},
      {"comment", "// note\n{}"},
      {"vertical tab is not whitespace", "\v{}"},
      {"NaN", "NaN"},
      {"number out of range", "1e400"},
      {"HTML page", "<html>offline</html>"},
      {"truncated", R"({"a":)"},
  };
  for (const auto& test_case : cases) {
    const auto& [name, body] = test_case;
    SCOPED_TRACE(name);
    // The lambda reads the body through the pair, because capturing the structured binding itself
    // is not accepted by every compiler.
    LocalServer server([&test_case](const Request&) { return respond("200 OK", test_case.second); });
    const std::string url = server.url("/doc");
    FetchResult result = fetch_json(url, quick());
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.starts_with("body is not JSON")) << result.error;
    EXPECT_TRUE(result.error.ends_with("(" + url + ")")) << result.error;
    // The message must stay on one line, even for the bodies above that contain line breaks.
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
  }
}

TEST_F(FetchJson, EmptyNoContentAnswerIsADecodingFailureNotNull) {
  // 204 is a success status, so the answer gets past the status check and fails at the parser,
  // which finds no value. Reading it as null would hide the difference from a body that says null.
  LocalServer server([](const Request&) { return Reply{"HTTP/1.1 204 No Content\r\n\r\n"}; });
  FetchResult result = fetch_json(server.url("/doc"), quick());
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.error.starts_with("body is not JSON")) << result.error;
}

// --- Status codes outside 200-299 --------------------------------------------

TEST_F(FetchJson, AnswersTheStatusWithItsStandardReasonPhrase) {
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
  };
  // The text depends on the code alone: a server that says "503 Back Soon" still gives "Service
  // Unavailable". A 301 without a location leaves nothing to follow, so it is reported like any
  // other status outside the success range.
  const std::vector<Case> cases = {
      {"not found with a JSON body", respond("404 Not Found", R"({"error":"x"})"), "HTTP 404 Not Found"},
      {"server's own phrase is ignored", respond("503 Back Soon", "{}"), "HTTP 503 Service Unavailable"},
      {"unknown code", respond("599 Odd", "{}"), "HTTP 599 <unknown status code>"},
      {"unknown code without phrase", Reply{"HTTP/1.1 470\r\ncontent-length: 0\r\n\r\n"},
       "HTTP 470 <unknown status code>"},
      {"teapot", respond("418 Short And Stout", ""), "HTTP 418 I'm a teapot"},
      {"redirect without a location", respond("301 Moved Permanently", "{}"), "HTTP 301 Moved Permanently"},
      {"not modified", Reply{"HTTP/1.1 304 Not Modified\r\n\r\n"}, "HTTP 304 Not Modified"},
      {"server error, empty body", respond("500 Internal Server Error", ""), "HTTP 500 Internal Server Error"},
      // The body never completes: reading it would run into the time limit.
      {"body is not read", Reply{"HTTP/1.1 403 Forbidden\r\ncontent-length: 100000\r\n\r\n{\"partial\":", true},
       "HTTP 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server([&](const Request&) { return c.reply; });
    FetchResult result = fetch_json(server.url("/doc"), quick());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error, c.expected);
  }
}

// Calls the function directly, which also reaches codes that are awkward to serve, such as 600 and
// 999 beyond the usual classes. A code without a standard phrase keeps its number in the text.
TEST(HttpStatusText, UsesStandardPhrasesAndMarksUnknownCodes) {
  const std::vector<std::pair<long, std::string>> cases = {
      {200, "HTTP 200 OK"},
      {308, "HTTP 308 Permanent Redirect"},
      {429, "HTTP 429 Too Many Requests"},
      {451, "HTTP 451 Unavailable For Legal Reasons"},
      {511, "HTTP 511 Network Authentication Required"},
      {306, "HTTP 306 <unknown status code>"},
      {600, "HTTP 600 <unknown status code>"},
      {999, "HTTP 999 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http_status_text(code), text) << code;
}

// --- The request itself ------------------------------------------------------

TEST_F(FetchJson, SendsAPlainGetWithAcceptAllAndNoUserAgent) {
  LocalServer server([](const Request&) { return respond("200 OK", "{}"); });
  // The fragment #top is meant for the client and must not be sent, so the target seen by the
  // server ends at v=2.
  ASSERT_TRUE(fetch_json(server.url("/config.json?v=2#top"), quick()).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& request = requests.front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/config.json?v=2");
  EXPECT_EQ(request.version, "HTTP/1.1");
  // Comparing the full set of names also catches other headers that a transport might add by
  // itself, not just user-agent.
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"host", "accept"}));
  EXPECT_EQ(request.headers.at("accept"), "*/*");
  EXPECT_EQ(request.headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
}

// --- Redirects ---------------------------------------------------------------

// "/hops/N" redirects to "/hops/N-1" (cycling through the redirect codes),
// "/hops/0" is the document; "/loop" redirects to itself.
Reply redirecting(const Request& request, int port) {
  static const char* kCodes[] = {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect",
                                 "308 Permanent Redirect"};
  if (request.target == "/loop") return redirect("302 Found", "/loop");
  if (request.target.starts_with("/hops/")) {
    // The number after "/hops/" is how many redirects are still to come; the six characters of the
    // prefix are skipped.
    int left = std::stoi(request.target.substr(6));
    if (left == 0) return respond("200 OK", R"({"arrived":true})");
    std::string next = "/hops/" + std::to_string(left - 1);
    // Alternate relative and absolute locations.
    if (left % 2) next = "http://127.0.0.1:" + std::to_string(port) + next;
    // For /hops/3 the next stop is /hops/2, the location is absolute because 3 is odd, and entry 3
    // of kCodes makes it a 307. A chain of five or more hops uses every code.
    return redirect(kCodes[left % 5], next);
  }
  return respond("404 Not Found", "");
}

TEST_F(FetchJson, FollowsUpToTenRedirectsInARow) {
  struct Case {
    const char* path;
    bool ok;
  };
  // /hops/10 needs exactly ten redirects and still arrives; /hops/11 needs one more and fails, as
  // does the loop, which has no end.
  const std::vector<Case> cases = {{"/hops/3", true}, {"/hops/10", true}, {"/hops/11", false}, {"/loop", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The handler needs the port for absolute locations, but the number is known only once the
    // server exists. It is captured by reference and filled in before the first request is made.
    int port = 0;
    LocalServer server([&](const Request& request) { return redirecting(request, port); });
    port = server.port();
    const std::string url = server.url(c.path);
    FetchResult result = fetch_json(url, quick());
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << result.error;
      EXPECT_EQ(*result.value, (json{{"arrived", true}}));
      // The last request seen must be the document itself, which shows that the chain was walked
      // to its end.
      EXPECT_EQ(server.requests().back().target, "/hops/0");
    } else {
      EXPECT_FALSE(result.ok());
      EXPECT_TRUE(result.error.starts_with("too many redirects")) << result.error;
      // The message names the address the caller asked for, not the one at which the redirects
      // stopped.
      EXPECT_TRUE(result.error.ends_with("(" + url + ")")) << result.error;
    }
  }
}

TEST_F(FetchJson, RefusesRedirectsToOtherSchemesWithoutReadingThem) {
  // A readable JSON file: following the redirect would make the call succeed.
  const auto file = std::filesystem::temp_directory_path() / ("sunavella-fetch-" + std::to_string(getpid()) + ".json");
  std::ofstream(file) << R"({"secret":true})";
  // Listens at the address that the ftp, dict and gopher targets point to. Since saw_connection()
  // is set on accept, a mere attempt to connect would be seen.
  LocalServer other([](const Request&) { return respond("200 OK", "{}"); });
  const std::string other_host = "127.0.0.1:" + std::to_string(other.port());
  const std::vector<std::string> targets = {
      "file://" + file.string(),
      "ftp://" + other_host + "/doc.json",
      "dict://" + other_host + "/d:word",
      "gopher://" + other_host + "/doc",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    // A fresh server per target, because the handler captures the target of this pass.
    LocalServer server([&](const Request&) { return redirect("302 Found", target); });
    FetchResult result = fetch_json(server.url("/doc"), quick());
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.starts_with("redirect refused")) << result.error;
  }
  EXPECT_FALSE(other.saw_connection());
  std::filesystem::remove(file);
}

// --- Addresses that are never sent ----------------------------------------------

TEST_F(FetchJson, RefusesAddressesThatAreNotAbsoluteHttp) {
  // Several of the addresses below point at this server, so a request that went out in spite of
  // the refusal would leave a trace.
  LocalServer server([](const Request&) { return respond("200 OK", "{}"); });
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // Relative references, a missing scheme or host, and schemes other than HTTP get the same kind
  // of error, with the address repeated unchanged at the end.
  const std::vector<std::string> urls = {
      "config.json",
      "/api/config.json",
      host + "/doc",
      "",
      "http://",
      "not an address",
      "ftp://" + host + "/doc",
      "file:///etc/passwd",
      "ws://" + host + "/doc",
      "mailto:someone@127.0.0.1",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    FetchResult result = fetch_json(url, quick());
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.starts_with("invalid address")) << result.error;
    EXPECT_TRUE(result.error.ends_with("(" + url + ")")) << result.error;
  }
  EXPECT_FALSE(server.saw_connection());
}

// --- Transport and body failures ---------------------------------------------

TEST_F(FetchJson, ReportsTransportFailuresWithTheirKindAndAddress) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: nothing listens on the port
    std::string kind;
  };
  // Two cases announce 50 bytes and send three. What differs is whether the connection stays open,
  // which gives "timed out", or is closed, which gives "body read failed".
  const std::vector<Case> cases = {
      {"nothing listening", std::nullopt, "request failed: Couldn't connect to server"},
      {"accepts and never answers", Reply{"", true}, "timed out"},
      {"head never completes", Reply{"HTTP/1.1 200 OK\r\ncontent-len", true}, "timed out"},
      {"body never completes", Reply{"HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n[1,", true}, "timed out"},
      {"connection closed mid-body", Reply{"HTTP/1.1 200 OK\r\ncontent-length: 50\r\nconnection: close\r\n\r\n[1,"},
       "body read failed"},
      {"closed without an answer", Reply{""}, "request failed"},
      {"not HTTP", Reply{"SSH-2.0-OpenSSH_9.2\r\n"}, "request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Optional because the first case runs without a server: its address keeps the port where
    // nothing listens, and the other cases replace it with their own server's.
    std::optional<LocalServer> server;
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/doc";
    if (c.reply) {
      server.emplace([&](const Request&) { return *c.reply; });
      url = server->url("/doc");
    }
    FetchOptions options = quick();
    // Below the 1.5 seconds of quick(), since three of the cases wait for the whole limit to run
    // out.
    options.total_timeout = 400ms;
    FetchResult result = fetch_json(url, options);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.starts_with(c.kind)) << result.error;
    EXPECT_TRUE(result.error.ends_with("(" + url + ")")) << result.error;
  }
}

// --- Bodies beyond the bound ---------------------------------------------------

TEST_F(FetchJson, BodiesUpToTheBoundAreReadAndLongerOnesRefused) {
  // This is 65536 bytes, the number the error text at the end of the test must show.
  constexpr std::size_t kBound = 64 * 1024;
  // A JSON text of exactly `size` bytes: a string of spaces' worth of letters.
  auto document = [](std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; };
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
  };
  // The bound has to hold both when the length is announced and when it is not. In the chunked
  // case each chunk is hexadecimal 4000, or 16384 bytes, so four chunks fill the bound exactly and
  // the fifth exceeds it.
  const std::vector<Case> cases = {
      {"exactly the bound", respond("200 OK", document(kBound)), true},
      {"one byte over, with its length", respond("200 OK", document(kBound + 1)), false},
      {"one byte over, no length", Reply{"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + document(kBound + 1)}, false},
      {"chunked beyond the bound",
       Reply{"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n", false,
             "4000\r\n" + std::string(0x4000, ' ') + "\r\n"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server([&](const Request&) { return c.reply; });
    FetchOptions options = quick();
    options.max_body = kBound;
    const std::string url = server.url("/doc");
    FetchResult result = fetch_json(url, options);
    EXPECT_EQ(result.ok(), c.ok) << result.error;
    // The two quotes belong to the body but not to the parsed string, so a body of 65536 bytes
    // gives 65534 letters.
    if (c.ok)
      EXPECT_EQ(result.value->get<std::string>().size(), kBound - 2);
    else
      EXPECT_EQ(result.error, "response too large: more than 65536 bytes (" + url + ")");
  }
}

// The process's peak resident memory in bytes (VmHWM).
std::size_t peak_memory() {
  // The line gives kibibytes, hence the factor 1024. stoull skips the blanks after the colon and
  // stops at the unit. The result is 0 when the line is not found.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// An endless body is cut off at the default bound long before the time-out,
// and the transfer stops there: the server can send little beyond the bound
// (what the sockets' buffers hold) before the relay goes.
TEST_F(FetchJson, AnEndlessBodyStopsAtTheDefaultBound) {
  LocalServer server([](const Request&) {
    // An opening bracket followed by spaces is a valid beginning of a JSON text however long it
    // gets, so the syntax gives no reason to stop early.
    return Reply{"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n[", false, std::string(64 * 1024, ' ')};
  });
  // Uses the default options rather than quick(), so that max_body is the default bound. The time
  // limit is raised to 30 seconds so that the size is what ends the transfer.
  FetchOptions options;
  options.total_timeout = 30s;
  const std::size_t peak_before = peak_memory();
  const auto started = std::chrono::steady_clock::now();
  FetchResult result = fetch_json(server.url("/endless"), options);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.error.starts_with("response too large")) << result.error;
  EXPECT_LT(took, options.total_timeout);
  // Peak memory does not shrink when memory is released, so a body that was buffered and then
  // thrown away would still show here.
  EXPECT_LT(peak_memory() - peak_before, 64u * 1024 * 1024) << "memory grew with the body";
  // The server's writing ends because the relay has gone.
  for (int i = 0; i < 500 && server.connections_done() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.connections_done(), 1) << "the server could still send";
  // The extra 32 MiB leave room for bytes the server could hand to the socket buffers although
  // nobody read them.
  EXPECT_LT(server.bytes_sent(), options.max_body + 32 * 1024 * 1024);
}

// --- Proxies from the environment ----------------------------------------------

TEST_F(FetchJson, UsesTheProxyFromTheEnvironmentUnlessExcluded) {
  LocalServer proxy([](const Request& request) {
    // A client that talks to a proxy over plain HTTP puts the full URL in the request line.
    // Sending the target back shows both that the proxy was used and what it was asked for.
    return respond("200 OK", json{{"via", "proxy"}, {"target", request.target}}.dump());
  });
  LocalServer direct([](const Request&) { return respond("200 OK", R"({"via":"direct"})"); });
  const std::string proxy_url = proxy.url("");

  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> environment;
    std::string url;
    json expected;
  };
  const std::vector<Case> cases = {
      {"per-scheme proxy",
       {{"http_proxy", proxy_url}},
       "http://station.invalid/config.json",
       {{"via", "proxy"}, {"target", "http://station.invalid/config.json"}}},
      {"all-protocol proxy",
       {{"ALL_PROXY", proxy_url}},
       "http://station.invalid/promos.json",
       {{"via", "proxy"}, {"target", "http://station.invalid/promos.json"}}},
      {"excluded by no_proxy",
       {{"http_proxy", proxy_url}, {"no_proxy", "127.0.0.1"}},
       direct.url("/doc"),
       {{"via", "direct"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew in each pass, so the variables of one case are gone before the next begins.
    ProxyEnvironment scoped;
    for (const auto& [name, value] : c.environment) scoped.set(name, value);
    FetchResult result = fetch_json(c.url, quick());
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(*result.value, c.expected);
  }
}

// --- Concurrency ---------------------------------------------------------------

TEST_F(FetchJson, ConcurrentCallsEachGetTheirOwnDocument) {
  LocalServer server([](const Request& request) { return respond("200 OK", json{{"path", request.target}}.dump()); });
  // Sized before the threads start and not resized afterwards, so each thread can write its own
  // element without a lock. The results are read after all threads have been joined.
  std::vector<FetchResult> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = fetch_json(server.url("/doc/" + std::to_string(i)), quick()); });
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error;
    EXPECT_EQ(*results[i].value, (json{{"path", "/doc/" + std::to_string(i)}}));
  }
}

// --- The client: every fetch at once on one thread ---------------------------------

// Collects a client's answers as they come, from its thread.
class Answers {
 public:
  // The returned callback points back to this object, which must therefore still exist when the
  // answer arrives. A second answer under the same name would not replace the first, because
  // emplace keeps an existing entry.
  FetchClient::Done add(std::string name) {
    return [this, name = std::move(name)](FetchResult result) {
      std::lock_guard lock(mutex_);
      answers_.emplace(name, std::move(result));
      arrived_.notify_all();
    };
  }
  // The answer named `name`, waiting up to `limit` for it.
  std::optional<FetchResult> wait(const std::string& name, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an answer that is already there is returned at
    // once and a limit of 0 ms simply looks. It also covers spurious wake-ups.
    arrived_.wait_for(lock, limit, [&] { return answers_.count(name) > 0; });
    const auto found = answers_.find(name);
    // Returns a copy and keeps the entry, so the same name can be asked for again.
    return found == answers_.end() ? std::nullopt : std::optional(found->second);
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, FetchResult> answers_;
};

TEST_F(FetchJson, TheClientAnswersEachFetchWhileOthersHang) {
  // Holds the first connection it accepts, so the other slow fetches wait in the listen queue.
  // None of the eight gets a single byte.
  LocalServer hanging([](const Request&) { return Reply{"", true}; });
  LocalServer answering([](const Request& request) {
    if (request.target == "/missing") return respond("404 Not Found", "{}");
    return respond("200 OK", json{{"path", request.target}}.dump());
  });
  FetchOptions options;
  // Much longer than the test should take, so the slow fetches are still pending when the client
  // goes and are not answered by a time-out.
  options.total_timeout = 30s;
  Answers answers;
  {
    // Lives in an inner block so that its destructor runs in the middle of the test. It is
    // declared after answers, which the callbacks still need at that moment.
    FetchClient client(options);
    for (int i = 0; i < 8; ++i)
      client.fetch(hanging.url("/slow/" + std::to_string(i)), answers.add("slow " + std::to_string(i)));
    for (int i = 0; i < 4; ++i)
      client.fetch(answering.url("/doc/" + std::to_string(i)), answers.add("doc " + std::to_string(i)));
    client.fetch(answering.url("/missing"), answers.add("missing"));
    client.fetch("ftp://x/y.json", answers.add("refused"));

    for (int i = 0; i < 4; ++i) {
      const auto answer = answers.wait("doc " + std::to_string(i));
      ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error : "no answer");
      EXPECT_EQ(*answer->value, (json{{"path", "/doc/" + std::to_string(i)}}));
    }
    EXPECT_EQ(answers.wait("missing")->error, "HTTP 404 Not Found");
    EXPECT_TRUE(answers.wait("refused")->error.starts_with("invalid address"));
    // Four documents, the 404 and the refused address make six. A higher count would mean that one
    // of the eight slow fetches had already ended.
    EXPECT_EQ(answers.count(), 6u) << "a hanging fetch was answered";
  }
  // Ending the client answers what was still under way.
  for (int i = 0; i < 8; ++i) {
    // The limit is zero because the client's destructor has returned by now and must have
    // delivered every open answer before that.
    const auto answer = answers.wait("slow " + std::to_string(i), 0ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error,
              "request failed: the fetch relay stopped (" + hanging.url("/slow/" + std::to_string(i)) + ")");
  }
}

TEST_F(FetchJson, TheClientKeepsEachCallsBoundAndTimeOut) {
  LocalServer hanging([](const Request&) { return Reply{"", true}; });
  LocalServer big([](const Request&) { return respond("200 OK", "\"" + std::string(100, 'a') + "\""); });
  // The limits are given once, at construction, and have to hold for each fetch on its own. The
  // big body is 100 letters and two quotes, 102 bytes against a bound of 64, while the slow one
  // runs into its 300 ms.
  FetchOptions options = quick();
  options.total_timeout = 300ms;
  options.max_body = 64;
  FetchClient client(options);
  Answers answers;
  client.fetch(hanging.url("/slow"), answers.add("slow"));
  client.fetch(big.url("/big"), answers.add("big"));
  EXPECT_TRUE(answers.wait("slow")->error.starts_with("timed out"));
  EXPECT_TRUE(answers.wait("big")->error.starts_with("response too large"));
}

// --- Documents read as they are -------------------------------------------------

// A document fetched with `client`, waited for.
FetchedDocument fetch_document_now(FetchClient& client, const std::string& url) {
  // Turns the callback into a blocking call: the client's thread fills answer under the mutex, and
  // this thread sleeps until it is there. Without an answer after 10 seconds it throws, which
  // fails the calling test.
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<FetchedDocument> answer;
  client.fetch_document(url, [&](FetchedDocument document) {
    std::lock_guard lock(mutex);
    answer = std::move(document);
    arrived.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate also covers an answer that arrived before the wait began; its notification alone
  // would have been missed.
  arrived.wait_for(lock, 10s, [&] { return answer.has_value(); });
  if (!answer) throw std::runtime_error("no answer for " + url);
  return std::move(*answer);
}

TEST_F(FetchJson, ADocumentComesAsSentWithItsTypeAndWhereItCameFrom) {
  using P = FetchedDocument::Problem;
  // Filled in once the server is up, because redirecting() needs it for its absolute locations.
  int port = 0;
  LocalServer server([&](const Request& request) {
    if (request.target == "/list.pls")
      return respond("200 OK", "[playlist]\r\nFile1=x\r\n", "content-type: audio/x-scpls\r\n");
    if (request.target == "/moved") return redirect("302 Found", "/lists/list.pls");
    if (request.target == "/lists/list.pls")
      return respond("200 OK", "not json at all", "content-type: audio/x-mpegurl\r\n");
    if (request.target == "/big") return respond("200 OK", std::string(200, 'x'), "content-type: text/plain\r\n");
    if (request.target == "/empty") return respond("200 OK", "", "");
    // The remaining paths go to the shared redirect handler, which answers 404 for those it does
    // not know, such as /missing.
    return redirecting(request, port);
  });
  port = server.port();
  FetchOptions options = quick();
  options.max_body = 100;
  // Lowered from what the earlier redirect test relies on, to show that the option is obeyed:
  // /hops/5 arrives and /hops/6 fails.
  options.max_redirects = 5;
  FetchClient client(options);
  // A zero status and a null type or from mean that the row does not check that value. The body is
  // compared in each row and must be empty when there is a problem.
  struct Case {
    const char* path;
    P problem;
    long status;
    const char* type;
    const char* body;
    const char* from;  // the path the body came from
  };
  // For /moved the type and address must be those of the final answer, not of the redirect. /big
  // still reports status 200, since the head had arrived before the body proved longer than the
  // 100 bytes allowed.
  const Case table[] = {
      {"/list.pls", P::None, 200, "audio/x-scpls", "[playlist]\r\nFile1=x\r\n", "/list.pls"},
      {"/moved", P::None, 200, "audio/x-mpegurl", "not json at all", "/lists/list.pls"},
      {"/empty", P::None, 200, "", "", "/empty"},
      {"/hops/5", P::None, 200, "application/json", R"({"arrived":true})", "/hops/0"},
      {"/hops/6", P::Redirects, 0, nullptr, "", nullptr},
      {"/loop", P::Redirects, 0, nullptr, "", nullptr},
      {"/missing", P::Http, 404, nullptr, "", nullptr},
      {"/big", P::TooLarge, 200, nullptr, "", nullptr},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.path);
    const FetchedDocument document = fetch_document_now(client, server.url(c.path));
    EXPECT_EQ(document.problem, c.problem) << document.error;
    EXPECT_EQ(document.ok(), c.problem == P::None);
    EXPECT_EQ(document.body, c.body);
    if (c.status) {
      EXPECT_EQ(document.status, c.status);
    }
    if (c.type) {
      EXPECT_EQ(document.content_type, c.type);
    }
    if (c.from) {
      EXPECT_EQ(document.url, server.url(c.from));
    }
    // An error text must be there exactly when there is a problem, so callers can go by either.
    EXPECT_EQ(document.error.empty(), c.problem == P::None) << document.error;
  }
}

TEST_F(FetchJson, ADocumentThatCannotBeAskedForSaysWhy) {
  using P = FetchedDocument::Problem;
  LocalServer hanging([](const Request&) { return Reply{"", true}; });
  FetchOptions options = quick();
  options.total_timeout = 300ms;
  FetchClient client(options);
  struct Case {
    std::string url;
    P problem;
  };
  // The first two rows fail on the address itself, one for its scheme and one for being relative.
  // The other two are valid addresses: one has no listener, the other is accepted and never
  // answered.
  const Case table[] = {
      {"udp://239.0.0.1:1234", P::Address},
      {"list.m3u", P::Address},
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/list.m3u", P::Network},
      {hanging.url("/slow.m3u"), P::Timeout},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.url);
    const FetchedDocument document = fetch_document_now(client, c.url);
    EXPECT_EQ(document.problem, c.problem) << document.error;
    EXPECT_FALSE(document.error.empty());
    EXPECT_TRUE(document.body.empty());
  }
}

// --- TLS against a local server with its own root -------------------------------

class FetchJsonTls : public ::testing::Test {
 protected:
  // Runs once before the first TLS test: makes a temporary directory, starts the Node.js server
  // with that directory as its argument, and learns the port from the first line the server
  // prints. The server has to have written root.pem before it prints that line, because the file
  // is read straight after.
  static void SetUpTestSuite() {
    // Must be a writable array, since mkdtemp replaces the X characters in place with the name it
    // picked.
    char pattern[] = "/tmp/sunavella-fetch-tls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The child's standard output becomes the write end of the pipe. Both original descriptors
      // are then closed, so that the server does not carry spare copies of them.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string script = SUNAVELLA_SOURCE_DIR "/tests/host/fetch_fixtures/tls_server.mjs";
      execlp("node", "node", script.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      // Reached when node could not be started. _exit skips the exit handlers and output buffers
      // copied from the test process, which must not run or be flushed twice.
      _exit(127);
    }
    // Without this the parent would itself keep the pipe open, and reading the line would hang for
    // good if the child ended before printing one.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ASSERT_TRUE(line.starts_with("port ")) << "TLS server did not start: " << line;
    // The five characters of "port " are skipped, so a line "port 4433" gives 4433.
    port_ = std::stoi(line.substr(5));
    std::ifstream root(dir_ + "/root.pem");
    root_.assign(std::istreambuf_iterator<char>(root), {});
    ASSERT_NE(root_.find("BEGIN CERTIFICATE"), std::string::npos);
  }
  static void TearDownTestSuite() {
    // While pid_ is still -1 no server was started, and kill with -1 would signal every process
    // this user may signal. waitpid then collects the ended child so that it does not remain as a
    // zombie.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static std::string url(std::string_view host, std::string_view path) {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }
  static FetchOptions trusting_own_root() {
    // Starts from the short limits and adds the test's own root as PEM text. root_ is filled by
    // SetUpTestSuite, so this has to be called from within a test.
    FetchOptions options = quick();
    options.trusted_roots = root_;
    return options;
  }

  ProxyEnvironment proxies_;
  // Static because the server is started once and shared by the tests of this suite, while each
  // test gets a fixture object of its own.
  static inline std::string dir_, root_;
  static inline pid_t pid_ = -1;
  static inline int port_ = 0;
};

TEST_F(FetchJsonTls, SucceedsWhenTheServerChainsToATrustedRoot) {
  FetchResult result = fetch_json(url("127.0.0.1", "/secure.json"), trusting_own_root());
  ASSERT_TRUE(result.ok()) << result.error;
  // The test server answers with a JSON object holding the path and headers it received, which is
  // how the request can be checked without LocalServer.
  EXPECT_EQ(result.value->at("path"), "/secure.json");
  const json& headers = result.value->at("headers");
  EXPECT_EQ(headers.at("accept"), "*/*");
  EXPECT_FALSE(headers.contains("user-agent"));
}

TEST_F(FetchJsonTls, FollowsARedirectFromHttpToHttps) {
  // The lambda needs no capture, because url() is static and reads the port from a static field.
  LocalServer server([](const Request&) { return redirect("301 Moved Permanently", url("127.0.0.1", "/moved.json")); });
  FetchResult result = fetch_json(server.url("/doc"), trusting_own_root());
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.value->at("path"), "/moved.json");
}

TEST_F(FetchJsonTls, RefusesServersThatDoNotChainToTheTrustedRoots) {
  struct Case {
    const char* name;
    std::string url;
    FetchOptions options;
    bool user_store_trusts_root;  // the root also offered through OpenSSL's variables
  };
  // The first two cases leave the test root out of the options, and the second offers it through
  // the environment, which must make no difference. In the third the root is trusted and the
  // address leads to the same machine, but the name localhost is not the one the certificate was
  // issued for.
  const std::vector<Case> cases = {
      {"public roots only", url("127.0.0.1", "/doc"), quick(), false},
      {"root installed by the user", url("127.0.0.1", "/doc"), quick(), true},
      {"name not in the certificate", url("localhost", "/doc"), trusting_own_root(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled in just for the case that needs it. It goes out of scope at the end of the pass,
    // which restores the variables before the next case.
    std::optional<ScopedEnvironment> user_store;
    if (c.user_store_trusts_root)
      user_store.emplace(
          std::map<std::string, std::string>{{"SSL_CERT_FILE", dir_ + "/root.pem"}, {"SSL_CERT_DIR", dir_}});
    FetchResult result = fetch_json(c.url, c.options);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.starts_with("request failed")) << result.error;
    EXPECT_TRUE(result.error.ends_with("(" + c.url + ")")) << result.error;
  }
}

}  // namespace
}  // namespace sunavella
