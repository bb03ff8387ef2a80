/*
 * Checks the steps from a playlist's address and bytes to the stream addresses it lists. The kind
 * is told from the address or the content type, HLS is recognised by its tags, bytes of several
 * encodings become UTF-8, and relative entries are resolved against the playlist's own address.
 * parse_playlist brings decoding and resolving together and gives the http and https entries in
 * order, with a count of those it skipped. The tests are mainly tables, read against kBase.
 */
#include "player/playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sunavella {
namespace {

using Urls = std::vector<std::string>;
// Has a directory, a file name and a query, so the tests can show which of these a relative entry
// keeps: live.mp3 replaces the last two, while ?token=2 replaces the query alone.
constexpr const char* kBase = "http://radio.test/lists/station.m3u?token=1";

TEST(PlaylistKindTest, ByTheAddressPathsExtensionOrTheContentType) {
  struct Case {
    const char* address;
    PlaylistKind kind;
  };
  // Only the end of the path counts, in any case and with the query and fragment left out, so .m3u
  // inside a query or in a directory's name makes no playlist. The extension is compared whole, or
  // m3u8 would pass as m3u.
  const Case addresses[] = {
      {"http://radio.test/live.m3u", PlaylistKind::M3u},
      {"https://radio.test/LIVE.M3U?x=1#top", PlaylistKind::M3u},
      {"http://radio.test/listen.pls", PlaylistKind::Pls},
      {"http://radio.test/a/b.XSPF", PlaylistKind::Xspf},
      {"http://radio.test/live.m3u8", PlaylistKind::None},  // HLS
      {"http://radio.test/live.mp3?list=.m3u", PlaylistKind::None},
      {"http://radio.test/live.m3u/stream", PlaylistKind::None},
      {"http://radio.pls/live", PlaylistKind::None},  // the host's name is no extension
      {"http://radio.test/m3u", PlaylistKind::None},
  };
  for (const auto& c : addresses) EXPECT_EQ(playlist_kind_of_address(c.address), c.kind) << c.address;

  struct Type {
    const char* type;
    PlaylistKind kind;
  };
  // Case and parameters such as the charset are ignored. An empty type must give None, so that it
  // is not taken for a match.
  const Type types[] = {
      {"audio/x-mpegurl", PlaylistKind::M3u},
      {"Audio/MPEGURL; charset=utf-8", PlaylistKind::M3u},
      {"audio/x-scpls", PlaylistKind::Pls},
      {"application/xspf+xml", PlaylistKind::Xspf},
      {"application/vnd.apple.mpegurl", PlaylistKind::None},  // HLS
      {"audio/mpeg", PlaylistKind::None},
      {"", PlaylistKind::None},
  };
  for (const auto& c : types) EXPECT_EQ(playlist_kind_of_type(c.type), c.kind) << c.type;
}

TEST(PlaylistKindTest, HlsIsToldByItsTags) {
  // Media and master playlists have different tags, and either is enough, also after a byte order
  // mark and with CRLF. #EXTM3U and #EXTINF prove nothing, since ordinary M3U files have them too,
  // and a tag in the middle of a line does not count.
  EXPECT_TRUE(looks_like_hls("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n"));
  EXPECT_TRUE(looks_like_hls("\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=128000\r\nlow.m3u8\r\n"));
  EXPECT_FALSE(looks_like_hls("#EXTM3U\n#EXTINF:-1,Station\nhttp://radio.test/live.mp3\n"));
  EXPECT_FALSE(looks_like_hls("[playlist]\nFile1=http://radio.test/#EXT-X-TARGETDURATION\n"));
}

TEST(PlaylistAddressTest, RelativeEntriesAreReadAgainstThePlaylistsAddress) {
  struct Case {
    const char* reference;
    const char* expected;
  };
  // Steps up stop at the root: from /lists/ the first .. leads to / and the other two change
  // nothing. A reference that starts with // keeps only the scheme of the base, and one with its
  // own scheme keeps nothing.
  const Case table[] = {
      {"live.mp3", "http://radio.test/lists/live.mp3"},
      {"./live.mp3", "http://radio.test/lists/live.mp3"},
      {"../live.mp3", "http://radio.test/live.mp3"},
      {"../../../live.mp3", "http://radio.test/live.mp3"},
      {"/mounts/live.mp3?x=1", "http://radio.test/mounts/live.mp3?x=1"},
      {"//cdn.test/live.mp3", "http://cdn.test/live.mp3"},
      {"https://other.test/a", "https://other.test/a"},
      {"?token=2", "http://radio.test/lists/station.m3u?token=2"},
      {"sub/dir/../x.aac", "http://radio.test/lists/sub/x.aac"},
  };
  for (const auto& c : table) EXPECT_EQ(resolve_address(kBase, c.reference), c.expected) << c.reference;
  // A base without a path still needs a slash between the host and the entry. An empty result,
  // below, tells that the base was no address.
  EXPECT_EQ(resolve_address("http://radio.test", "live"), "http://radio.test/live");
  EXPECT_EQ(resolve_address("not an address", "live"), "");
}

TEST(PlaylistTextTest, EncodingsBecomeUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Bytes that are not valid UTF-8 from start to end are read as Latin-1, one character a byte, so
  // E9 becomes C3 A9. The byte order mark chooses UTF-16 and is dropped; the pair D83D DE00 is
  // joined to U+1F600, which is F0 9F 98 80. The UTF-16 rows give their length because they
  // contain zero bytes.
  const Case table[] = {
      {"utf-8", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"utf-8 with a byte order mark", "\xEF\xBB\xBFhttp://a", "http://a"},
      {"latin-1", "Caf\xE9", "Caf\xC3\xA9"},
      {"a truncated utf-8 sequence reads as latin-1", "ab\xC3", "ab\xC3\x83"},
      {"an overlong form reads as latin-1", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"utf-16 little endian", std::string("\xFF\xFEh\0t\0\xE9\0", 8), "ht\xC3\xA9"},
      {"utf-16 big endian with a pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : table) EXPECT_EQ(playlist_text(c.bytes), c.text) << c.name;
}

TEST(PlaylistParseTest, EveryFormGivesItsHttpEntriesInOrder) {
  struct Case {
    const char* name;
    std::string text;
    // None stands for a form that is not known beforehand and has to be found from the text
    // itself.
    PlaylistKind hint;
    Urls urls;
    std::size_t skipped;
  };
  const Case table[] = {
      {"extended m3u with CRLF and comments",
       "#EXTM3U\r\n#EXTINF:-1,Main\r\nhttp://radio.test/live.mp3\r\n\r\n# a note\r\nhttps://radio.test/live.aac\r\n",
       PlaylistKind::M3u,
       {"http://radio.test/live.mp3", "https://radio.test/live.aac"},
       0},
      {"bare m3u, relative, with a BOM",
       "\xEF\xBB\xBFlive.mp3\n  ../backup.mp3  \n",
       PlaylistKind::None,
       {"http://radio.test/lists/live.mp3", "http://radio.test/backup.mp3"},
       0},
      {"pls by its numbers",
       "[playlist]\r\nNumberOfEntries=2\r\nFile2=http://b.test/\r\nTitle1=A\r\nFile1=http://a.test/\r\nVersion=2\r\n",
       PlaylistKind::None,
       {"http://a.test/", "http://b.test/"},
       0},
      {"pls keys in any case, spaces around",
       "[Playlist]\nfile1 = http://a.test/x\nFILE2=live.ogg\n",
       PlaylistKind::Pls,
       {"http://a.test/x", "http://radio.test/lists/live.ogg"},
       0},
      {"xspf with entities and a prefix",
       "<?xml version=\"1.0\"?>\n<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList>"
       "<track><title>A &amp; B</title><location>http://a.test/live?x=1&amp;y=2</location></track>"
       "<track><x:location>\n  http://b.test/&#108;ive  \n</x:location></track>"
       "<track><location><![CDATA[http://c.test/?a=1&b=2]]></location></track></trackList></playlist>",
       PlaylistKind::Xspf,
       {"http://a.test/live?x=1&y=2", "http://b.test/live", "http://c.test/?a=1&b=2"},
       0},
      {"xspf relative",
       "<playlist><trackList><track><location>live.mp3</location></track></trackList></playlist>",
       PlaylistKind::None,
       {"http://radio.test/lists/live.mp3"},
       0},
      {"only other schemes",
       "udp://239.0.0.1:1234\nfile:///srv/radio.mp3\nrtsp://radio.test/live\n",
       PlaylistKind::M3u,
       {},
       3},
      {"other schemes mixed in",
       "[playlist]\nFile1=mms://radio.test/\nFile2=http://radio.test/live\n",
       PlaylistKind::Pls,
       {"http://radio.test/live"},
       1},
      {"prose is no address", "this is not a playlist\n<html>", PlaylistKind::M3u, {}, 2},
      {"empty", "", PlaylistKind::M3u, {}, 0},
      {"a bare scheme", "http://\n", PlaylistKind::M3u, {}, 1},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const auto entries = parse_playlist(c.text, kBase, c.hint);
    EXPECT_EQ(entries.urls, c.urls);
    EXPECT_EQ(entries.skipped, c.skipped);
  }
}

TEST(PlaylistParseTest, LatinOneEntriesComeOutAsUtf8) {
  // The single byte E9 makes the whole text invalid as UTF-8, so it is read as Latin-1. No hint is
  // given here, so the form has to be told from the text.
  const auto entries = parse_playlist("#EXTM3U\nhttp://radio.test/caf\xE9.mp3\n", kBase);
  EXPECT_EQ(entries.urls, Urls{"http://radio.test/caf\xC3\xA9.mp3"});
}

TEST(PlaylistParseTest, AtMostTheFirstThirtyTwoEntriesAreTaken) {
  std::string text;
  // The number in each address is its position, so the last one kept shows where the list was cut:
  // counting from 0, the 32nd entry is 31.
  for (int i = 0; i < 200; ++i) text += "http://radio.test/" + std::to_string(i) + "\n";
  const auto entries = parse_playlist(text, kBase);
  // An ASSERT, because front() and back() may not be called on an empty vector.
  ASSERT_EQ(entries.urls.size(), kMaxPlaylistEntries);
  EXPECT_EQ(entries.urls.front(), "http://radio.test/0");
  EXPECT_EQ(entries.urls.back(), "http://radio.test/31");
}

}  // namespace
}  // namespace sunavella
