/*
 * Reads M3U, PLS and XSPF text into a list of absolute http and https addresses. parse_playlist
 * converts the bytes to UTF-8, picks the kind from how the text begins or from the hint, and hands
 * the trimmed body to one of three readers. Their raw entries are then resolved against the base
 * address and filtered. The readers work on string views into the converted text, which has to
 * outlive them, and return copies. The other public functions can be called on their own, and no
 * state is kept between calls.
 */
#include "player/playlist.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace sunavella {

namespace {

// std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
// negative, hence the cast.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_nocase(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The scheme of an absolute address ("http"), lower case; empty if none.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  // A scheme begins with a letter and holds only letters, digits, '+', '-' and '.', so the colon
  // in "a/b:c" belongs to a path and gives none. resolve_address relies on the empty result to
  // recognise a relative reference.
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = lower(c);
  return scheme;
}

// Writes one code point as one to four bytes: U+20AC becomes E2 82 AC. The range is not checked
// here, so callers must keep cp at or below 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte tells how many continuation bytes follow and supplies the top bits of cp. A
    // stray continuation byte, or 0xF8 and above, matches none of the three forms.
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else
      return false;
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // fails before it is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += extra + 1;
  }
  return true;
}

std::string from_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  // unit() reads two bytes, so the loop needs both; an odd byte at the end is dropped.
  while (i + 1 < bytes.size()) {
    std::uint32_t cp = unit(i);
    i += 2;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < bytes.size()) {
      const std::uint32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // The unit after the lone high half is not consumed, so the next round decodes it as a
        // character of its own.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Reached by a low half on its own and by a high half with no complete unit after it.
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

// "." and ".." segments out of an absolute path.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  // A path ending in a dot segment names a directory, but dropping that segment also loses the
  // slash before it. It is put back at the end, so "/a/b/.." becomes "/a/" and not "/a".
  const bool trailing = path.ends_with("/.") || path.ends_with("/..") || path == "." || path == "..";
  while (at <= path.size()) {
    const auto next = path.find('/', at);
    const auto segment = path.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (segment == "..") {
      // The first segment of an absolute path is the empty one before its leading slash. Keeping
      // it means that surplus ".." segments stop at the root: "/../x" gives "/x".
      if (kept.size() > 1) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out.append(kept[i]);
  }
  if (trailing && !out.ends_with('/')) out += '/';
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

// The path of an address without its query and fragment ("" when it has none).
std::string_view path_of(std::string_view url, std::size_t* authority_end = nullptr) {
  std::size_t start = 0;
  const auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos && url.find_first_of("/?#") > scheme_end) {
    start = url.find_first_of("/?#", scheme_end + 3);
    // An address that ends with its host has an empty path, and authority_end is then its full
    // length.
    if (start == std::string_view::npos) start = url.size();
  }
  if (authority_end) *authority_end = start;
  const auto end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const auto end = text.find(';', i);
    // A bare '&' is common in addresses. Without a ';' at most 12 characters on, it is kept as a
    // plain character and scanning goes on right after it.
    if (end == std::string_view::npos || end - i > 12) {
      out += '&';
      continue;
    }
    const auto name = text.substr(i + 1, end - i - 1);
    std::optional<std::uint32_t> cp;
    if (name == "amp")
      cp = '&';
    else if (name == "lt")
      cp = '<';
    else if (name == "gt")
      cp = '>';
    else if (name == "quot")
      cp = '"';
    else if (name == "apos")
      cp = '\'';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      char* stop = nullptr;
      const unsigned long value = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      // strtoul must have used up all the digits, so "&#12z;" is not taken as 12. Zero and values
      // past U+10FFFF are refused as well, and the reference then stays in the text as written.
      if (!digits.empty() && stop && *stop == '\0' && value > 0 && value <= 0x10FFFF)
        cp = static_cast<std::uint32_t>(value);
    }
    if (!cp) {
      out += '&';
      continue;
    }
    append_utf8(out, *cp);
    // Continuing after the ';' means the decoded character is not looked at again: "&amp;lt;"
    // gives "&lt;", not "<".
    i = end;
  }
  return out;
}

