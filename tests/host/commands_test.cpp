/*
 * Sends named commands with JSON arguments through the dispatcher and checks the answers and their
 * effects on a fake shell. The fixture supplies a map as the store, holds fetch replies back until
 * a test releases them, and runs queued pool tasks on request, which makes the order of events the
 * test's choice. Store, relay and query commands answer during the dispatch; a fetch answers when
 * its service replies, and the mini-player commands once the pool has run. Many tests also check
 * that a refused or failed command left no trace in the store or among the events.
 */
#include "page/commands.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

#include "app/mini_player.h"
#include "fake_shell.h"

namespace sunavella {
namespace {

using nlohmann::json;
using testing::FakeShell;
using namespace std::string_literals;

class CommandsTest : public ::testing::Test {
 protected:
  FakeShell shell;
  // The transparent comparison lets the getter look up a string_view without building a string.
  std::map<std::string, std::string, std::less<>> store;
  std::vector<std::string> store_calls, fetched;
  std::vector<Reply> fetch_replies;  // fetches under way, answered by the test
  // The services capture the fixture, and the final text is what get_platform answers. The cover
  // cache, the spectrum rate and the power saver are left unset, so tests on this dispatcher see
  // how the commands answer without them.
  CommandDispatcher dispatcher{shell, CommandServices{[this](std::string_view k) -> std::optional<std::string> {
                                                        store_calls.push_back("get " + std::string(k));
                                                        auto it = store.find(k);
                                                        return it == store.end() ? std::nullopt
                                                                                 : std::optional(it->second);
                                                      },
                                                      [this](const std::string& k, std::string v) {
                                                        store_calls.push_back("set " + k);
                                                        store[k] = std::move(v);
                                                      },
                                                      [this](std::string_view k) {
                                                        store_calls.push_back("remove " + std::string(k));
                                                        store.erase(std::string(k));
                                                      },
                                                      [this](const std::string& url, Reply reply) {
                                                        fetched.push_back(url);
                                                        // The reply is kept and not called, so the fetch
                                                        // stays open until a test answers it.
                                                        fetch_replies.push_back(std::move(reply));
                                                      },
                                                      "linux"}};

  // Dispatches and returns the answer given so far (nullopt: not yet answered).
  std::optional<Answer> call(std::string_view name, const json& args = json::object()) { return *send(name, args); }

  // The answer as it arrives, also after the call returned.
  std::shared_ptr<std::optional<Answer>> send(std::string_view name, const json& args = json::object()) {
    // The answer is shared with the callback because that may run long after this function has
    // returned; a reference to a local variable would dangle by then.
    auto answer = std::make_shared<std::optional<Answer>>();
    dispatcher.dispatch(name, args, [answer](Answer a) { *answer = std::move(a); });
    return answer;
  }

