// Inputs found by the fuzz targets of tests/fuzz, kept as plain test cases so
// the faults stay fixed without a fuzzing run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/fetch.h"

namespace sunavella {
namespace {

const std::string kUrl = "https://station.test/now-playing.json";

TEST(FetchAnswer, StatusDecidesBeforeTheBodyIsLookedAt) {
  const struct {
    long status;
    std::string body;
    std::string error;  // empty: the body's document is the answer
  } cases[] = {
      {200, R"({"title":"x"})", ""},
      {299, "[]", ""},
      {199, "{}", "HTTP 199 <unknown status code>"},
      {300, "{}", "HTTP 300 Multiple Choices"},
      {404, R"({"error":"x"})", "HTTP 404 Not Found"},
      {0, "{}", "HTTP 0 <unknown status code>"},
      {500, "not json at all", "HTTP 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const FetchResult result = fetch_answer(c.status, c.body, kUrl);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error;
      EXPECT_EQ(*result.value, nlohmann::json::parse(c.body));
    } else {
      EXPECT_FALSE(result.ok());
      EXPECT_EQ(result.error, c.error);
    }
  }
}

// A body whose unfinished string holds "'; " used to end the removal of the
// parser's excerpt early, so the rest of the body came out in the error text;
// a long number that overflows was quoted whole.
TEST(FetchAnswer, DecodingErrorsNeverRepeatTheBody) {
  const std::string long_number = "1" + std::string(400, '7') + "e400";
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"unfinished string with a quote and semicolon", "\"abc'; SECRET",
       "body is not JSON: parse error at line 1, column 14: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {"excerpt that imitates an expected clause", "[1,\"x'; SECRET'; expected ']",
       "body is not JSON: parse error at line 1, column 29: syntax error while parsing value - "
       "invalid string: missing closing quote; expected ']'"},
      {"overflowing number", long_number, "body is not JSON: number overflow parsing"},
      {"a genuine expected clause is kept", R"({"a" 1})",
       "body is not JSON: parse error at line 1, column 6: syntax error while parsing object "
       "separator - unexpected number literal; expected ':'"},
      {"invalid literal", "tru'; SECRET",
       "body is not JSON: parse error at line 1, column 4: syntax error while parsing value - "
       "invalid literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchResult result = fetch_answer(200, c.body, kUrl);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error, c.error + " (" + kUrl + ")");
    EXPECT_EQ(result.error.find("SECRET"), std::string::npos);
    EXPECT_EQ(result.error.find("7777"), std::string::npos);
  }
}

}  // namespace
}  // namespace sunavella
