/*
 * Turns the stored JSON text of liked tracks into entries and back, and formats them for export.
 * An edit goes from text to text: the stored list is parsed, repeats are dropped, one track is
 * added or removed, and the result is cut to the limit and serialized. Nothing is kept between
 * calls, so a caller must read, edit and store as one step or lose a change made in between. The
 * export waits for a path, then reads, formats and writes the list.
 */
#include "page/liked_tracks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/utf8.h"

namespace sunavella {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Appends `text` with the control characters the format does not keep as
// \uXXXX; C1 controls (U+0080..U+009F, two bytes in UTF-8) too.
void append_escaped(std::string& out, std::string_view text, bool keep_line_breaks) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // One above the last Unicode code point, so no real character equals it: it stands for "copy
    // this byte as it is".
    unsigned code = 0x110000;
    std::size_t width = 1;
    if (is_control(c)) {
      code = c;
    } else if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) code = next, width = 2;
    }
    if (code == 0x110000 || (keep_line_breaks && (code == '\r' || code == '\n'))) {
      out += text[i];
      continue;
    }
    // Room for the backslash, the u, four digits and the closing zero: seven bytes, as the code is
    // at most 0x9F here.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", code);
    out += buf;
    // Skips the second byte of a C1 control; the loop's own step passes the first.
    i += width - 1;
  }
}

