// Covers of the tracks on air, copied into the per-user cache directory: the
// desktop's media controls and notifications show a local picture (some
// shells do not load remote art at all). The copy is never the station's own
// bytes: the picture is decoded here, with its size checked before its pixels
// are, and written again as a small PNG, so that the notification server and
// every MPRIS client only ever decode a picture this process made. One
// download at a time on a thread of the cache's own, the newest wish first; a
// few dozen files are kept.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/cover_decoder.h"

namespace sunavella {

// What a download brought: the body and its declared type, or an error.
struct CoverDownload {
  std::string body;
  std::string content_type;
  std::string error;  // empty: the body is what the server sent with a 2xx status
};

// GETs an http or https address with the public web roots, at most
// kMostCoverBytes and 15 s; any other scheme is refused without a request.
CoverDownload download_cover(const std::string& url);

inline constexpr std::size_t kMostCoverBytes = 4 * 1024 * 1024;

// The file extension for a picture's bytes ("png", "jpg", "gif", "webp",
// "svg"), read from its first bytes (and, for SVG, its declared type); empty
// when the bytes are no picture a desktop shows.
std::string cover_extension(std::string_view bytes, std::string_view content_type);

// The cached file's name without extension for an address: a hash of it.
std::string cover_stem(std::string_view url);

class CoverCache {
 public:
  using Download = std::function<CoverDownload(const std::string& url)>;
  // The copy of `url` is ready at `path`, or could not be made (nullopt).
  // Called on the cache's thread.
  using Ready = std::function<void(const std::string& url, std::optional<std::string> path)>;

  // Keeps at most `kept` files in `dir` (created when needed); what is
  // downloaded goes through `to_png` before it is written.
  CoverCache(std::string dir, Ready ready, CoverToPng to_png, Download download = download_cover,
             std::size_t kept = 32);
  ~CoverCache();
  CoverCache(const CoverCache&) = delete;
  CoverCache& operator=(const CoverCache&) = delete;

  // The cached copy of `url`, if one is on disk.
  std::optional<std::string> cached(std::string_view url) const;

  // Makes a copy of `url` unless one is there, and reports it through
  // `ready`. A wish not yet started is replaced by a newer one.
  void fetch(std::string url);

 private:
  void run();
  std::optional<std::string> store(const std::string& url, const CoverDownload& download);
  void prune();

  const std::string dir_;
  const Ready ready_;
  const CoverToPng to_png_;
  const Download download_;
  const std::size_t kept_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::string> wanted_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sunavella
