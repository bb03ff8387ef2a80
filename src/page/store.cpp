#include "page/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"

namespace sunavella {

namespace {

constexpr std::string_view kStoreFileName = "sunavella-storage.json";

// A JSON string as the file format wants it: quotation mark, backslash and
// control characters escaped (short forms where JSON has them, else \u00xx
// in lower case), everything else raw UTF-8. The text must be valid UTF-8.
void append_escaped(std::string& out, std::string_view text) { out += nlohmann::json(std::string(text)).dump(); }

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes.
// The whole file, or nullopt when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

// Flushes the directory entry of a rename. Best effort: the data is already
// complete in whichever file the name points to.
}  // namespace

std::optional<std::string> store_path(std::string* error) {
  const auto dir = app_data_dir();
  if (!dir) {
    if (error) {
      *error = "failed to resolve app data dir: neither XDG_DATA_HOME nor HOME is an absolute path";
    }
    return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // Not fatal: loading then finds no file and the writes fail.
  if (ec && error) *error = "cannot create " + *dir + ": " + ec.message();
  return *dir + "/" + std::string(kStoreFileName);
}

std::string serialize_store(const StoreMap& entries) {
  if (entries.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : entries) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_escaped(out, key);
    out += ": ";
    append_escaped(out, value);
  }
  out += "\n}";
  return out;
}

std::optional<StoreMap> parse_store(std::string_view text) {
  // The JSON reader below would skip a byte-order mark; the store does not.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Strict: trailing text after the value is an error, and strings must hold
  // valid UTF-8 (everything outside strings must be ASCII to parse at all).
  const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;  // includes a parse failure
  StoreMap entries;
  // The reader already kept the later of two equal keys.
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) return std::nullopt;
    entries.insert_or_assign(key, value.get<std::string>());
  }
  return entries;
}

std::optional<std::string> persist_store(const std::string& path, const StoreMap& entries) {
  for (const auto& [key, value] : entries) {
    // Such a file would be discarded whole at the next start; keep the old one.
    if (!valid_utf8(key) || !valid_utf8(value)) return "the store holds text that is not UTF-8";
  }
  const std::string bytes = serialize_store(entries);

  // The directory may have been removed since start: it is made again.
  return write_file_atomically(path, bytes, 0666);
}

Store::Store(std::string path, StoreMap entries) : path_(std::move(path)), entries_(std::move(entries)) {}

Store Store::load(std::string path) {
  // A write killed before its rename leaves its temporary file behind.
  remove_stale_temporaries(path);
  const auto text = read_whole_file(path);
  auto entries = text ? parse_store(*text) : std::nullopt;
  return Store(std::move(path), entries ? std::move(*entries) : StoreMap{});
}

std::optional<std::string> Store::get(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(key));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Store::set(const std::string& key, std::string value) {
  return update(key, [&value](const std::optional<std::string>&) { return std::move(value); });
}

std::optional<std::string> Store::remove(std::string_view key) {
  return update(key, [](const std::optional<std::string>&) { return std::nullopt; });
}

std::optional<std::string> Store::update(
    std::string_view key, const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change) {
  std::lock_guard lock(mutex_);
  std::string name(key);
  std::optional<std::string> previous;
  if (const auto found = entries_.find(name); found != entries_.end()) previous = found->second;
  auto next = change(previous);
  if (next)
    entries_.insert_or_assign(name, std::move(*next));
  else
    entries_.erase(name);
  return persist_or_undo(name, std::move(previous));
}

StoreMap Store::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::optional<std::string> Store::persist_or_undo(const std::string& key, std::optional<std::string> previous) {
  auto failure = persist_store(path_, entries_);
  if (!failure) return std::nullopt;
  // The file still holds the state before the change (it is replaced whole
  // or not at all): memory goes back to it, so that nobody is told of a
  // change that the next start would not find.
  if (previous)
    entries_.insert_or_assign(key, std::move(*previous));
  else
    entries_.erase(key);
  return failure;
}

}  // namespace sunavella