// A spreadsheet reads a cell that begins with one of these as a formula
// (=HYPERLINK(...), +cmd|...): such a cell gets a leading apostrophe, which
// makes it text.
bool read_as_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string csv_field(std::string_view text) {
  std::string escaped;
  // Tested on the raw text, since escaping turns a leading tab into a backslash sequence and the
  // test would miss it.
  if (read_as_formula(text)) escaped += '\'';
  append_escaped(escaped, text, true);
  if (escaped.find_first_of(",\"\r\n") == std::string::npos) return escaped;
  // Quotes are doubled inside the enclosing pair: the text =A,"B" becomes "'=A,""B""".
  std::string quoted = "\"";
  for (char c : escaped) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::vector<LikedTrack> parse_liked_tracks(std::string_view stored) {
  std::vector<LikedTrack> tracks;
  // With exceptions off, a failed parse gives a discarded value, which is no array, so unreadable
  // text ends as an empty list.
  const auto doc = nlohmann::json::parse(repaired_json(stored), nullptr, false);
  if (!doc.is_array()) return tracks;
  for (const auto& item : doc) {
    if (!item.is_object()) continue;
    const auto title = item.find("title");
    const auto artist = item.find("artist");
    const auto liked_at = item.find("likedAt");
    if (title == item.end() || !title->is_string() || artist == item.end() || !artist->is_string() ||
        liked_at == item.end() || !liked_at->is_number())
      continue;
    const double ms = liked_at->get<double>();
    // Checked before the cast below, because converting a double outside the int64 range is
    // undefined. A fraction of a millisecond is dropped by that cast.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) continue;  // beyond any Date
    const auto art = item.find("artUrl");
    // Only these four members survive a rewrite of the list. A missing or non-text artUrl does not
    // reject the entry; it becomes an empty string.
    tracks.push_back({title->get<std::string>(), artist->get<std::string>(), static_cast<std::int64_t>(ms),
                      art != item.end() && art->is_string() ? art->get<std::string>() : std::string()});
  }
  return tracks;
}

std::string serialize_liked_tracks(const std::vector<LikedTrack>& tracks) {
  // The ordered type keeps the members in the order written here; the plain json type would sort
  // them by name.
  auto list = nlohmann::ordered_json::array();
  for (const auto& t : tracks)
    list.push_back({{"title", t.title}, {"artist", t.artist}, {"artUrl", t.art_url}, {"likedAt", t.liked_at_ms}});
  // Texts read from a JSON list are valid UTF-8; anything else is mended, not thrown on.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The entries that read, one per track (the first stays).
std::vector<LikedTrack> unique_tracks(const std::optional<std::string>& stored) {
  // Title and artist are compared exactly, case included. Of two equal entries the earlier one
  // stays, with its own time and art.
  std::vector<LikedTrack> kept;
  for (auto& t : parse_liked_tracks(stored ? *stored : std::string_view()))
    if (std::none_of(kept.begin(), kept.end(),
                     [&](const LikedTrack& k) { return k.title == t.title && k.artist == t.artist; }))
      kept.push_back(std::move(t));
  return kept;
}

std::string stored_text(std::vector<LikedTrack> tracks) {
  // Entries are stored oldest first, so the front goes: of 1003 tracks the first 3 are erased. The
  // size test also keeps the subtraction from reaching before the start.
  if (tracks.size() > kLikedTracksLimit)
    tracks.erase(tracks.begin(), tracks.end() - static_cast<std::ptrdiff_t>(kLikedTracksLimit));
  return serialize_liked_tracks(tracks);
}

}  // namespace

std::string liked_tracks_add(const std::optional<std::string>& stored, LikedTrack track) {
  // Repeats go before the limit is applied, so they cannot push out a different track. A track
  // liked already keeps its place and time.
  auto tracks = unique_tracks(stored);
  if (std::none_of(tracks.begin(), tracks.end(),
                   [&](const LikedTrack& t) { return t.title == track.title && t.artist == track.artist; }))
    tracks.push_back(std::move(track));
  return stored_text(std::move(tracks));
}

std::string liked_tracks_remove(const std::optional<std::string>& stored, std::string_view title,
                                std::string_view artist) {
  auto tracks = unique_tracks(stored);
  std::erase_if(tracks, [&](const LikedTrack& t) { return t.title == title && t.artist == artist; });
  return stored_text(std::move(tracks));
}

nlohmann::json liked_tracks_message(std::uint64_t revision, const std::optional<std::string>& stored) {
  // Passing through the stored form gives the pages the same list an edit would store: without
  // repeats, cut to the limit and with ill-formed text replaced.
  return {{"revision", revision}, {"tracks", nlohmann::json::parse(stored_text(unique_tracks(stored)))}};
}

ExportFormat export_format_for(std::string_view path) {
  // Without this test the subtraction below would wrap around for a shorter path and substr would
  // throw.
  if (path.size() < 4) return ExportFormat::Text;
  std::string end(path.substr(path.size() - 4));
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".csv" ? ExportFormat::Csv : ExportFormat::Text;
}

std::string liked_time_text(std::int64_t epoch_ms) {
  // Floor division, so a time before 1970 does not round towards it.
  std::int64_t seconds = epoch_ms / 1000;
  // Division truncates towards zero: -1500 ms gives -1 with remainder -500, so one more is taken
  // off to reach -2.
  if (epoch_ms % 1000 < 0) --seconds;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return buf;
}

std::string format_liked_tracks(const std::vector<LikedTrack>& tracks, ExportFormat format) {
  // Pointers are sorted instead of copied texts; they point into `tracks`, which must stay
  // unchanged until the output is built.
  std::vector<const LikedTrack*> newest_first;
  newest_first.reserve(tracks.size());
  for (const auto& t : tracks) newest_first.push_back(&t);
  // Stable, so likes with the same time keep their stored order.
  std::stable_sort(newest_first.begin(), newest_first.end(),
                   [](const LikedTrack* a, const LikedTrack* b) { return a->liked_at_ms > b->liked_at_ms; });

  std::string out;
  if (format == ExportFormat::Csv) {
    out += "Liked,Artist,Title\r\n";
    for (const auto* t : newest_first) {
      out += csv_field(liked_time_text(t->liked_at_ms));
      out += ',';
      out += csv_field(repaired_utf8(t->artist));
      out += ',';
      out += csv_field(repaired_utf8(t->title));
      out += "\r\n";
    }
    return out;
  }
  for (const auto* t : newest_first) {
    out += liked_time_text(t->liked_at_ms);
    out += " — ";
    append_escaped(out, repaired_utf8(t->artist), false);
    out += " — ";
    append_escaped(out, repaired_utf8(t->title), false);
    out += '\n';
  }
  return out;
}

void export_liked_tracks(Shell& shell, std::string_view parent, std::function<std::optional<std::string>()> read_stored,
                         std::function<void(ExportResult)> done) {
  shell.choose_save_path(
      parent, std::string(kLikedExportName),
      [read_stored = std::move(read_stored), done = std::move(done)](std::optional<std::string> path) {
        // Both members empty tells the caller that the dialog was cancelled; nothing is read or
        // written then.
        if (!path) return done({});
        // What is liked when the listener has chosen, not when the dialog opened.
        const auto stored = read_stored();
        const auto tracks = parse_liked_tracks(stored ? *stored : std::string());
        const auto bytes = format_liked_tracks(tracks, export_format_for(*path));
        if (Status err = write_file_atomically(*path, bytes, 0666)) return done({std::nullopt, *err});
        // The path is moved out only now, after the format choice and the write have used it.
        done({std::move(*path), std::nullopt});
      });
}

}  // namespace sunavella
