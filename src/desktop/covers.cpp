/*
 * Fetches a picture by its address, has it rewritten as a PNG and keeps that copy on disk under a
 * name derived from the address. fetch() leaves one wish for the cache's thread; run() takes it,
 * looks on disk, downloads and stores when needed, and reports through ready_. The mutex guards
 * only the wish and the stop flag, so downloading and decoding do not hold up callers.
 */
#include "desktop/covers.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "page/curl_trust.h"
#include "page/fetch.h"

namespace sunavella {

namespace fs = std::filesystem;

namespace {

// A copy's name: the address's stem and this ending. Files of the cache with
// any other ending (the station's own bytes, which earlier versions kept under
// the picture's extension, or an unfinished ".part") are never handed out and
// go at the next prune.
constexpr std::string_view kCopyEnding = "-512.png";

// Pruning touches only names with this prefix, so other files in the directory stay.
bool is_cover_file(const std::string& name) { return name.starts_with("cover-"); }
bool is_copy(const std::string& name) { return is_cover_file(name) && name.ends_with(kCopyEnding); }

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// too_large tells our own stop at the size limit from a transfer that failed by itself.
struct Body {
  std::string bytes;
  bool too_large = false;
};

// Checks before appending, so the body stays within kMostCoverBytes even when the server declares
// no length or a wrong one.
size_t on_body(char* data, size_t size, size_t count, void* body_ptr) {
  auto* body = static_cast<Body*>(body_ptr);
  const size_t n = size * count;
  if (body->bytes.size() + n > kMostCoverBytes) {
    body->too_large = true;
    return 0;  // stops the transfer
  }
  body->bytes.append(data, n);
  return n;
}

}  // namespace

CoverDownload download_cover(const std::string& url) {
  const std::string scheme = lower(url.substr(0, url.find(':')));
  if (url.find(':') == std::string::npos || (scheme != "http" && scheme != "https"))
    return {{}, {}, "not an http or https address"};
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return {{}, {}, "curl_easy_init failed"};
  Body body;
  CURL* h = handle.get();
  bool set = true;
  // After the first refused option the rest are skipped and set stays false, so one test before
  // the transfer covers them all.
  auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(h, option, value) == CURLE_OK; };
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to the same two schemes; the check at the top sees only the first address.
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, 5L);
  set = set && trust_only(h, public_web_roots());
  opt(CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
  opt(CURLOPT_TIMEOUT_MS, 15'000L);
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_WRITEFUNCTION, &on_body);
  opt(CURLOPT_WRITEDATA, &body);
  if (!set) return {{}, {}, "libcurl refused an option"};
  const CURLcode result = curl_easy_perform(h);
  // Tested before the result code, because stopping in on_body also makes libcurl report a write
  // error.
  if (body.too_large) return {{}, {}, "the picture is too large"};
  if (result != CURLE_OK) return {{}, {}, curl_easy_strerror(result)};
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return {{}, {}, http_status_text(status)};
  // Stays null when the server sent no type. The text belongs to the handle, so it is copied into
  // the answer before the handle is cleaned up.
  const char* type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
  return {std::move(body.bytes), type ? type : "", {}};
}

// Goes by the leading bytes and not by the declared type, so a PNG sent as text/html is still
// "png". Only SVG, which has no fixed signature, needs the type as well.
std::string cover_extension(std::string_view bytes, std::string_view content_type) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "png";
  if (starts_with(bytes, "\xff\xd8\xff")) return "jpg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "gif";
  // Bytes 4 to 7 hold the RIFF length and are skipped; other RIFF files, such as WAV, fail at byte
  // 8.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "webp";
  // SVG is text: taken when it says so and holds an <svg element.
  const std::string type = lower(content_type.substr(0, content_type.find(';')));
  if (type.find("image/svg+xml") != std::string::npos && bytes.substr(0, 4096).find("<svg") != std::string_view::npos)
    return "svg";
  return {};
}

