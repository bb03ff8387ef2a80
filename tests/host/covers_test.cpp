#include "desktop/covers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace sunavella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the eight signature bytes are those of a PNG; the rest is filler no decoder could read.
// What accepts this string looks at the start alone.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";
// The space ends the last hex escape; a hex digit in its place would be read as part of it.
const std::string kJpeg = "\xff\xd8\xff\xe0 jfif";
const std::string kSvg = R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg"/>)";

TEST(CoverExtension, TheBytesSayWhatPictureItIs) {
  struct Case {
    std::string bytes;
    const char* type;
    const char* extension;
  };
  // The RIFF rows pass a length of 16 because the literal holds NUL bytes, where a plain
  // conversion to a string would stop. The two rows differ in the word at offset 8, WEBP or WAVE,
  // so the first four bytes alone must not decide. SVG needs both sides to agree: the bytes and
  // the declared type.
  for (const Case& c : {
           Case{kPng, "image/png", "png"},
           Case{kPng, "application/octet-stream", "png"},  // the bytes win
           Case{"\xff\xd8\xff\xe0 jfif", "image/jpeg", "jpg"},
           Case{"GIF89a....", "", "gif"},
           Case{std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp", "webp"},
           Case{kSvg, "image/svg+xml", "svg"},
           Case{kSvg, "Image/SVG+XML; charset=utf-8", "svg"},
           Case{kSvg, "text/html", ""},  // SVG only when it says so
           Case{"<html><svg></svg></html>", "text/html", ""},
           Case{"<html>not found</html>", "image/svg+xml", ""},
           Case{std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "image/webp", ""},
           Case{"", "image/png", ""},
           Case{"PNG", "image/png", ""},
       }) {
    EXPECT_EQ(cover_extension(c.bytes, c.type), c.extension) << c.type << " " << c.bytes.substr(0, 12);
  }
}

TEST(CoverStem, OneNamePerAddress) {
  EXPECT_EQ(cover_stem("http://radio.test/covers/1.svg"), cover_stem("http://radio.test/covers/1.svg"));
  EXPECT_NE(cover_stem("http://radio.test/covers/1.svg"), cover_stem("http://radio.test/covers/2.svg"));
  // The stem becomes part of a file name, so slashes and dots of an address must not lead out of
  // the cache directory.
  const std::string stem = cover_stem("https://x/../../etc/passwd");
  EXPECT_TRUE(stem.starts_with("cover-")) << stem;
  EXPECT_EQ(stem.find('/'), std::string::npos);
  // Six characters of "cover-" and sixteen that tell addresses apart.
  EXPECT_EQ(stem.size(), 22u);
}

// Refusal means an error text and an empty body. The list includes an address with no scheme and
// the empty string, not just foreign schemes.
TEST(DownloadCover, OnlyWebAddressesAreFetched) {
  for (const char* url : {"file:///etc/passwd", "ftp://x/c.png", "data:image/png;base64,AAAA", "/covers/1.svg",
                          "javascript:alert(1)", ""}) {
    const CoverDownload d = download_cover(url);
    EXPECT_FALSE(d.error.empty()) << url;
    EXPECT_TRUE(d.body.empty()) << url;
  }
}

// Each test works in a temporary directory of its own. The cache's callbacks capture the fixture,
// so a cache must not outlive it; the tests keep theirs in a local variable, which is destroyed
// before TearDown removes the directory.
class CoverCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "covers-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the buffer holds the
    // real name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    dir = root + "/cache/covers";  // created on first use
  }
  void TearDown() override { fs::remove_all(root); }

  // Starts a cache whose downloads answer from `served` and counts them, and
  // whose decoder answers from `decoded` (keyed by the downloaded bytes) and
  // records what it was given.
  std::unique_ptr<CoverCache> start(std::size_t kept = 32) {
    return std::make_unique<CoverCache>(
        dir,
        [this](const std::string& url, std::optional<std::string> path) {
          std::lock_guard lock(mutex);
          ready.emplace_back(url, std::move(path));
          // The list grows under the mutex wait_for checks it with, so a report cannot slip in
          // unseen between that check and the sleep.
          changed.notify_all();
        },
        [this](std::string_view bytes, std::string_view kind) -> std::optional<std::string> {
          std::lock_guard lock(mutex);
          decoder_saw.emplace_back(bytes, kind);
          const auto it = decoded.find(std::string(bytes));
          // Bytes without an entry are refused just like an entry that holds nullopt.
          if (it == decoded.end()) return std::nullopt;
          return it->second;
        },
        [this](const std::string& url) {
          std::lock_guard lock(mutex);
          ++downloads;
          const auto it = served.find(url);
          // An address missing from `served` is a failed download: no body, no type, only an
          // error.
          return it == served.end() ? CoverDownload{{}, {}, "HTTP 404 Not Found"} : it->second;
        },
        kept);
  }
  // Waits until `count` reports have come.
  void wait_for(std::size_t count) {
    // The count is the total since the test began, since `ready` is never cleared: a second fetch
    // is awaited with 2. The time limit turns a lost report into a failure instead of a hang.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ready.size() >= count; }));
  }

  std::string root, dir;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, CoverDownload> served;
  std::map<std::string, std::optional<std::string>> decoded;
  std::vector<std::pair<std::string, std::string>> decoder_saw;
  std::vector<std::pair<std::string, std::optional<std::string>>> ready;
  int downloads = 0;
};

