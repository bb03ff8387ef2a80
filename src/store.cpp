#include "store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "paths.h"

namespace sunavella {

namespace {

constexpr std::string_view kStoreFileName = "sunavella-storage.json";

std::string errno_text(int error) { return std::system_category().message(error); }

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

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
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

// Creates a file next to `path` that no one else uses, with the permissions
// a plain create would give (0666 less the file-creation mask).
int open_fresh_sibling(const std::string& path, std::string* temp_path, int* error) {
  static std::atomic<unsigned> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                 std::to_string(sequence.fetch_add(1));
    const int fd = ::open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;  // a leftover of an earlier process: try the next name
  }
  *error = errno;
  return -1;
}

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
void sync_directory(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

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
  if (ec) {
    if (error) *error = "cannot create " + *dir + ": " + ec.message();
    return std::nullopt;
  }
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

  // The directory may have been removed since start; recreate it as a plain
  // write through store_path would. A failure shows in the open below.
  const auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
  }

  std::string temp_path;
  int open_error = 0;
  const int fd = open_fresh_sibling(path, &temp_path, &open_error);
  if (fd < 0) return errno_text(open_error);

  std::optional<std::string> failure = write_all(fd, bytes);
  if (!failure && ::fsync(fd) != 0) failure = errno_text(errno);
  if (::close(fd) != 0 && !failure) failure = errno_text(errno);
  if (!failure && std::rename(temp_path.c_str(), path.c_str()) != 0) failure = errno_text(errno);
  if (failure) {
    ::unlink(temp_path.c_str());
    return failure;
  }
  sync_directory(path);
  return std::nullopt;
}

Store::Store(std::string path, StoreMap entries)
    : path_(std::move(path)), entries_(std::move(entries)) {}

Store Store::load(std::string path) {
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

void Store::set(std::string key, std::string value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(key), std::move(value));
  persist();
}

void Store::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  entries_.erase(std::string(key));
  persist();
}

StoreMap Store::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Store::persist() {
  // A failed write is dropped: memory keeps the change and the next
  // successful write brings the file up to date.
  (void)persist_store(path_, entries_);
}

}  // namespace sunavella