// The same address gives the same name in every run, which is how cached() finds copies made
// earlier. The name is 6 characters and 16 hex digits, 22 in all, and fits the buffer.
std::string cover_stem(std::string_view url) {
  // 64-bit FNV-1a: a name, not a secret.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : url) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[32];
  std::snprintf(text, sizeof text, "cover-%016llx", static_cast<unsigned long long>(hash));
  return text;
}

CoverCache::CoverCache(std::string dir, Ready ready, CoverToPng to_png, Download download, std::size_t kept)
    : dir_(std::move(dir)),
      ready_(std::move(ready)),
      to_png_(std::move(to_png)),
      download_(std::move(download)),
      kept_(kept) {
  // Started last, when every member that run() uses has been set up.
  thread_ = std::thread([this] { run(); });
}

// A wish not yet begun is dropped, but join() waits for a download or conversion already under
// way.
CoverCache::~CoverCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Takes no lock: it reads only the constant dir_ and the disk, where a copy appears under this
// name by a rename once it is fully written.
std::optional<std::string> CoverCache::cached(std::string_view url) const {
  if (url.empty() || dir_.empty()) return std::nullopt;
  const fs::path file = fs::path(dir_) / (cover_stem(url) + std::string(kCopyEnding));
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return file.string();
  return std::nullopt;
}

void CoverCache::fetch(std::string url) {
  {
    std::lock_guard lock(mutex_);
    wanted_ = std::move(url);
  }
  wake_.notify_all();
}

void CoverCache::run() {
  if (!dir_.empty()) prune();
  for (;;) {
    std::string url;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || wanted_; });
      if (stopping_) return;
      url = std::move(*wanted_);
      wanted_.reset();
    }
    // Asked on this thread too, so a wish repeated after its copy was made costs no second
    // download.
    std::optional<std::string> path = cached(url);
    if (!path && !dir_.empty()) path = store(url, download_(url));
    // Called without the lock, so the receiver may call fetch() from inside it.
    ready_(url, path);
  }
}

std::optional<std::string> CoverCache::store(const std::string& url, const CoverDownload& download) {
  if (!download.error.empty()) return std::nullopt;
  const std::string kind = cover_extension(download.body, download.content_type);
  if (kind.empty()) return std::nullopt;
  const std::optional<std::string> png = to_png_(download.body, kind);
  // The converter's output has to carry the PNG signature itself before it gets the copy's name.
  if (!png || cover_extension(*png, {}) != "png") return std::nullopt;
  std::error_code ec;
  fs::create_directories(dir_, ec);
  const fs::path file = fs::path(dir_) / (cover_stem(url) + std::string(kCopyEnding));
  fs::path part = file;
  // Written beside its final place and renamed only when complete. The ending keeps an unfinished
  // file from counting as a copy, and prune() clears one left behind by a crash.
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(png->data(), static_cast<std::streamsize>(png->size()));
    if (!out) {
      fs::remove(part, ec);
      return std::nullopt;
    }
  }
  fs::rename(part, file, ec);
  if (ec) {
    fs::remove(part, ec);
    return std::nullopt;
  }
  prune();
  return file.string();
}

// Files that are no copy go; the oldest copies go once there are more than
// kept_.
void CoverCache::prune() {
  std::error_code ec;
  // Paths are gathered first and removed after the loop, so the directory does not change while it
  // is being read.
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::vector<fs::path> others;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_cover_file(name) || !entry.is_regular_file(ec)) continue;
    if (is_copy(name))
      files.emplace_back(entry.last_write_time(ec), entry.path());
    else
      others.push_back(entry.path());
  }
  for (const fs::path& other : others) fs::remove(other, ec);
  if (files.size() <= kept_) return;
  std::sort(files.begin(), files.end());
  // Sorted oldest first: with 34 copies and kept_ at 32, indexes 0 and 1 go. Adding to i avoids
  // subtracting unsigned sizes.
  for (std::size_t i = 0; i + kept_ < files.size(); ++i) fs::remove(files[i].second, ec);
}

}  // namespace sunavella