  // Runs the tasks queued on the worker pool.
  void run_pool() {
    // The queue is taken out before the tasks run, so a task that queues another does not change
    // the list being walked. The new task waits for the next call.
    auto tasks = std::move(shell.pool_queue);
    shell.pool_queue.clear();
    for (auto& t : tasks) t();
  }
};

// The names are near misses of real commands: other case, a trailing space, a bare prefix. The
// arguments would suit store_set, so a refusal can come from the name alone.
TEST_F(CommandsTest, RefusesUnknownNamesBeforeAnyHandlerRuns) {
  for (const char* name :
       {"Store_get", "storeGet", "store_get ", "store", "", "get_platforms", "STORE_SET", "relay_radio"}) {
    auto a = call(name, {{"key", "k"}, {"value", "v"}});
    ASSERT_TRUE(a) << name;
    ASSERT_TRUE(a->error) << name;
    // An empty name is found in any text, so for that case the check on the error above is the one
    // that counts.
    EXPECT_NE(a->error->find(name), std::string::npos) << *a->error;
  }
  EXPECT_TRUE(store_calls.empty());
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_TRUE(shell.pool_queue.empty());
}

// Covers an argument that is absent, null, a number, an array or an object, and arguments that are
// not an object at all. Nothing is converted to text, and the error names both the command and the
// argument in backquotes.
TEST_F(CommandsTest, RefusesMissingOrNonTextArguments) {
  struct Case {
    const char* name;
    json args;
    const char* argument;
  } cases[] = {
      {"store_set", {{"key", "k"}, {"value", 1}}, "value"},
      {"store_set", {{"key", "k"}}, "value"},
      {"store_set", {{"key", nullptr}, {"value", "v"}}, "key"},
      {"store_get", json::object(), "key"},
      {"store_get", json::array({"key"}), "key"},
      {"fetch_json", {{"url", json::array()}}, "url"},
      {"relay_radio_state", {{"json", json{{"isPlaying", true}}}}, "json"},
      {"relay_radio_command", {{"command", "togglePlay"}}, "cmd"},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.args);
    ASSERT_TRUE(a && a->error) << c.name << " " << c.args;
    EXPECT_NE(a->error->find(c.name), std::string::npos) << *a->error;
    EXPECT_NE(a->error->find(std::string("`") + c.argument + "`"), std::string::npos) << *a->error;
  }
  EXPECT_TRUE(store_calls.empty());
  EXPECT_TRUE(store.empty());
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_TRUE(shell.pool_queue.empty());
}

// The steps build on each other in order. Removing a key that was never set still answers true,
// and an argument the command does not know is ignored.
TEST_F(CommandsTest, StoreCommands) {
  EXPECT_EQ(call("store_get", {{"key", "never"}})->value, nullptr);
  EXPECT_EQ(call("store_remove", {{"key", "never"}})->value, true);
  EXPECT_EQ(call("store_set", {{"key", "k"}, {"value", ""}, {"extra", 5}})->value, true);
  EXPECT_EQ(call("store_get", {{"key", "k"}})->value, "");  // empty text, not null
  EXPECT_EQ(call("store_set", {{"key", "k"}, {"value", "v\u2028\""}})->value, true);
  EXPECT_EQ(call("store_get", {{"key", "k"}})->value, "v\u2028\"");
  EXPECT_EQ(call("store_remove", {{"key", "k"}})->value, true);
  EXPECT_EQ(call("store_get", {{"key", "k"}})->value, nullptr);
}

// The liked list shows the host's own copy of a cover as a data address.
TEST(CachedCoverTest, TheCopyAsADataAddressOrNull) {
  FakeShell shell;
  CommandServices services{[](std::string_view) { return std::optional<std::string>(); },
                           [](const std::string&, const std::string&) {}, [](std::string_view) {},
                           [](const std::string&, const Reply&) {}, "linux"};
  // Builds a dispatcher from the services as they are at the time of the call, so the cache added
  // further down takes effect. The answer is read straight after the dispatch, which works because
  // this command answers at once.
  auto ask = [&](const CommandServices& s, const std::string& url) {
    CommandDispatcher dispatcher{shell, s};
    Answer answer;
    dispatcher.dispatch("cached_cover", {{"url", url}}, [&](Answer a) { answer = std::move(a); });
    return answer;
  };
  EXPECT_EQ(ask(services, "https://c/1.jpg").value, nullptr);  // no cache at all
  services.cached_cover = [](std::string_view url) -> std::optional<std::string> {
    // The address ends in .jpg but the bytes begin as a PNG file does, and the expected type is
    // image/png: it comes from the content. The length is given explicitly, and six bytes make
    // eight base64 characters without padding.
    if (url == "https://c/1.jpg") return std::string("\x89PNG\r\n", 6);
    return std::nullopt;
  };
  EXPECT_EQ(ask(services, "https://c/1.jpg").value, "data:image/png;base64,iVBORw0K");
  EXPECT_EQ(ask(services, "https://c/2.jpg").value, nullptr);
}

// Both windows show what is stored: every change of a key is told to every
// page, with the key, so the other window reads it again at once.
TEST_F(CommandsTest, StoreChangesAreToldToEveryPage) {
  call("store_get", {{"key", "a"}});
  EXPECT_TRUE(shell.emitted.empty());  // reading changes nothing
  call("store_set", {{"key", "sunavella_reminders"}, {"value", "[]"}});
  call("store_remove", {{"key", "b"}});
  // The events keep the order of the calls and carry the key without the new value.
  EXPECT_EQ(shell.emitted, (std::vector{std::pair("store-changed"s, std::optional("sunavella_reminders"s)),
                                        std::pair("store-changed"s, std::optional("b"s))}));
  EXPECT_EQ(store["sunavella_reminders"], "[]");  // stored before it is told
}

// A write that does not reach the file (a full disk) fails to the page, and
// nobody is told of a change that did not happen.
TEST(StoreCommands, AFailedWriteIsAnErrorAndTellsNobody) {
  FakeShell shell;
  // Both writing services return an error text here; the getter still works, so the failure is
  // confined to the writes.
  CommandDispatcher dispatcher{
      shell, CommandServices{[](std::string_view) -> std::optional<std::string> { return "old"; },
                             [](const std::string&, const std::string&) -> Status { return "No space left on device"; },
                             [](std::string_view) -> Status { return "No space left on device"; },
                             [](const std::string&, const Reply&) {}, "linux"}};
  for (const auto& [name, args] :
       {std::pair("store_set"s, json{{"key", "k"}, {"value", "v"}}), std::pair("store_remove"s, json{{"key", "k"}})}) {
    std::optional<Answer> answer;
    dispatcher.dispatch(name, args, [&](Answer a) { answer = std::move(a); });
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->error, "No space left on device") << name;
  }
  EXPECT_TRUE(shell.emitted.empty());
}