// Shares the signature with kPng but not the rest, so a file's content shows whether the decoder's
// output or the download was written.
const std::string kMadePng = std::string("\x89PNG\r\n\x1a\n", 8) + "written by the decoder";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(CoverCacheTest, AFetchedCoverIsCachedOnceAsTheDecodersPngAndFoundAgainByTheNextRun) {
  served["http://radio.test/covers/1.svg"] = {kSvg, "image/svg+xml", {}};
  decoded[kSvg] = kMadePng;
  {
    auto cache = start();
    EXPECT_EQ(cache->cached("http://radio.test/covers/1.svg"), std::nullopt);
    cache->fetch("http://radio.test/covers/1.svg");
    wait_for(1);
    ASSERT_TRUE(ready[0].second);
    const std::string path = *ready[0].second;
    // The name comes from the address and ends in "-512.png" even though an SVG was downloaded.
    EXPECT_EQ(path, dir + "/" + cover_stem("http://radio.test/covers/1.svg") + "-512.png");
    // What the desktop is given is what the decoder made, never the station's bytes.
    EXPECT_EQ(read_file(path), kMadePng);
    // The decoder is told the extension found for the bytes, not the media type the server sent.
    EXPECT_EQ(decoder_saw, (std::vector<std::pair<std::string, std::string>>{{kSvg, "svg"}}));
    EXPECT_EQ(cache->cached("http://radio.test/covers/1.svg"), path);
    // Asked again: answered from the disk.
    cache->fetch("http://radio.test/covers/1.svg");
    wait_for(2);
    EXPECT_EQ(ready[1].second, path);
  }
  // The first cache was destroyed with its scope, so this one can know the cover only from the
  // directory.
  auto next_run = start();
  EXPECT_TRUE(next_run->cached("http://radio.test/covers/1.svg"));
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(decoder_saw.size(), 1u);
  // No temporary files are left behind.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().extension(), ".png");
}

// Five ways to fail, in the order of `urls`: not a picture, a download error, an address not
// served, a decoder that refuses, and a decoder whose answer is the JPEG it was given.
TEST_F(CoverCacheTest, WhatCannotBeCachedIsReportedAsSuch) {
  served["http://radio.test/page.html"] = {"<html>not a picture</html>", "text/html", {}};
  served["http://radio.test/broken.png"] = {{}, {}, "Couldn't connect to server"};
  served["http://radio.test/refused.png"] = {kPng, "image/png", {}};
  decoded[kPng] = std::nullopt;  // too large, or does not decode
  served["http://radio.test/as-sent.jpg"] = {kJpeg, "image/jpeg", {}};
  decoded[kJpeg] = kJpeg;  // a decoder that handed the bytes back unchanged
  const std::vector<std::string> urls{"http://radio.test/page.html", "http://radio.test/broken.png",
                                      "http://radio.test/missing.png", "http://radio.test/refused.png",
                                      "http://radio.test/as-sent.jpg"};
  auto cache = start();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // Fetched one at a time, so the reports and the decoder's inputs come in a known order.
    cache->fetch(urls[i]);
    wait_for(i + 1);
  }
  for (const auto& [url, path] : ready) EXPECT_EQ(path, std::nullopt) << url;
  for (const std::string& url : urls) EXPECT_FALSE(cache->cached(url)) << url;
  // Holds whether the directory was never made or was made and left empty.
  EXPECT_FALSE(fs::exists(dir) && !fs::is_empty(dir));
  // Only pictures reach the decoder.
  EXPECT_EQ(decoder_saw, (std::vector<std::pair<std::string, std::string>>{{kPng, "png"}, {kJpeg, "jpg"}}));
}

TEST_F(CoverCacheTest, FilesOfEarlierRunsInTheStationsOwnBytesAreNeverHandedOutAndGo) {
  const std::string url = "http://radio.test/covers/1.svg";
  const std::string stem = cover_stem(url);
  fs::create_directories(dir);
  // Names without the "-512" ending, one of them for an address this test never asks for. All must
  // go, while notes.txt, which does not follow the cache's naming, must stay.
  for (const std::string& name :
       {stem + ".svg", stem + ".png", stem + ".png.part", cover_stem("http://x/2.jpg") + ".jpg"})
    std::ofstream(dir + "/" + name) << kSvg;
  std::ofstream(dir + "/notes.txt") << "not the cache's";
  served[url] = {kSvg, "image/svg+xml", {}};
  decoded[kSvg] = kMadePng;
  auto cache = start();
  // A file named after the right stem is there, even one ending in .png, and still does not count
  // as cached.
  EXPECT_EQ(cache->cached(url), std::nullopt);
  cache->fetch(url);
  wait_for(1);
  ASSERT_TRUE(ready[0].second);
  EXPECT_EQ(read_file(*ready[0].second), kMadePng);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{stem + "-512.png", "notes.txt"}));
}

TEST_F(CoverCacheTest, KeepsTheNewestFiles) {
  // Room for three, five covers fetched. File i is dated 10 - i hours back, so cover 1 is nine
  // hours old and cover 5 five hours; covers 3, 4 and 5 must be left.
  auto cache = start(3);
  for (int i = 1; i <= 5; ++i) {
    const std::string url = "http://radio.test/covers/" + std::to_string(i) + ".png";
    // All five covers have the same bytes, so the address alone keeps their files apart.
    served[url] = {kPng, "image/png", {}};
    decoded[kPng] = kMadePng;
    cache->fetch(url);
    wait_for(i);
    // Distinct times, so that "oldest" is clear on any file system.
    fs::last_write_time(*ready.back().second, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  std::set<std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir)) kept.insert(entry.path().string());
  EXPECT_EQ(kept.size(), 3u);
  for (int i = 1; i <= 5; ++i) {
    const bool there = cache->cached("http://radio.test/covers/" + std::to_string(i) + ".png").has_value();
    EXPECT_EQ(there, i >= 3) << i;
  }
}

}  // namespace
}  // namespace sunavella