// Every line of the text, without its end (LF, CRLF or CR).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find_first_of("\r\n", at);
    lines.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
    // CRLF is a single line end; without this step each one would add an empty line.
    if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

std::vector<std::string> m3u_entries(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : lines_of(text)) {
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    out.emplace_back(line);
  }
  return out;
}

// File1=... in the order of their numbers; a key without a number counts
// as where it stands.
std::vector<std::string> pls_entries(std::string_view text) {
  std::vector<std::pair<long, std::string>> found;
  for (auto line : lines_of(text)) {
    line = trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') continue;
    // Only the first '=' splits the line, so an address with '=' in its query stays whole.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, equals));
    if (!starts_nocase(key, "file")) continue;
    const std::string number(key.substr(4));
    char* stop = nullptr;
    const long n = number.empty() ? 0 : std::strtol(number.c_str(), &stop, 10);
    // Whatever follows "file" must be a complete number, which leaves out keys such as "Filename".
    if (!number.empty() && (!stop || *stop != '\0')) continue;
    found.emplace_back(n, std::string(trim(line.substr(equals + 1))));
  }
  // Comparing numbers puts File2 before File10, which comparing the keys as text would not. The
  // sort is stable, so entries with equal numbers keep their order in the file.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& [n, url] : found) out.push_back(std::move(url));
  return out;
}

// The text of every <location> element (any namespace prefix), CDATA and
// entities read.
std::vector<std::string> xspf_entries(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const auto close = text.find('>', at);
    if (close == std::string_view::npos) break;
    auto tag = text.substr(at + 1, close - at - 1);
    at = close + 1;
    // Closing tags, comments, declarations and processing instructions open no element.
    if (tag.starts_with('/') || tag.starts_with('!') || tag.starts_with('?')) continue;
    const auto name_end = tag.find_first_of(" \t\r\n/");
    auto name = tag.substr(0, name_end);
    // The prefix goes before the comparison, so "x:location" matches "location".
    if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (name != "location" || tag.ends_with('/')) continue;
    const auto end = text.find("</", at);
    if (end == std::string_view::npos) break;
    auto inner = trim(text.substr(at, end - at));
    std::string value;
    if (inner.starts_with("<![CDATA[")) {
      // The marker is searched for again to get its position in the full text, since inner ends at
      // the first "</" and that may lie inside the CDATA. The 9 is the marker's length. CDATA
      // content is taken literally, so entities in it are not decoded.
      const auto cdata_start = text.find("<![CDATA[", at) + 9;
      const auto cdata_end = text.find("]]>", cdata_start);
      if (cdata_end == std::string_view::npos) break;
      value = std::string(text.substr(cdata_start, cdata_end - cdata_start));
      at = cdata_end + 3;
    } else {
      value = decode_entities(inner);
      // Resuming at the closing tag is enough: the loop skips it because it starts with '/'.
      at = end;
    }
    out.emplace_back(trim(value));
  }
  return out;
}

}  // namespace

PlaylistKind playlist_kind_of_address(std::string_view url) {
  const auto path = path_of(url);
  const auto dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory, as in "/v1.pls/live". path_of
  // leaves out the host, so a host name's ending is not taken for an extension either.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return PlaylistKind::None;
  const auto extension = path.substr(dot + 1);
  // The whole extension is compared, so "m3u8" does not match and falls through to None.
  if (equals_nocase(extension, "m3u")) return PlaylistKind::M3u;
  if (equals_nocase(extension, "pls")) return PlaylistKind::Pls;
  if (equals_nocase(extension, "xspf")) return PlaylistKind::Xspf;
  return PlaylistKind::None;
}

PlaylistKind playlist_kind_of_type(std::string_view content_type) {
  const auto type = trim(content_type.substr(0, content_type.find(';')));
  if (equals_nocase(type, "audio/x-mpegurl") || equals_nocase(type, "audio/mpegurl")) return PlaylistKind::M3u;
  if (equals_nocase(type, "audio/x-scpls")) return PlaylistKind::Pls;
  if (equals_nocase(type, "application/xspf+xml")) return PlaylistKind::Xspf;
  return PlaylistKind::None;
}