// The liked list has one writer, the host: a page's whole list would write
// over a like the other window has just made.
TEST_F(CommandsTest, TheLikedListIsNotWrittenWhole) {
  // Put straight into the map, because the command under test would refuse to write this key.
  store["sunavella_liked_tracks"] = "[]";
  for (const auto& [name, args] :
       {std::pair("store_set"s, json{{"key", "sunavella_liked_tracks"}, {"value", "[{\"title\":\"x\"}]"}}),
        std::pair("store_remove"s, json{{"key", "sunavella_liked_tracks"}})}) {
    const auto answer = call(name, args);
    // Removing the key is refused as well, since that would drop the whole list just as surely.
    ASSERT_TRUE(answer && answer->error) << name;
  }
  EXPECT_EQ(store["sunavella_liked_tracks"], "[]");
  EXPECT_TRUE(shell.emitted.empty());
}

// The relays treat their argument as plain text and do not parse it: an empty string and "not
// json" go out byte for byte, as do quotes, backslashes and multi-byte characters.
TEST_F(CommandsTest, RelaysPassTheTextThroughUnchanged) {
  const std::string texts[] = {"", "not json", "{\"a\":\"\\\"\\\\\"}", "\xC3\xA9\xE2\x80\xA8</script>"};
  for (const auto& text : texts) {
    // Clearing for each text makes positions 0 to 2 the events of this round.
    shell.emitted.clear();
    EXPECT_EQ(call("relay_radio_state", {{"json", text}})->value, nullptr);
    EXPECT_EQ(call("relay_freq_data", {{"json", text}})->value, false);  // nobody listens
    EXPECT_EQ(call("relay_radio_command", {{"cmd", text}})->value, nullptr);
    ASSERT_EQ(shell.emitted.size(), 3u);
    EXPECT_EQ(shell.emitted[0], std::pair("radio-state"s, std::optional(text)));
    EXPECT_EQ(shell.emitted[1], std::pair("radio-freq-data"s, std::optional(text)));
    EXPECT_EQ(shell.emitted[2], std::pair("radio-execute"s, std::optional(text)));
  }
  shell.emitted.clear();
  EXPECT_EQ(call("request_radio_state")->value, nullptr);
  // This event has no payload at all, which is different from an empty text.
  EXPECT_EQ(shell.emitted, (std::vector{std::pair("radio-request-state"s, std::optional<std::string>())}));
}

