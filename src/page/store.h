// The host's small persistent key-value store: a map of texts kept in memory
// and written whole to `sunavella-storage.json` at every change.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sunavella {

using StoreMap = std::unordered_map<std::string, std::string>;

// `<app_data_dir()>/sunavella-storage.json`, creating the directory and its
// parents when missing. nullopt (with the reason in *error) when the data
// directory cannot be resolved. When it cannot be created, the path all the
// same, with the reason in *error: the store then starts empty and its
// writes fail, and everything else goes on.
std::optional<std::string> store_path(std::string* error);

// The file format: `{}` when empty, otherwise one entry per line, indented by
// two spaces, with no line feed after the closing brace. Keys and values must
// be valid UTF-8 (persist_store checks before it writes).
std::string serialize_store(const StoreMap& entries);

// Strict reading of a store file's bytes: exactly one JSON object whose values
// are all strings, surrounded by nothing but whitespace, valid UTF-8 and no
// byte-order mark. Anything else gives nullopt; there is no partial result.
// When a key occurs twice the later member wins.
std::optional<StoreMap> parse_store(std::string_view text);

// Replaces the file at `path` with `entries`: the bytes go to a fresh file in
// the same directory, are flushed to the device, and that file is renamed over
// `path`, so the file always holds a complete write. Returns the failure's
// description, or nullopt on success; on failure `path` is left untouched.
std::optional<std::string> persist_store(const std::string& path, const StoreMap& entries);

class Store {
 public:
  explicit Store(std::string path, StoreMap entries = {});

  // Builds the store from the file at `path`. A missing, unreadable or invalid
  // file gives an empty store; the file itself is not touched. Temporary files
  // of writes that were killed before their rename are removed.
  static Store load(std::string path);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::optional<std::string> get(std::string_view key);
  // Sets `key`, then writes the file. A change that cannot be written (a full
  // disk, a folder that takes no file) is undone: memory keeps what the file
  // holds, the file stays whole, and the failure's text is returned.
  std::optional<std::string> set(const std::string& key, std::string value);
  // Removes `key` if present, then writes the file even when nothing changed;
  // undone like set when the file cannot be written.
  std::optional<std::string> remove(std::string_view key);
  // Reads `key` and writes what `change` makes of it (nullopt removes it), in
  // one hold of the lock, so that no other change comes in between; undone
  // like set when the file cannot be written.
  std::optional<std::string> update(
      std::string_view key, const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change);

  // A copy of every entry, taken under the lock.
  StoreMap entries();
  const std::string& path() const { return path_; }

 private:
  // Writes the file; on failure puts `key` back to `previous`. With mutex_ held.
  std::optional<std::string> persist_or_undo(const std::string& key, std::optional<std::string> previous);

  const std::string path_;
  std::mutex mutex_;
  StoreMap entries_;
};

}  // namespace sunavella
