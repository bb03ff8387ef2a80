/*
 * Checks how a request path is matched to a Brotli-compressed file in a table and how that file is
 * turned into a response. The fixture compresses a handful of small files and builds the table
 * over them; the tests then look up paths, compare decompressed bodies, types and policy headers,
 * and swap in altered entries. The last tests cover the content types and the decoder without a
 * table.
 */
#include "page/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sunavella {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Holds the buffer's capacity going in and the number of bytes written coming out, hence the
  // resize afterwards.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table shaped like the built UI.
class AssetTableTest : public ::testing::Test {
 protected:
  struct File {
    std::string path, text;
    std::vector<std::uint8_t> blob;
  };
  // Tests refer to these entries by position, so new files belong at the end.
  std::vector<File> files{
      {"/index.html", "<!doctype html><title>index</title>", {}},
      {"/about.html", "<p>about</p>", {}},
      {"/docs/index.html", "<p>docs</p>", {}},
      {"/assets/index-3f2a.js", "console.log('x')", {}},
      {"/assets/icon.png", std::string("\x89PNG\r\n\x1a\n", 8), {}},
      {"/config.json", "{\"a\":1}", {}},
  };
  std::vector<Asset> assets;
  AssetTable table;

  void SetUp() override {
    for (auto& f : files) f.blob = compress(f.text);
    // The entries hold raw pointers into the blobs, so a blob that changes later needs its entry
    // rebuilt. Tests replace elements of `assets` in place and expect the table to see it.
    for (auto& f : files) assets.push_back({f.path, f.blob.data(), f.blob.size()});
    table = AssetTable{assets};
  }
};

// An exact path wins; otherwise the path may gain ".html" or "/index.html", as /about and /docs
// do. Whatever still matches nothing gets the main document, so the lookup gives no null here.
TEST_F(AssetTableTest, LookupRules) {
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/assets/index-3f2a.js", "/assets/index-3f2a.js"},
      {"/config.json", "/config.json"},
      {"/missing", "/index.html"},
      {"/About", "/index.html"},  // no case folding
      {"/../../etc/passwd", "/index.html"},
      {"/assets/../config.json", "/index.html"},  // never normalised into another asset
      {"/etc/hostname", "/index.html"},
  };
  for (const auto& c : cases) {
    const Asset* a = resolve_asset(table, c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
  }
}

TEST_F(AssetTableTest, ServesDecompressedBodiesWithTypes) {
  const char* csp = "default-src 'self'";
  auto html = serve_asset(table, "/", csp);
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.body, files[0].text);
  EXPECT_EQ(html.content_type, "text/html; charset=utf-8");
  ASSERT_EQ(html.headers.size(), 1u);
  EXPECT_EQ(html.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(html.headers[0].second, csp);

  auto png = serve_asset(table, "/assets/icon.png", csp);
  EXPECT_EQ(png.body, files[4].text);  // binary bytes survive, NUL-free or not
  EXPECT_EQ(png.content_type, "image/png");
  EXPECT_TRUE(png.headers.empty());  // the policy goes with HTML documents only

  EXPECT_EQ(serve_asset(table, "/assets/index-3f2a.js", csp).content_type, "text/javascript; charset=utf-8");
}

TEST_F(AssetTableTest, TheUiDocumentCarriesThePolicyInAMetaElement) {
  // The fixture's own index has no head element, and the policy's meta element goes directly after
  // the opening head tag.
  files[0].text = "<!doctype html><html><head><title>x</title></head></html>";
  files[0].blob = compress(files[0].text);
  // Compressing again replaced the blob's storage, so the old pointer and size no longer describe
  // it.
  assets[0] = {files[0].path, files[0].blob.data(), files[0].blob.size()};
  auto index = serve_asset(table, "/", "header-policy", "default-src 'self' \"q\" <&>");
  EXPECT_EQ(index.body,
            "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" "
            "content=\"default-src 'self' &quot;q&quot; &lt;&amp;&gt;\"><title>x</title></head></html>");
  EXPECT_EQ(index.headers[0].second, "header-policy");
  // Other HTML documents get the header only.
  EXPECT_EQ(serve_asset(table, "/about", "header-policy", "meta").body, files[1].text);
}

// The path is found, but its data does not decode: the answer is a 404 and not a partial body.
TEST_F(AssetTableTest, CorruptAssetIsNotServed) {
  std::vector<std::uint8_t> junk{1, 2, 3, 4, 5};
  assets[1] = {"/about.html", junk.data(), junk.size()};
  auto r = serve_asset(table, "/about", "x");
  EXPECT_EQ(r.status, 404);
}

// The extension is compared without regard to case, and a dot in a directory name does not count
// as one: /dir.d/file gets the same fallback type as a path without a dot.
TEST(ContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.json", "application/json"},
      {"/a.svg", "image/svg+xml"},
      {"/f/x.woff2", "font/woff2"},
      {"/A.PNG", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/a.ico", "image/x-icon"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// A decode succeeds when the input is exactly one complete stream. Half a stream, one extra byte
// after its end and no input at all are each refused.
TEST(Brotli, RejectsTruncatedAndTrailingData) {
  auto blob = compress(std::string(5000, 'a') + "end");
  EXPECT_EQ(brotli_decode(blob), std::string(5000, 'a') + "end");
  auto truncated = blob;
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(brotli_decode(truncated).has_value());
  auto trailing = blob;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing).has_value());
  EXPECT_FALSE(brotli_decode({}).has_value());
}

}  // namespace
}  // namespace sunavella
