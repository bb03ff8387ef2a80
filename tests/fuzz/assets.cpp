// Asset lookup on any request path: the answer is always an entry of the
// table, found only by the lookup rules (the path itself, with ".html", with
// "/index.html", else the index), and serving it never fails for sound assets.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "page/assets.h"

namespace {

using sunavella::Asset;
using sunavella::AssetTable;

std::vector<std::uint8_t> compress(const std::string& text) {
  // Brotli's bound covers the worst case at this quality, so a failed call means a broken fixture
  // and aborts.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the room in `out` and comes back as the bytes written, which the resize below cuts
  // to.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
    std::abort();
  out.resize(size);
  return out;
}

struct Fixture {
  struct File {
    std::string path, text;
  };
  // The binary entries give their length, because a plain literal would end at the first NUL, as
  // in the font's six bytes.
  std::vector<File> files{
      {"/index.html", "<!doctype html><html><head><title>x</title></head></html>"},
      {"/about.html", "<p>about</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/assets/index-3f2a.js", "console.log('x')"},
      {"/assets/icon.png", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"/config.json", "{\"a\":1}"},
      {"/fonts/a b.woff2", std::string("wOF2\0\0", 6)},
  };
  // Owns the compressed bytes that `assets` points into, so it must outlive the table and stay
  // unchanged once the constructor has run.
  std::vector<std::vector<std::uint8_t>> blobs;
  std::vector<Asset> assets;
  AssetTable table;

  Fixture() {
    for (const auto& f : files) blobs.push_back(compress(f.text));
    for (std::size_t i = 0; i < files.size(); ++i) assets.push_back({files[i].path, blobs[i].data(), blobs[i].size()});
    table = AssetTable{assets};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and const from then on, so compression runs once and each input meets
  // the same table.
  static const Fixture fixture;
  const std::string_view request(reinterpret_cast<const char*>(data), size);

  const Asset* found = sunavella::resolve_asset(fixture.table, request);
  if (!found) std::abort();  // the table has an index
  const auto& all = fixture.table.assets;
  // Checked before `found` is dereferenced: the pointer must lie inside the table's own array.
  if (found < all.data() || found >= all.data() + all.size()) std::abort();

  const std::string path(request);
  // For example, "/about" may give "/about.html", "/docs" may give "/docs/index.html", and
  // "/nothing" falls back to "/index.html".
  const bool by_rule = found->path == "/index.html" || found->path == path || found->path == path + ".html" ||
                       found->path == path + "/index.html";
  if (!by_rule) std::abort();
  if (fixture.table.find(request) && found->path != request) std::abort();  // exact match first

  const auto response = sunavella::serve_asset(fixture.table, request, "default-src 'self'", "default-src 'self'");
  if (response.status != 200) std::abort();
  // The type follows the entry found, not the request: "/about" is answered with the type of
  // "/about.html".
  if (response.content_type != sunavella::content_type_for(found->path)) std::abort();
  (void)sunavella::content_type_for(request);
  return 0;
}
