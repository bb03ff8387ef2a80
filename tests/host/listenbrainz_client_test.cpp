/*
 * Tests a ListenBrainz client from its HTTP call up to the page commands, with real sockets to a
 * scripted server on loopback. The service tests build a Rig, which holds the settings map and an
 * in-memory keyring, then hand its options to a service pointed at that server. Service work shows
 * up later on other threads, so the tests poll the status JSON or the recorded requests instead of
 * asserting at once. To prove that something was not sent, they sleep past the moment it would
 * have been due and then count requests. The Rig is declared before the service because the
 * service keeps callbacks and a pointer into it.
 */
#include "desktop/listenbrainz_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include <utility>

#include "fake_shell.h"
#include "page/commands.h"

namespace sunavella {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// --- A stand-in ListenBrainz server on 127.0.0.1: records what arrives and
// answers from a script.

struct Arrived {
  // authorization holds the header's value without its name, and stays empty when the request has
  // no such header.
  std::string method, target, authorization, body;
};

// Serves one connection at a time on its own thread, so requests are recorded in the order they
// were accepted. The Answer callback also runs on that thread, so anything it shares with the test
// must be synchronised.
class StandInServer {
 public:
  using Answer = std::function<std::string(const Arrived&)>;  // the whole HTTP answer

  // Listening starts before the thread does, so url() can be used as soon as the constructor
  // returns; a client that connects before the first accept waits in the backlog.
  explicit StandInServer(Answer answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so bind picks a free one and getsockname reads it back into
    // address. Tests can therefore run side by side without agreeing on a port.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("bind");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Joins before closing, so serve() never polls a descriptor that is already closed. An idle
  // server notices the flag within one 20 ms poll.
  ~StandInServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so a test can index it while the server thread goes on
  // recording.
  std::vector<Arrived> arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  void serve() {
    pollfd entry{fd_, POLLIN, 0};
    while (!stop_) {
      // The timeout is what lets the loop look at stop_ again when no client comes; a plain accept
      // would block the destructor's join.
      if (poll(&entry, 1, 20) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string in;
      char buffer[4096];
      // need stays 0 without a content-length header, so a GET is complete at the blank line.
      std::size_t head_end = std::string::npos, need = 0;
      while (true) {
        const auto n = read(c, buffer, sizeof buffer);
        if (n <= 0) break;
        in.append(buffer, n);
        // Searches all the bytes gathered so far, not just the latest read, because the blank line
        // may be split between two reads.
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
          const auto lower = [](std::string s) {
            for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return s;
          };
          const auto head = lower(in.substr(0, head_end));
          // 15 is the length of "content-length:". stoul skips the space after it and stops at the
          // line's end, so the rest of the head does no harm.
          if (const auto p = head.find("content-length:"); p != std::string::npos)
            need = std::stoul(head.substr(p + 15));
        }
        // The 4 is the blank line's "\r\n\r\n". With head_end at 100 and a body of 7 bytes,
        // reading stops at 111 bytes; waiting for end of file instead would hang on a client that
        // keeps its side open for the answer.
        if (head_end != std::string::npos && in.size() >= head_end + 4 + need) break;
      }
      Arrived a;
      const auto line_end = in.find("\r\n");
      const auto first = in.substr(0, line_end);
      a.method = first.substr(0, first.find(' '));
      // For "POST /1/submit-listens HTTP/1.1" the method is 4 long, so the target starts at 5; the
      // last space is at 22, giving 22 - 4 - 1 = 17 characters.
      a.target = first.substr(a.method.size() + 1, first.rfind(' ') - a.method.size() - 1);
      // head_end is where the last header's own "\r\n" begins, so after that header at becomes
      // head_end + 2 and the loop ends before the body.
      for (std::size_t at = line_end + 2; at < head_end;) {
        const auto end = in.find("\r\n", at);
        const auto header = in.substr(at, end - at);
        // Header names are case-insensitive in HTTP, hence strncasecmp. 14 is the length of
        // "authorization:", and the size test leaves out a header with nothing after the colon.
        if (header.size() > 14 && strncasecmp(header.c_str(), "authorization:", 14) == 0)
          a.authorization = header.substr(header.find_first_not_of(' ', 14));
        at = end + 2;
      }
      a.body = head_end == std::string::npos ? "" : in.substr(head_end + 4);
      const auto reply = answer_(a);
      {
        // Recorded before the answer is written, so a client that has its answer can count on
        // arrived() already holding the request.
        std::lock_guard lock(mutex_);
        arrived_.push_back(a);
      }
      (void)!write(c, reply.data(), reply.size());
      close(c);
    }
  }

  Answer answer_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Arrived> arrived_;
  std::thread thread_;
};

// Builds a whole answer with a content-length counted from the body. Extra headers must each bring
// their own "\r\n", since they are pasted straight in front of content-length.
std::string http(const std::string& status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + status + "\r\ncontent-type: application/json\r\n" + headers +
         "content-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
}

TEST(ListenHttp, SendsTheTokenAndBodyAndReadsTheRateLimit) {
  StandInServer server([](const Arrived&) {
    // Both limit values differ from what a test would want to see by accident of order: 0 must
    // land in remaining and 4 in reset_in_s.
    return http("200 OK", R"({"status":"ok"})", "X-RateLimit-Remaining: 0\r\nX-RateLimit-Reset-In: 4\r\n");
  });
  const auto answer = listen_http({"POST", server.url() + "/1/submit-listens", "tok-123", R"({"a":1})"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status":"ok"})");
  EXPECT_EQ(answer.limit.remaining, 0);
  EXPECT_EQ(answer.limit.reset_in_s, 4);
  const auto arrived = server.arrived();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].method, "POST");
  EXPECT_EQ(arrived[0].target, "/1/submit-listens");
  EXPECT_EQ(arrived[0].authorization, "Token tok-123");
  EXPECT_EQ(arrived[0].body, R"({"a":1})");
}

TEST(ListenHttp, ANetworkFailureIsNoStatusWithAReason) {
  int port = 0;
  {
    // The server lives just long enough to be given a port. Once it is destroyed nothing listens
    // there, so the connection is refused quickly without any outside network.
    StandInServer gone([](const Arrived&) { return std::string(); });
    port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  const auto answer = listen_http({"GET", "http://127.0.0.1:" + std::to_string(port) + "/1/validate-token", "t", ""});
  EXPECT_EQ(answer.status, 0);
  EXPECT_FALSE(answer.error.empty());
}

// Tells a verdict on the token from no verdict. A 401 counts as a refusal even when its body can't
// be parsed, with the message then made from the status, while nullopt means the token's state is
// still unknown.
TEST(TokenCheck, ReadsTheServersAnswer) {
  struct Case {
    long status;
    const char* body;
    std::optional<TokenCheck> expected;
  };
  const Case cases[] = {
      {200, R"({"code":200,"message":"Token valid.","valid":true,"user_name":"metta"})",
       TokenCheck{true, "metta", "Token valid."}},
      {200, R"({"code":200,"message":"Token invalid.","valid":false})", TokenCheck{false, "", "Token invalid."}},
      {401, R"({"code":401,"error":"Invalid authorization token."})",
       TokenCheck{false, "", "Invalid authorization token."}},
      {401, "<html>", TokenCheck{false, "", "HTTP 401 Unauthorized"}},
      {200, R"({"valid":true})", std::nullopt},  // valid, but for whom?
      {200, "not json", std::nullopt},
      {503, R"({"valid":false})", std::nullopt},  // the server is down: nothing said of the token
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto got = read_token_check(c.status, c.body);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    // Both sides are empty here, as the assertion above has just shown, so there is nothing to
    // dereference.
    if (!got) continue;
    EXPECT_EQ(got->valid, c.expected->valid);
    EXPECT_EQ(got->user_name, c.expected->user_name);
    EXPECT_EQ(got->message, c.expected->message);
  }
}

// --- The service, with a scripted server and keyring -----------------------------

class MemorySecrets : public SecretStore {
 public:
  // std::less<> lets find() take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> kept;
  Status failure;  // every call fails with this when set
  // Counted before the failure check, so failed lookups are included, and so are those a test
  // makes itself.
  int lookups = 0;

  Lookup lookup(std::string_view name) override {
    std::lock_guard lock(mutex);
    ++lookups;
    if (failure) return {std::nullopt, failure};
    const auto it = kept.find(name);
    return {it == kept.end() ? std::nullopt : std::optional(it->second), kOk};
  }
  Status store(std::string_view name, std::string_view, std::string_view secret) override {
    std::lock_guard lock(mutex);
    if (failure) return failure;
    kept[std::string(name)] = std::string(secret);
    return kOk;
  }
  Status clear(std::string_view name) override {
    std::lock_guard lock(mutex);
    if (failure) return failure;
    kept.erase(std::string(name));
    return kOk;
  }
  // Public so that a test can hold it while reading lookups. It is not recursive, so don't call
  // lookup, store or clear while holding it.
  std::mutex mutex;
};

// Everything that outlives one service: settings and secrets remain when a service is destroyed,
// so building a second one from the same Rig plays a restart.
struct Rig {
  testing::FakeShell shell;
  std::mutex mutex;
  std::map<std::string, std::string> store;
  MemorySecrets secrets;

  // The callbacks capture this and secrets is passed by address, so the Rig must stay in place
  // while a service uses them. Each call overwrites the stored server address but leaves the other
  // settings alone.
  ListenBrainzService::Options options(const std::string& server) {
    ListenBrainzService::Options o;
    o.station_name = "Sunavella FM";
    o.client = {"Sunavella FM", "Sunavella FM", "1.0.0", "https://sunavellafm.com"};
    o.store_get = [this](std::string_view key) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      const auto it = store.find(std::string(key));
      return it == store.end() ? std::nullopt : std::optional(it->second);
    };
    o.store_set = [this](const std::string& key, std::string value) {
      std::lock_guard lock(mutex);
      store[key] = std::move(value);
    };
    o.secrets = &secrets;
    store[std::string(kListensServerKey)] = server;
    return o;
  }
  // A key that was never set reads as an empty string, and the read itself adds it to the map.
  std::string stored(std::string_view key) {
    std::lock_guard lock(mutex);
    return store[std::string(key)];
  }
};

// Parses a fresh status at each call, so two calls in one expression may see different moments.
json status(ListenBrainzService& service) { return json::parse(service.status_json()); }

// Waits (a few seconds at most) for the condition.
template <typename F>
bool eventually(F done) {
  // 300 rounds of 20 ms make about 6 seconds of sleeping, followed by one last try.
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

PlayerSnapshot playing(std::string title, std::string artist, bool is_playing = true) {
  PlayerSnapshot s;
  s.playing = is_playing;
  s.now_playing = NowPlayingTrack{std::move(title), std::move(artist), "Album", ""};
  return s;
}

// For 2 this gives {"nowPlaying":{"duration":2.0}}. The length travels here because playing()
// doesn't set one in the PlayerSnapshot.
std::string snapshot_json(double duration) { return json{{"nowPlaying", {{"duration", duration}}}}.dump(); }

const char* kValid = R"({"code":200,"message":"Token valid.","valid":true,"user_name":"metta"})";

TEST(ListenBrainzService, ChecksTheKeptTokenAndSendsPlayingNowAndSingle) {
  StandInServer server([](const Arrived& a) {
    return a.target == "/1/validate-token" ? http("200 OK", kValid) : http("200 OK", R"({"status":"ok"})");
  });
  Rig rig;
  rig.secrets.kept[std::string(kListensTokenName)] = "tok-kept";
  rig.store[std::string(kListensTokenKeptKey)] = "true";
  rig.store[std::string(kListensEnabledKey)] = "true";
  ListenBrainzService service(rig.shell, rig.options(server.url()));
  service.start();
  // Waiting for the check first fixes the order of requests, which the indexes into arrived below
  // depend on.
  ASSERT_TRUE(eventually([&] { return status(service)["tokenState"] == "valid"; })) << service.status_json();
  EXPECT_EQ(status(service)["line"], "Signed in as metta");

  service.snapshot_relayed(playing("Metta Chant", "Ven. Ananda"), snapshot_json(2));  // due after 1 s heard
  ASSERT_TRUE(eventually([&] { return server.arrived().size() >= 2; }));
  // 1100 ms is just over the 1 s of listening that makes a 2 s track due. The same snapshot is
  // then relayed again, so the service sees the track still playing after that time.
  std::this_thread::sleep_for(1100ms);
  service.snapshot_relayed(playing("Metta Chant", "Ven. Ananda"), snapshot_json(2));
  ASSERT_TRUE(eventually([&] { return server.arrived().size() >= 3; }));

  const auto arrived = server.arrived();
  EXPECT_EQ(arrived[0].target, "/1/validate-token");
  EXPECT_EQ(arrived[0].authorization, "Token tok-kept");
  const auto now = json::parse(arrived[1].body);
  EXPECT_EQ(now["listen_type"], "playing_now");
  EXPECT_EQ(now["payload"][0]["track_metadata"]["track_name"], "Metta Chant");
  const auto single = json::parse(arrived[2].body);
  EXPECT_EQ(single["listen_type"], "single");
  // The value comes from the clock, so just its type can be tested.
  EXPECT_TRUE(single["payload"][0]["listened_at"].is_number_integer());
  // The server records a request before answering it, so the service's own counts may lag behind
  // arrived() and need a wait of their own.
  EXPECT_TRUE(eventually([&] { return status(service)["queued"] == 0 && status(service)["sent"] == 1; }));
  EXPECT_EQ(rig.stored(kListensQueueKey), "[]");
}

TEST(ListenBrainzService, SendsNothingWhileOffOrPausedOrForJingles) {
  StandInServer server([](const Arrived& a) {
    return a.target == "/1/validate-token" ? http("200 OK", kValid) : http("200 OK", R"({"status":"ok"})");
  });
  Rig rig;
  ListenBrainzService service(rig.shell, rig.options(server.url()));
  service.start();
  ASSERT_EQ(service.configure(R"({"token":"tok-new"})"), kOk);
  ASSERT_TRUE(eventually([&] { return status(service)["tokenState"] == "valid"; }));
  // Waited for separately, because a valid token and a finished keyring write are two different
  // events.
  ASSERT_TRUE(eventually([&] { return rig.stored(kListensTokenKeptKey) == "true"; }));
  EXPECT_EQ(rig.secrets.lookup(kListensTokenName).secret, "tok-new");  // in the keyring
  // The token must not leak into the ordinary settings under any key.
  for (const auto& [key, value] : rig.store) EXPECT_EQ(value.find("tok-new"), std::string::npos) << key;

  service.snapshot_relayed(playing("Metta Chant", "Ven. Ananda"), snapshot_json(2));  // off
  ASSERT_EQ(service.configure(R"({"enabled":true})"), kOk);
  EXPECT_EQ(rig.stored(kListensEnabledKey), "true");
  service.snapshot_relayed(playing("Evening Bell", "Choir", false), snapshot_json(2));  // paused
  // The artist equals the station_name set in Rig::options, unlike the tracks that do get sent.
  service.snapshot_relayed(playing("Station ID", "Sunavella FM"), snapshot_json(2));    // a jingle
  // Longer than the 1 s after which a 2 s track would be due, so the repeat below would count as a
  // listen if jingles were not left out.
  std::this_thread::sleep_for(1200ms);
  service.snapshot_relayed(playing("Station ID", "Sunavella FM"), snapshot_json(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.arrived().size(), 1u);  // the token's check only
  EXPECT_EQ(status(service)["queued"], 0);
}

TEST(ListenBrainzService, ARefusedTokenStopsSendingAndSaysSo) {
  StandInServer server([](const Arrived& a) {
    return a.target == "/1/validate-token"
               ? http("200 OK", R"({"code":200,"message":"Token invalid.","valid":false})")
               : http("401 UNAUTHORIZED", R"({"code":401,"error":"Invalid authorization token."})");
  });
  Rig rig;
  // Sending is switched on, so the refused token is the one thing that holds the listen back.
  rig.store[std::string(kListensEnabledKey)] = "true";
  ListenBrainzService service(rig.shell, rig.options(server.url()));
  service.start();
  ASSERT_EQ(service.configure(R"({"token":"tok-bad"})"), kOk);
  ASSERT_TRUE(eventually([&] { return status(service)["tokenState"] == "invalid"; }));
  const std::string line = status(service)["line"];
  EXPECT_NE(line.find("refused"), std::string::npos) << line;
  EXPECT_NE(line.find("Token invalid."), std::string::npos) << line;

  service.snapshot_relayed(playing("Metta Chant", "Ven. Ananda"), snapshot_json(2));
  std::this_thread::sleep_for(1100ms);
  service.snapshot_relayed(playing("Metta Chant", "Ven. Ananda"), snapshot_json(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.arrived().size(), 1u);   // nothing submitted
  EXPECT_EQ(status(service)["queued"], 1);  // kept for a valid token
}

TEST(ListenBrainzService, HonoursA429AndKeepsTheQueueAcrossARestartWithTheServerDown) {
  std::atomic<int> refusals{1};
  StandInServer server([&](const Arrived& a) {
    if (a.target == "/1/validate-token") return http("200 OK", kValid);
    // The old value is compared: the first submission sees 1 and is refused, the next sees 0 and
    // is accepted. Token checks return earlier and don't use up the refusal.
    if (refusals-- > 0)
      return http("429 TOO MANY REQUESTS", R"({"code":429})",
                  "X-RateLimit-Remaining: 0\r\nX-RateLimit-Reset-In: 1\r\n");
    return http("200 OK", R"({"status":"ok"})");
  });
  Rig rig;
  rig.store[std::string(kListensEnabledKey)] = "true";
  // Seeds the queue as an earlier run would have left it, with a fixed listened_at that can be
  // recognised after the restart.
  rig.store[std::string(kListensQueueKey)] =
      R"([{"title":"Metta Chant","artist":"Ven. Ananda","album":"","listened_at":1800000000}])";
  rig.secrets.kept[std::string(kListensTokenName)] = "tok";
  rig.store[std::string(kListensTokenKeptKey)] = "true";
  {
    // The server is down: the kept listen stays kept.
    auto options = rig.options("http://127.0.0.1:9");
    // Scoped so that this service is destroyed before the second one starts on the same settings.
    ListenBrainzService service(rig.shell, std::move(options));
    service.start();
    ASSERT_TRUE(eventually([&] { return status(service)["tokenState"] == "unchecked"; })) << service.status_json();
    EXPECT_EQ(status(service)["queued"], 1);
  }
  EXPECT_NE(rig.stored(kListensQueueKey).find("Metta Chant"), std::string::npos);

  ListenBrainzService service(rig.shell, rig.options(server.url()));
  service.start();
  ASSERT_TRUE(eventually([&] { return status(service)["sent"] == 1; })) << service.status_json();
  const auto arrived = server.arrived();
  ASSERT_EQ(arrived.size(), 3u);  // the check, the refused listen, the same listen again
  // Equal bodies show that the retry resends the same listen, with its original time rather than
  // the time of the retry.
  EXPECT_EQ(arrived[1].body, arrived[2].body);
  EXPECT_EQ(json::parse(arrived[2].body)["payload"][0]["listened_at"], 1800000000);
  EXPECT_EQ(rig.stored(kListensQueueKey), "[]");
}

TEST(ListenBrainzService, WithoutAKeyringTheTokenIsKeptForThisRunAndSaysSo) {
  StandInServer server([](const Arrived&) { return http("200 OK", kValid); });
  Rig rig;
  // Set before the service starts, so no keyring call can succeed during the test.
  rig.secrets.failure = "The name org.freedesktop.secrets was not provided by any .service files";
  ListenBrainzService service(rig.shell, rig.options(server.url()));
  service.start();
  ASSERT_EQ(service.configure(R"({"token":"tok-run"})"), kOk);
  ASSERT_TRUE(eventually([&] { return status(service)["tokenState"] == "valid"; }));
  // The keyring's failure is reported apart from the token's state, so the token being valid
  // doesn't mean this text is there yet.
  ASSERT_TRUE(eventually([&] { return !status(service)["keyring"].get<std::string>().empty(); }));
  const std::string keyring = status(service)["keyring"];
  EXPECT_NE(keyring.find("this run only"), std::string::npos) << keyring;
  EXPECT_EQ(server.arrived().at(0).authorization, "Token tok-run");
  EXPECT_EQ(rig.stored(kListensTokenKeptKey), "false");  // nothing to look for at the next start
  for (const auto& [key, value] : rig.store) EXPECT_EQ(value.find("tok-run"), std::string::npos) << key;
}

TEST(ListenBrainzService, RefusesSettingsItCannotUse) {
  Rig rig;
  ListenBrainzService service(rig.shell, rig.options("https://api.listenbrainz.org"));
  service.start();
  EXPECT_NE(service.configure("[]"), kOk);
  EXPECT_NE(service.configure(R"({"enabled":"yes"})"), kOk);
  EXPECT_NE(service.configure(R"({"server":"ftp://lb.example.org"})"), kOk);
  // A refused setting leaves the previous address in force.
  EXPECT_EQ(status(service)["server"], "https://api.listenbrainz.org");
  ASSERT_EQ(service.configure(R"({"server":"https://lb.example.org/"})"), kOk);
  // The trailing slash is dropped, both in the status and in the stored value, so paths such as
  // "/1/validate-token" can be appended without doubling it.
  EXPECT_EQ(status(service)["server"], "https://lb.example.org");
  EXPECT_EQ(rig.stored(kListensServerKey), "https://lb.example.org");
  ASSERT_EQ(service.configure(R"({"server":""})"), kOk);  // back to the default
  EXPECT_EQ(status(service)["server"], "https://api.listenbrainz.org");
  EXPECT_EQ(status(service)["enabled"], false);
  EXPECT_EQ(status(service)["hasToken"], false);
  // Gives a keyring lookup on another thread time to happen, so that the zero below means
  // something.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(rig.secrets.mutex);
  EXPECT_EQ(rig.secrets.lookups, 0);  // never given a token: the keyring is left alone
}

TEST(ListenBrainzCommands, ReachTheServiceAndNeverAnswerTheToken) {
  Rig rig;
  // No services are filled in, so the command must answer with an error rather than call an empty
  // function.
  CommandDispatcher none(rig.shell, CommandServices{});
  std::optional<Answer> got;
  none.dispatch("listenbrainz_status", json::object(), [&](Answer a) { got = std::move(a); });
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->error.has_value()) << "none runs";

  // start() is not called: configure and status_json have to work on a service that isn't running.
  // It is declared before the dispatcher, whose callbacks refer to it.
  ListenBrainzService service(rig.shell, rig.options("http://127.0.0.1:9"));
  CommandServices services;
  services.listens_status = [&service] { return service.status_json(); };
  services.configure_listens = [&service](std::string_view settings) { return service.configure(settings); };
  CommandDispatcher commands(rig.shell, std::move(services));
  // Expects the answer before dispatch returns, since got is a local that the callback writes by
  // reference.
  const auto call = [&](std::string_view name, const json& args) {
    std::optional<Answer> got;
    commands.dispatch(name, args, [&](Answer a) { got = std::move(a); });
    EXPECT_TRUE(got.has_value());
    return got.value_or(Answer::failure("no answer"));
  };
  // The settings go in as a string of JSON inside the "json" argument, so the service parses them
  // itself.
  const auto set = call("listenbrainz_configure", {{"json", R"({"enabled":true,"token":"tok-secret"})"}});
  EXPECT_EQ(set.error, std::nullopt);
  const auto refused = call("listenbrainz_configure", {{"json", R"({"server":"not an address"})"}});
  EXPECT_TRUE(refused.error.has_value());
  const auto status = call("listenbrainz_status", json::object());
  ASSERT_EQ(status.error, std::nullopt);
  EXPECT_EQ(status.value["enabled"], true);
  EXPECT_EQ(status.value["hasToken"], true);
  // Still the Rig's address, so the refused configure call changed nothing.
  EXPECT_EQ(status.value["server"], "http://127.0.0.1:9");
  // Searches the whole dumped answer, so the token would be found under any field name.
  EXPECT_EQ(status.value.dump().find("tok-secret"), std::string::npos);
}

}  // namespace
}  // namespace sunavella
