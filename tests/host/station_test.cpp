/*
 * Checks the text built from the station's addresses, and where the app's data directory lies.
 * Most tests start from a StationAddresses value, optionally moved to another origin by
 * with_origin, and compare the policy or script text made from it. Policy tests compare whole
 * strings or whole directives, so a changed source or order shows up. The last test changes the
 * process environment and puts it back at the end.
 */
#include "app/station.h"

#include <gtest/gtest.h>

#include "base/paths.h"

#include <cstdlib>

namespace sunavella {
namespace {

TEST(Station, OriginOverrideKeepsEveryPath) {
  const StationAddresses built_in{"https://sunavellafm.com", "https://radio.sunavellafm.com",
                                  "https://cast.example.net/sunavella-fm/live.mp3?x=1"};
  auto moved = with_origin(built_in, "http://127.0.0.1:8123", nullptr);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->website, "http://127.0.0.1:8123");
  EXPECT_EQ(moved->station_server, "http://127.0.0.1:8123");
  // Only scheme and host change: the path /sunavella-fm/live.mp3 and the query ?x=1 carry over
  // from the built-in stream.
  EXPECT_EQ(moved->stream, "http://127.0.0.1:8123/sunavella-fm/live.mp3?x=1");
}

TEST(Station, BadOverridesAreRefusedWithAReason) {
  // An override must be a bare http origin. The quote and semicolon case matters because the
  // origin is copied into the policy, where a semicolon ends a directive.
  for (const char* bad : {"127.0.0.1:8123", "ftp://host", "http://", "http://host/path", "http://host?q",
                          "http://ho st", "http://h'; script-src *", "file:///etc"}) {
    std::string why;
    EXPECT_FALSE(with_origin(built_in_station(), bad, &why)) << bad;
    EXPECT_NE(why.find("SUNAVELLA_STATION_ORIGIN"), std::string::npos) << bad;
  }
}

TEST(Station, PolicyAdmitsEachRoleOverItsSchemes) {
  const std::string csp = content_security_policy(built_in_station());
  EXPECT_EQ(csp,
            "default-src 'self'; "
            "script-src 'self'; "
            "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
            "img-src 'self' data: https: blob: asset:; "
            "media-src 'self' https: blob: http:; "
            "font-src 'self' data: https://fonts.gstatic.com; "
            "connect-src 'self' https://radio.sunavellafm.com http://radio.sunavellafm.com "
            "https://sunavellafm.com ipc:; "
            "frame-src 'self' https://radio.sunavellafm.com blob:");
}

TEST(Station, OnlyAutomationAdmitsEvaluatedScripts) {
  const auto s = built_in_station();
  for (const std::string& csp : {content_security_policy(s), content_security_policy_meta(s)})
    EXPECT_NE(csp.find("; script-src 'self'; "), std::string::npos) << csp;
  for (const std::string& csp : {content_security_policy(s, true), content_security_policy_meta(s, true)}) {
    // Equal first and last positions mean the text occurs at most once; the next check places that
    // one in style-src.
    EXPECT_NE(csp.find("; script-src 'self' 'unsafe-eval'; "), std::string::npos) << csp;
    // inline styles only, as without automation
    EXPECT_EQ(csp.find("'unsafe-inline'"), csp.rfind("'unsafe-inline'")) << csp;
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos) << csp;
  }
}

TEST(Station, MetaPolicyAddsOnlyTheAssetSchemeToTheDefault) {
  const auto s = built_in_station();
  const std::string header = content_security_policy(s), meta = content_security_policy_meta(s);
  EXPECT_TRUE(meta.starts_with("default-src 'self' asset:; script-src"));
  // From script-src onwards both policies must be identical, so asset: in default-src is the sole
  // difference.
  EXPECT_EQ(meta.substr(meta.find("; script-src")), header.substr(header.find("; script-src")));
}

TEST(Station, PolicyFollowsTheOverride) {
  auto moved = with_origin(built_in_station(), "http://127.0.0.1:9000", nullptr);
  const std::string csp = content_security_policy(*moved);
  // The https: source does not cover a plain http origin, so images need it listed by name.
  EXPECT_NE(csp.find("img-src 'self' data: https: blob: asset: http://127.0.0.1:9000;"), std::string::npos);
  // Website and station server now share one origin, so it appears once per scheme instead of
  // being repeated for the website.
  EXPECT_NE(csp.find("connect-src 'self' https://127.0.0.1:9000 http://127.0.0.1:9000 ipc:;"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'self' http://127.0.0.1:9000 blob:"), std::string::npos);
  EXPECT_EQ(csp.find("sunavellafm.com"), std::string::npos);
}

TEST(Station, ScriptTextCannotBreakOut) {
  EXPECT_EQ(json_for_script(R"({"a":"</script><script>x()</script>"})"),
            R"({"a":"\u003c/script>\u003cscript>x()\u003c/script>"})");
  // U+2028 and U+2029 are escaped; U+2027, differing only in the last byte, must pass through raw.
  EXPECT_EQ(json_for_script("\"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7\""), "\"\\u2028\\u2029\xE2\x80\xA7\"");
  const std::string script = station_script({"http://a", "http://b", "http://c/</script>"});
  EXPECT_EQ(script,
            "window.__SUNAVELLA_STATION__ = Object.freeze({\"stationServer\":\"http://b\","
            "\"stream\":\"http://c/\\u003c/script>\",\"website\":\"http://a\"});");
}

TEST(Paths, DataDirectoryFollowsXdg) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate what getenv returned; afterwards the old
  // pointers serve only to tell unset from empty.
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";

  setenv("XDG_DATA_HOME", "/tmp/xdg/", 1);
  EXPECT_EQ(app_data_dir(), "/tmp/xdg/com.sunavellafm.desktop");
  setenv("XDG_DATA_HOME", "relative/dir", 1);  // not absolute: ignored
  setenv("HOME", "/home/listener", 1);
  EXPECT_EQ(app_data_dir(), "/home/listener/.local/share/com.sunavellafm.desktop");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_dir(), "/home/listener/.local/share/com.sunavellafm.desktop");
  unsetenv("HOME");
  EXPECT_FALSE(app_data_dir());

  old_xdg ? setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
  old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace sunavella
