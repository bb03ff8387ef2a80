// Playlists of streams that stations publish beside their mounts: M3U, PLS
// and XSPF. A playlist is a small text file that names one or more stream
// addresses; the player fetches it, reads its entries and plays the first one
// that sounds. HLS (an .m3u8 address, application/vnd.apple.mpegurl) looks
// like M3U but is one stream made of segments: GStreamer plays it itself, so
// it is no playlist here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sunavella {

enum class PlaylistKind { None, M3u, Pls, Xspf };

// The most entries taken from one playlist; the rest are ignored.
inline constexpr std::size_t kMaxPlaylistEntries = 32;
// The largest playlist read.
inline constexpr std::size_t kMaxPlaylistBytes = 64 * 1024;

// The kind an address names by the extension of its path (the query and the
// fragment are not looked at; case does not matter): .m3u, .pls, .xspf.
PlaylistKind playlist_kind_of_address(std::string_view url);
// The kind a Content-Type names (parameters such as "; charset=" ignored):
// audio/x-mpegurl, audio/mpegurl, audio/x-scpls, application/xspf+xml.
PlaylistKind playlist_kind_of_type(std::string_view content_type);

// Whether the text is a live HLS media or master playlist (M3U with #EXT-X-
// tags), which a station may also serve as audio/x-mpegurl.
bool looks_like_hls(std::string_view text);

// The text as UTF-8: a UTF-8 byte order mark is dropped, UTF-16 with a byte
// order mark is converted, text that is not valid UTF-8 is read as Latin-1.
std::string playlist_text(std::string_view bytes);

// The address `reference` names when read against the absolute address
// `base`: absolute, scheme-relative, an absolute path, a relative path or a
// query only, with "." and ".." segments removed. Empty when neither has a
// scheme.
std::string resolve_address(std::string_view base, std::string_view reference);

struct PlaylistEntries {
  std::vector<std::string> urls;  // http and https entries in order, at most kMaxPlaylistEntries
  std::size_t skipped = 0;        // entries with another scheme (udp, file, rtsp...)
};

// Reads the entries of a playlist (its raw bytes) fetched from `base`.
// The text itself decides its kind where it can ("[playlist]" is PLS, an XML
// text is XSPF); `hint` (from the address or the content type) otherwise,
// and M3U without one.
PlaylistEntries parse_playlist(std::string_view bytes, std::string_view base, PlaylistKind hint = PlaylistKind::None);

}  // namespace sunavella
