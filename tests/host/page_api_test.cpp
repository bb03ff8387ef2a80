/*
 * Sends JSON messages to a PageApi as a page in a named window would, and checks the answer
 * together with what the shell and the services saw. Tests go through send(), which hands the
 * window's label and the message to handle(); only malformed text is passed to handle() directly.
 * From there a message reaches the CommandDispatcher, the FakeShell or one of the callbacks given
 * to the api. Those callbacks work on the fixture's own fields, so a test empties auto_start or
 * fills shell.fail to make an operation fail, and reads opened or relayed_states to see what got
 * through.
 */
#include "page/page_api.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace sunavella {
namespace {

using nlohmann::json;
using testing::FakeShell;

class PageApiTest : public ::testing::Test {
 protected:
  FakeShell shell;
  // Declared after shell and before api: members are constructed in the order of declaration, and
  // each of the three is passed to the next ones. The first service gives "v" whatever it is
  // asked, which is what the store_get test expects back.
  CommandDispatcher commands{
      shell, CommandServices{[](std::string_view) { return std::optional<std::string>("v"); },
                             [](const std::string&, const std::string&) {}, [](std::string_view) {},
                             [](const std::string&, const Reply& reply) { reply(Answer::of(nullptr)); }, "linux"}};
  std::optional<bool> auto_start = false;  // nullopt: the facility fails
  std::vector<std::string> opened;
  PageApi api{shell, commands,
              PageServices{
                  [this](bool enable) -> Status {
                    if (!auto_start) return "permission denied";
                    auto_start = enable;
                    return kOk;
                  },
                  [this]() -> std::variant<bool, std::string> {
                    // The text is wrapped in std::string so that it plainly picks the error
                    // alternative of the variant; a char pointer would also convert to bool.
                    if (!auto_start) return std::string("permission denied");
                    return *auto_start;
                  },
                  [this](std::string_view url) -> Status {
                    // Refusing comes before recording, so opened holds only the addresses that
                    // were let through.
                    if (url.starts_with("file:")) return "refused";
                    opened.emplace_back(url);
                    return kOk;
                  },
                  [] {
                    return json{{"platform", "linux"}};
                  },
                  [this](std::string_view snapshot) { relayed_states.emplace_back(snapshot); },
              }};
  std::vector<std::string> relayed_states;

  void SetUp() override {
    // Both windows must exist before a message names them. A failed ASSERT in SetUp makes
    // googletest skip the test's body.
    for (const char* label : {"main", "mini"}) {
      WindowSpec spec;
      spec.label = label;
      ASSERT_EQ(shell.create_window(spec).value_or(""), "");  // no error text
    }
  }