// The main window relays the spectrum only while a page (the mini player's)
// listens for it: each relay answers whether one does.
TEST_F(CommandsTest, TheSpectrumRelayAnswersWhetherAPageListens) {
  EXPECT_EQ(call("relay_freq_data", {{"json", "[1]"}})->value, false);
  shell.heard = {"radio-state"};
  EXPECT_EQ(call("relay_freq_data", {{"json", "[2]"}})->value, false);
  shell.heard = {"radio-state", "radio-freq-data"};
  EXPECT_EQ(call("relay_freq_data", {{"json", "[3]"}})->value, true);
  shell.heard.clear();
  EXPECT_EQ(call("relay_freq_data", {{"json", "[4]"}})->value, false);
  // Each of the four relays sent its event, heard or not: the answer reports whether a page
  // listens and does not hold the event back.
  ASSERT_EQ(shell.emitted.size(), 4u);
  EXPECT_EQ(shell.emitted[2], std::pair("radio-freq-data"s, std::optional("[3]"s)));
}

// These commands answer success even when the event cannot be sent. Opening the mini player
// differs: there a failed event is the command's error.
TEST_F(CommandsTest, EmissionFailuresAreDropped) {
  shell.fail["emit"] = "no web view";
  EXPECT_EQ(call("relay_radio_command", {{"cmd", "togglePlay"}})->error, std::nullopt);
  EXPECT_EQ(call("request_radio_state")->error, std::nullopt);
}

// The name comes from the services given to the dispatcher and not from the system the test runs
// on.
TEST_F(CommandsTest, PlatformName) { EXPECT_EQ(call("get_platform")->value, "linux"); }

