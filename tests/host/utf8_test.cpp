#include "base/utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace sunavella {
namespace {

using namespace std::string_literals;

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(RepairedUtf8, ReplacesEachIllFormedByteAndNulAndKeepsTheRest) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  for (const Case& c : {
           Case{"ASCII", "Metta Sutta", "Metta Sutta"},
           Case{"well-formed, up to four bytes", "\xC3\x91 \xE2\x80\xA6 \xF0\x9F\x98\x80",
                "\xC3\x91 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
           Case{"empty", "", ""},
           Case{"overlong slash, two bytes",
                "a\xC0\xAF"
                "b",
                "a" + kFFFD + kFFFD + "b"},
           Case{"overlong slash, three bytes", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
           Case{"an emoji cut short at the end", "Om \xF0\x9F\x98", "Om " + kFFFD + kFFFD + kFFFD},
           Case{"a surrogate encoded in UTF-8", "\xED\xA0\xBD!", kFFFD + kFFFD + kFFFD + "!"},
           Case{"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
           Case{"a stray continuation byte", "x\x80y", "x" + kFFFD + "y"},
           Case{"NUL", "a\0b"s, "a" + kFFFD + "b"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(repaired_utf8(c.in), c.out);
  }
}

TEST(RepairedJson, AStrictParserReadsTheDocumentWithReplacementsForWhatCannotBeText) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
    std::string title;    // as read from the repaired text
    bool refused = true;  // by the strict parser as it is
  };
  for (const Case& c : {
           Case{"a lone high surrogate (half an emoji)", R"({"title":"Om \ud83d","isPlaying":true})",
                R"({"title":"Om \ufffd","isPlaying":true})", "Om " + kFFFD},
           Case{"a lone low surrogate", R"({"title":"\ude00x"})", R"({"title":"\ufffdx"})", kFFFD + "x"},
           Case{"a high surrogate before another escape", R"({"title":"\ud83d\n"})", R"({"title":"\ufffd\n"})",
                kFFFD + "\n"},
           Case{"a lone high before a whole pair", R"({"title":"\ud83d\ud83d\ude00"})",
                R"({"title":"\ufffd\ud83d\ude00"})", kFFFD + "\xF0\x9F\x98\x80"},
           // read as it is, but a NUL ends the text on the desktop
           Case{"an escaped NUL", R"({"title":"a\u0000b"})", R"({"title":"a\ufffdb"})", "a" + kFFFD + "b", false},
           Case{"a raw NUL", "{\"title\":\"a\0b\"}"s, "{\"title\":\"a" + kFFFD + "b\"}", "a" + kFFFD + "b"},
           Case{"an overlong sequence", "{\"title\":\"a\xC0\xAF\"}", "{\"title\":\"a" + kFFFD + kFFFD + "\"}",
                "a" + kFFFD + kFFFD},
           Case{"a raw tab", "{\"title\":\"a\tb\"}", R"({"title":"a\u0009b"})", "a\tb"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nlohmann::json::parse(c.in, nullptr, false).is_discarded(), c.refused);
    const std::string repaired = repaired_json(c.in);
    EXPECT_EQ(repaired, c.out);
    const auto doc = nlohmann::json::parse(repaired, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc.value("title", std::string("(none)")), c.title);
  }
}

TEST(RepairedJson, LeavesWellFormedTextAsItIs) {
  for (const std::string& text : {
           R"({"title":"\ud83d\ude00 \uD83D\uDE00","n":1.5,"a":[true,null]})"s,
           // a backslash escaped before "ud83d" is no escape of a surrogate
           R"({"title":"C:\\ud83d"})"s,
           R"({"t":"\"\\\/\b\f\n\r\t\u00e9"})"s,
           "{\"title\":\"\xF0\x9F\x98\x80 \xC3\x91\"}"s,
           R"("\ud83d\ude00")"s,
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(repaired_json(text), text);
    EXPECT_FALSE(nlohmann::json::parse(repaired_json(text), nullptr, false).is_discarded());
  }
}

TEST(RepairedJson, TextThatIsNotJsonStaysNotJson) {
  for (const std::string& text : {R"({"title":)"s, "not json"s, R"({"title":"\q"})"s, "{\"a\":1}\xC0"s, R"("\ud8)"s}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(nlohmann::json::parse(repaired_json(text), nullptr, false).is_discarded());
  }
}

}  // namespace
}  // namespace sunavella