  // The answer is captured by reference and returned as soon as handle() comes back, so the api
  // has to reply before then. "unanswered" is no JSON that a test expects, so a comparison of json
  // fails if no reply came.
  PageAnswer send(const std::string& label, const json& message) {
    PageAnswer answer{"unanswered", std::nullopt};
    api.handle(label, message, [&](PageAnswer a) { answer = std::move(a); });
    return answer;
  }
};

TEST_F(PageApiTest, InvokesCommandsAndPassesTheirAnswers) {
  // Answers are JSON text, so the stored string v arrives with its quotes around it.
  EXPECT_EQ(send("main", {{"kind", "invoke"}, {"cmd", "store_get"}, {"args", {{"key", "k"}}}}).json, "\"v\"");
  EXPECT_EQ(send("main", {{"kind", "invoke"}, {"cmd", "get_platform"}}).json, "\"linux\"");
  // Command names are matched by case: the same name with capitals is refused.
  auto refused = send("main", {{"kind", "invoke"}, {"cmd", "Get_Platform"}});
  EXPECT_TRUE(refused.error);
}

TEST_F(PageApiTest, WindowOperationsActOnTheCallingWindowOnly) {
  // The message names no window; the label passed to handle() alone decides which one is acted on.
  // Checking the other window after each operation shows that it was left alone.
  EXPECT_EQ(send("mini", {{"kind", "window"}, {"op", "toggleMaximize"}}).error, std::nullopt);
  EXPECT_TRUE(shell.windows.at("mini").maximized);
  EXPECT_FALSE(shell.windows.at("main").maximized);
  EXPECT_EQ(send("mini", {{"kind", "window"}, {"op", "isMaximized"}}).json, "true");
  send("mini", {{"kind", "window"}, {"op", "toggleMaximize"}});
  EXPECT_FALSE(shell.windows.at("mini").maximized);

  send("main", {{"kind", "window"}, {"op", "minimize"}});
  EXPECT_TRUE(shell.windows.at("main").minimized);
  EXPECT_FALSE(shell.windows.at("mini").minimized);

  send("main", {{"kind", "window"}, {"op", "startDrag"}});
  EXPECT_EQ(shell.calls.back(), "drag main");

  EXPECT_TRUE(send("main", {{"kind", "window"}, {"op", "setSize"}}).error);  // not granted
  // A text set under the operation's name makes the fake shell fail it, and that text must reach
  // the page unchanged as the error.
  shell.fail["minimize"] = "cannot minimise";
  EXPECT_EQ(send("main", {{"kind", "window"}, {"op", "minimize"}}).error, "cannot minimise");
}

TEST_F(PageApiTest, LoginItemAndUrlOpener) {
  EXPECT_EQ(send("main", {{"kind", "loginItem"}, {"op", "enable"}}).json, "true");
  EXPECT_EQ(send("main", {{"kind", "loginItem"}, {"op", "query"}}).json, "true");
  // Disabling answers true as well: the answer tells that the change succeeded, and the query
  // after it tells the state, now false.
  EXPECT_EQ(send("main", {{"kind", "loginItem"}, {"op", "disable"}}).json, "true");
  EXPECT_EQ(send("main", {{"kind", "loginItem"}, {"op", "query"}}).json, "false");
  // Emptying the optional makes both login item callbacks fail; setting it to false would only
  // mean that the item is switched off.
  auto_start.reset();
  EXPECT_EQ(send("main", {{"kind", "loginItem"}, {"op", "query"}}).error, "permission denied");
  EXPECT_EQ(send("main", {{"kind", "loginItem"}, {"op", "enable"}}).error, "permission denied");

  EXPECT_EQ(send("main", {{"kind", "openUrl"}, {"url", "https://sunavellafm.com"}}).json, "true");
  EXPECT_EQ(send("main", {{"kind", "openUrl"}, {"url", "file:///etc/passwd"}}).error, "refused");
  EXPECT_EQ(opened, std::vector<std::string>{"https://sunavellafm.com"});
}

// The host keeps up with the main window's player from its relayed
// snapshots; the mini window's relays (it never plays) and other commands
// are not its state.
TEST_F(PageApiTest, OnlyTheMainWindowsStateRelaysAreNoted) {
  // The argument is itself a text that holds JSON, and it is noted as it stands, not parsed and
  // written anew. Of the four messages below only the first is noted: the second comes from the
  // other window, the third is another command and the fourth carries a number in place of a text.
  const json relay = {{"kind", "invoke"}, {"cmd", "relay_radio_state"}, {"args", {{"json", R"({"isPlaying":true})"}}}};
  EXPECT_EQ(send("main", relay).error, std::nullopt);
  EXPECT_EQ(send("mini", relay).error, std::nullopt);
  send("main", {{"kind", "invoke"}, {"cmd", "relay_freq_data"}, {"args", {{"json", "[1,2]"}}}});
  send("main", {{"kind", "invoke"}, {"cmd", "relay_radio_state"}, {"args", {{"json", 5}}}});  // refused
  EXPECT_EQ(relayed_states, std::vector<std::string>{R"({"isPlaying":true})"});
  EXPECT_EQ(shell.emitted.front().first, "radio-state");  // relayed as ever
}

TEST_F(PageApiTest, QuitEndsTheProgramWithCodeZeroFromEitherWindow) {
  // An unknown operation must give an error and leave the exit code unset.
  EXPECT_TRUE(send("main", {{"kind", "app"}, {"op", "restart"}}).error);
  EXPECT_EQ(shell.exit_code, std::nullopt);
  for (const char* label : {"mini", "main"}) {
    // Cleared for each window, so that the second one cannot pass on the code left by the first.
    shell.exit_code.reset();
    EXPECT_EQ(send(label, {{"kind", "app"}, {"op", "quit"}}).error, std::nullopt) << label;
    EXPECT_EQ(shell.exit_code, 0) << label;
  }
}

TEST_F(PageApiTest, MalformedMessagesAreRefused) {
  for (const char* text : {"not json", "[1,2]", "{\"kind\":5}", "{\"kind\":\"exec\"}", "null"}) {
    PageAnswer answer{"unanswered", std::nullopt};
    // With exceptions switched off, json::parse gives a discarded value for "not json", and
    // handle() has to cope with that too. The other texts are valid JSON of the wrong shape.
    api.handle("main", json::parse(text, nullptr, false), [&](PageAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(answer.error) << text;
  }
}

}  // namespace
}  // namespace sunavella