// Without the service the command answers an error. With it, "half" is passed on as true and
// "full" as false.
TEST_F(CommandsTest, SpectrumRateTakesHalfOrFullAndNothingElse) {
  EXPECT_EQ(call("stream_spectrum_rate", {{"rate", "half"}})->error, "the host plays no stream here");
  std::vector<bool> told;
  CommandServices services;
  services.stream_half_rate = [&told](bool half) { told.push_back(half); };
  // The services are moved into the dispatcher, so they have to be filled in before this line.
  CommandDispatcher with_player(shell, std::move(services));
  const auto rate = [&](json value) {
    std::optional<Answer> answer;
    with_player.dispatch("stream_spectrum_rate", {{"rate", value}}, [&](Answer a) { answer = std::move(a); });
    return answer.value();
  };
  EXPECT_EQ(rate("half").error, std::nullopt);
  EXPECT_EQ(rate("full").error, std::nullopt);
  for (const char* bad : {"Half", "half ", "", "30"})
    EXPECT_EQ(rate(bad).error, "a spectrum rate is \"full\" or \"half\", not \"" + std::string(bad) + "\"");
  EXPECT_TRUE(rate(true).error);
  // Exactly two entries: none of the refused rates reached the service, neither the wrong texts
  // nor the value that was not text.
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST_F(CommandsTest, PowerSaverIsAskedOfTheWatchEachTimeAndFalseWithoutOne) {
  EXPECT_EQ(call("get_power_saver")->value, false);  // no watch on this desktop
  bool on = true;
  CommandServices services;
  // Reads the variable through a reference, so the change between the two questions shows whether
  // the command asks again or repeats an earlier answer.
  services.power_saver = [&on] { return on; };
  CommandDispatcher with_watch(shell, std::move(services));
  const auto ask = [&] {
    std::optional<Answer> answer;
    with_watch.dispatch("get_power_saver", json::object(), [&](Answer a) { answer = std::move(a); });
    return answer.value();
  };
  EXPECT_EQ(ask().value, true);
  on = false;
  EXPECT_EQ(ask().value, false);
  EXPECT_TRUE(shell.emitted.empty()) << "asking announces nothing";
}

// Fetches go to the fetch service, never to the worker pool that the window
// routines use: however many hang, a mini player still opens.
TEST_F(CommandsTest, FetchGoesToTheFetchServiceAndAnswersWhenItDoes) {
  std::vector<std::shared_ptr<std::optional<Answer>>> hanging;
  hanging.reserve(8);
  for (int i = 0; i < 8; ++i) hanging.push_back(send("fetch_json", {{"url", "http://x/" + std::to_string(i)}}));
  EXPECT_TRUE(shell.pool_queue.empty());
  for (const auto& answer : hanging) EXPECT_FALSE(*answer);  // not answered inside the dispatcher

  // The pool holds this one task although eight fetches are open, so a single run completes it.
  // There is no main window in this fixture, and opening works all the same.
  auto mini = send("create_mini_player");
  run_pool();
  ASSERT_TRUE(*mini);
  EXPECT_EQ((*mini)->error, std::nullopt);
  EXPECT_TRUE(shell.windows.count("mini"));

  ASSERT_EQ(fetch_replies.size(), 8u);
  // Answered out of order and in part, to show that each reply belongs to its own request: 3
  // fails, 5 succeeds and 0 stays open.
  fetch_replies[3](Answer::failure("HTTP 404 Not Found"));
  fetch_replies[5](Answer::of(json{{"ok", 1}}));
  EXPECT_EQ((*hanging[3])->error, "HTTP 404 Not Found");
  EXPECT_EQ((*hanging[5])->value, (json{{"ok", 1}}));
  EXPECT_FALSE(*hanging[0]);
  EXPECT_EQ(fetched[7], "http://x/7");
}

class MiniPlayerTest : public CommandsTest {
 protected:
  // Gives the shell a main window, then forgets the calls this took, so that a test can compare
  // the list of calls with its own steps.
  void SetUp() override {
    WindowSpec main;
    main.label = "main";
    ASSERT_EQ(shell.create_window(main), kOk);
    shell.calls.clear();
  }
  // The mini-player commands answer from the worker pool, never inline.
  Answer run(const char* name) {
    auto answer = send(name);
    EXPECT_FALSE(*answer) << name << " answered inside the dispatcher";
    run_pool();
    // If the pool ran and still gave no answer, the test sees a failure with its own text instead
    // of reading an empty optional.
    return answer->value_or(Answer::failure("no answer"));
  }
};

// The window is created first, then the main one is hidden, and last the event asks for the
// current state, which the new page does not have yet.
TEST_F(MiniPlayerTest, OpenBuildsTheWindowHidesMainAndAsksForState) {
  Answer a = run("create_mini_player");
  EXPECT_EQ(a.error, std::nullopt);
  EXPECT_EQ(a.value, nullptr);
  const WindowSpec& mini = shell.windows.at("mini").spec;
  EXPECT_EQ(mini.url, "app://localhost/index.html#/mini");
  EXPECT_EQ(mini.title, "Sunavella FM \xE2\x80\x94 Mini Player");
  // Counts bytes, not characters: the dash takes three in UTF-8, so 13 + 3 + 12 = 28.
  EXPECT_EQ(mini.title.size(), 28u);
  EXPECT_EQ(std::pair(mini.width, mini.height), std::pair(340, 120));
  EXPECT_TRUE(mini.keep_above && mini.transparent && mini.visible && mini.centered);
  EXPECT_FALSE(mini.decorated || mini.resizable);
  EXPECT_FALSE(shell.windows.at("main").visible);
  EXPECT_EQ(shell.emitted, (std::vector{std::pair("radio-request-state"s, std::optional<std::string>())}));
}

// The exact list of calls proves that nothing was created or hidden: the second request ends after
// the focus, and a main window shown in the meantime stays visible.
TEST_F(MiniPlayerTest, OpenWithAMiniWindowOnlyFocusesIt) {
  ASSERT_EQ(run("create_mini_player").error, std::nullopt);
  ASSERT_EQ(shell.show_window("main"), kOk);
  shell.emitted.clear();
  shell.calls.clear();
  EXPECT_EQ(run("create_mini_player").error, std::nullopt);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"focus mini"}));
  EXPECT_TRUE(shell.windows.at("main").visible);
  EXPECT_TRUE(shell.emitted.empty());
}

