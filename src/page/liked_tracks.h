// The listener's liked tracks as the host sees them: the list the page keeps
// under one key of the key-value store, read for export, and written out as
// UTF-8 text or CSV to a file the listener picks in the desktop's save dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace sunavella {

// The store key the page keeps the list under.
inline constexpr std::string_view kLikedTracksKey = "sunavella_liked_tracks";

struct LikedTrack {
  std::string title;
  std::string artist;
  std::int64_t liked_at_ms = 0;  // epoch milliseconds
};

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
// control characters written as \uXXXX.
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
void export_liked_tracks(Shell& shell, std::string_view parent,
                         std::function<std::optional<std::string>()> read_stored,
                         std::function<void(ExportResult)> done);

}  // namespace sunavella