bool looks_like_hls(std::string_view text) {
  auto body = trim(text);
  // trim does not remove a byte order mark, and with it in front the header test below would fail.
  // This function takes the text as it comes and does not need playlist_text to have run.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!body.starts_with("#EXTM3U")) return false;
  for (const char* tag : {"#EXT-X-TARGETDURATION", "#EXT-X-STREAM-INF", "#EXT-X-MEDIA-SEQUENCE"})
    if (body.find(tag) != std::string_view::npos) return true;
  return false;
}

std::string playlist_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  else if (bytes.starts_with("\xFF\xFE"))
    return from_utf16(bytes.substr(2), false);
  else if (bytes.starts_with("\xFE\xFF"))
    return from_utf16(bytes.substr(2), true);
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  // Latin-1 bytes equal their code points, so 0xE9 becomes C3 A9. No byte needs more than two,
  // which is what the reserve counts on.
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string resolve_address(std::string_view base, std::string_view reference) {
  // An absolute reference is returned unchanged; its dot segments are not removed.
  if (!scheme_of(reference).empty()) return std::string(reference);
  const std::string scheme = scheme_of(base);
  if (scheme.empty()) return {};
  if (reference.starts_with("//")) return scheme + ":" + std::string(reference);
  std::size_t authority_end = 0;
  const auto base_path = path_of(base, &authority_end);
  const std::string origin(base.substr(0, authority_end));
  // This has to come before the front() calls below, which need a reference that is not empty. An
  // empty reference names the base itself, without its fragment.
  if (reference.empty()) return std::string(base.substr(0, base.find('#')));
  if (reference.front() == '#') return std::string(base.substr(0, base.find('#'))) + std::string(reference);
  if (reference.front() == '?')
    return origin + std::string(base_path.empty() ? "/" : base_path) + std::string(reference);
  // The path of the reference, and what follows it.
  const auto rest_at = reference.find_first_of("?#");
  const auto ref_path = reference.substr(0, rest_at);
  const auto rest = rest_at == std::string_view::npos ? std::string_view{} : reference.substr(rest_at);
  std::string merged;
  if (ref_path.starts_with('/')) {
    merged = std::string(ref_path);
  } else {
    const auto slash = base_path.rfind('/');
    merged = slash == std::string_view::npos ? "/" : std::string(base_path.substr(0, slash + 1));
    merged.append(ref_path);
  }
  return origin + remove_dot_segments(merged) + std::string(rest);
}

PlaylistEntries parse_playlist(std::string_view bytes, std::string_view base, PlaylistKind hint) {
  const std::string text = playlist_text(bytes);
  const auto body = trim(text);
  PlaylistKind kind = hint;
  // What the text shows overrules the hint, even a hint that names another kind. Any text starting
  // with '<' goes to the XSPF reader, so a web page without location elements gives no entries.
  if (starts_nocase(body, "[playlist]"))
    kind = PlaylistKind::Pls;
  else if (body.starts_with("<"))
    kind = PlaylistKind::Xspf;
  else if (body.starts_with("#EXTM3U") || kind == PlaylistKind::None)
    kind = PlaylistKind::M3u;

  std::vector<std::string> raw;
  switch (kind) {
    case PlaylistKind::Pls:
      raw = pls_entries(body);
      break;
    case PlaylistKind::Xspf:
      raw = xspf_entries(body);
      break;
    default:
      raw = m3u_entries(body);
      break;
  }
  PlaylistEntries entries;
  for (const auto& entry : raw) {
    if (entry.empty()) continue;
    const std::string url = resolve_address(base, entry);
    const std::string scheme = scheme_of(url);
    // No spaces, control characters or markup in an address: a line of
    // prose or of a web page is no entry.
    const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
      return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f ||
             std::string_view("<>\"{}|\\^`").find(c) != std::string_view::npos;
    });
    if ((scheme != "http" && scheme != "https") || !clean || url.size() <= scheme.size() + 3) {
      ++entries.skipped;
      continue;
    }
    // The loop runs on after the limit, so skipped covers the whole playlist, while usable entries
    // past the limit are dropped without being counted.
    if (entries.urls.size() < kMaxPlaylistEntries) entries.urls.push_back(url);
  }
  return entries;
}

}  // namespace sunavella