// Each case fails one step further on, and the steps before it stay done. When the event fails,
// the main window has already been hidden and is not shown again.
TEST_F(MiniPlayerTest, FailuresAnswerTheShellsTextAndStopThere) {
  struct Case {
    const char* operation;
    bool main_hidden;
    bool event_sent;
  } cases[] = {
      {"create", false, false},  // e.g. another call took the label first
      {"hide", false, false},
      {"emit", true, false},
  };
  for (const auto& c : cases) {
    // Removes the window directly from the fake; with it still there the command would focus it
    // and not reach the step meant to fail.
    shell.windows.erase("mini");
    ASSERT_EQ(shell.show_window("main"), kOk);
    shell.emitted.clear();
    shell.fail = {{c.operation, std::string("cannot ") + c.operation}};
    EXPECT_EQ(run("create_mini_player").error, std::string("cannot ") + c.operation);
    EXPECT_EQ(!shell.windows.at("main").visible, c.main_hidden) << c.operation;
    EXPECT_EQ(!shell.emitted.empty(), c.event_sent) << c.operation;
  }
}

// The second round has no mini window left to close, and the main window is still shown and
// focused.
TEST_F(MiniPlayerTest, CloseShowsAndFocusesMainWithOrWithoutAMiniWindow) {
  ASSERT_EQ(run("create_mini_player").error, std::nullopt);
  shell.windows.at("main").focused = false;
  EXPECT_EQ(run("close_mini_player").value, nullptr);
  EXPECT_FALSE(shell.has_window("mini"));  // really closed, not hidden
  EXPECT_TRUE(shell.windows.at("main").visible && shell.windows.at("main").focused);

  ASSERT_EQ(shell.hide_window("main"), kOk);
  shell.windows.at("main").focused = false;
  EXPECT_EQ(run("close_mini_player").error, std::nullopt);
  EXPECT_TRUE(shell.windows.at("main").visible && shell.windows.at("main").focused);
}

// The failures follow the order of closing: close the mini window, show the main one, focus it.
// Each ends the routine at that point, so a failed close leaves the main window hidden, while a
// failed focus leaves it shown.
TEST_F(MiniPlayerTest, CloseFailures) {
  ASSERT_EQ(run("create_mini_player").error, std::nullopt);
  shell.fail = {{"close", "cannot close"}};
  EXPECT_EQ(run("close_mini_player").error, "cannot close");
  EXPECT_FALSE(shell.windows.at("main").visible);  // untouched

  // Replaces the whole table of failures, so closing works again and the routine gets as far as
  // showing the main window.
  shell.fail = {{"show", "cannot show"}};
  EXPECT_EQ(run("close_mini_player").error, "cannot show");
  EXPECT_EQ(shell.calls.back(), "show main");  // no focus after a failed show

  shell.fail = {{"focus", "cannot focus"}};
  EXPECT_EQ(run("close_mini_player").error, "cannot focus");
  EXPECT_TRUE(shell.windows.at("main").visible);
}

// Calls the two routines directly, without dispatcher or pool. A missing main window is no error
// for either: the steps that concern it do not stop the rest.
TEST(MiniPlayer, WithoutAMainWindowBothRoutinesGoOn) {
  FakeShell shell;
  EXPECT_EQ(open_mini_player(shell), kOk);
  EXPECT_TRUE(shell.has_window("mini"));
  EXPECT_EQ(close_mini_player(shell), kOk);
  EXPECT_FALSE(shell.has_window("mini"));
}

}  // namespace
}  // namespace sunavella
