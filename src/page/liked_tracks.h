// The listener's liked tracks: a list the host keeps under one key of the
// key-value store and changes one like at a time for the pages (it is the
// list's one writer), and writes out as UTF-8 text or CSV to a file the
// listener picks in the desktop's save dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace sunavella {

// The store key the list is kept under.
inline constexpr std::string_view kLikedTracksKey = "sunavella_liked_tracks";

struct LikedTrack {
  std::string title;
  std::string artist;
  std::int64_t liked_at_ms = 0;  // epoch milliseconds
  std::string art_url = {};
};

// The most entries kept: a like beyond it lets the oldest go.
inline constexpr std::size_t kLikedTracksLimit = 1000;

// The stored text of a list, as the page has always written it: a JSON list
// of {"title", "artist", "artUrl", "likedAt"}, oldest first.
std::string serialize_liked_tracks(const std::vector<LikedTrack>& tracks);

// The host keeps the list and changes it one like at a time, so that a like
// made in one window is never written over by the other window's list. Both
// take the stored text (nullopt: nothing stored) and give the text to store:
// every entry that reads, one per track (title and artist; the first one
// stays), the newest kLikedTracksLimit.
//
// Adds the track at the end unless it is liked already.
std::string liked_tracks_add(const std::optional<std::string>& stored, LikedTrack track);
// Removes every entry of the track.
std::string liked_tracks_remove(const std::optional<std::string>& stored, std::string_view title,
                                std::string_view artist);

// What the host tells the pages of the list: {"revision": n, "tracks": [...]}
// with the stored list; a page shows the list of the highest revision it got.
nlohmann::json liked_tracks_message(std::uint64_t revision, const std::optional<std::string>& stored);

// The pages' commands on the list (liked_get, liked_add, liked_remove) and
// the event that tells every window of a change.
inline constexpr std::string_view kLikedTracksEvent = "liked-tracks";

// The entries of a stored list, in stored order (oldest first). A value that
// is not a JSON list gives none; an entry without a text title and artist and
// a finite number `likedAt` is skipped. Broken text (ill-formed UTF-8, lone
// surrogates) is read with U+FFFD in its place.
std::vector<LikedTrack> parse_liked_tracks(std::string_view stored);

enum class ExportFormat { Text, Csv };

// CSV when the file name ends in ".csv" (any case), text otherwise.
ExportFormat export_format_for(std::string_view path);

// "YYYY-MM-DD HH:MM" in the local time zone.
std::string liked_time_text(std::int64_t epoch_ms);

// The file's bytes, newest like first. Text: one "date time — Artist — Title"
// a line, each control character (line breaks included) written as \uXXXX so
// that every entry stays on its line. CSV (RFC 4180): the header
// "Liked,Artist,Title", then one record a line, lines ending CRLF, a field
// quoted when it holds a comma, a quote, CR or LF, quotes doubled; other
// control characters written as \uXXXX. A field that a spreadsheet would run
// as a formula (it begins with =, +, -, @, a tab or CR) starts with an
// apostrophe.
std::string format_liked_tracks(const std::vector<LikedTrack>& tracks, ExportFormat format);

// The name the save dialog suggests.
inline constexpr std::string_view kLikedExportName = "Sunavella FM liked tracks.txt";

// The export: asks the shell for a path (the save dialog over `parent`),
// then writes the tracks stored now, formatted by the chosen name, to it.
// `done` gets the path written, nullopt when the listener cancelled, or the
// failure's text. Runs on the main thread.
struct ExportResult {
  std::optional<std::string> path;
  std::optional<std::string> error;
};
void export_liked_tracks(Shell& shell, std::string_view parent, std::function<std::optional<std::string>()> read_stored,
                         std::function<void(ExportResult)> done);

}  // namespace sunavella
