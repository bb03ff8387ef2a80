/*
 * Checks that pixbuf_cover_png turns a cover's bytes into a small PNG or refuses them, first by
 * itself and then as the decoder of a CoverCache. Helpers make pictures in memory, some of them
 * cut short or with a false size in the header, and read_png decodes what comes out so that its
 * size and colour can be checked. Red is the signal: a picture that should be drawn is red, while
 * in the tests on files red betrays that an SVG drew something from outside its own bytes. Those
 * tests run in a directory of their own, which is made the working directory so that relative
 * names would find the files there.
 */
#include "shell/pixbuf_cover.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/covers.h"

namespace sunavella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- Pictures made for the tests ----------------------------------------------

// `width` × `height` of opaque red, saved by gdk-pixbuf as `type` ("png", "jpeg").
std::string red_picture(int width, int height, const char* type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The colour is given as red, green, blue, alpha; the last byte has no effect here because the
  // pixbuf has no alpha channel.
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << type;
  // gdk-pixbuf allocates the buffer and leaves it to the caller, so the bytes are copied before
  // g_free.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// One red pixel.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    35);

// Appends the highest byte first, as PNG wants its numbers: 30,000 is 0x7530 and becomes 00 00 75
// 30.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The length counts the data alone, while the checksum covers the type and the data, which is why
// those two are joined first.
void put_chunk(std::string& png, std::string_view type, std::string_view data) {
  put_u32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type) + std::string(data);
  png += body;
  put_u32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A complete, valid PNG of `side` × `side` black pixels at one bit each.
std::string png_of_black(std::uint32_t side) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, side);
  put_u32(header, side);
  // The length is given because the header has zero bytes in it, at the first of which a plain
  // literal would end.
  header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, greyscale, deflate, no filter, not interlaced
  put_chunk(png, "IHDR", header);
  // Zeroed fields make zlib use its own allocation functions. Window bits of 15 in the call below
  // give the zlib wrapper that PNG data must have.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
  // One row serves for the whole picture, since each row is the same. At a side of 30,000 it is
  // 3,750 bytes of pixels and the filter byte, 3,751 in all, so making the picture never holds it
  // whole and adds little to the peak that peak_bytes() reports later.
  std::string row((side + 7) / 8 + 1, '\0');  // filter byte and pixels
  std::string data;
  char out[1 << 16];
  for (std::uint32_t y = 0; y < side; ++y) {
    // deflate moves these on as it reads, so they are set back to the start of the row each time.
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
    int result;
    // A full output buffer may mean that deflate has more to give, so it is called again. On the
    // last row the loop also goes on until the end of the stream is written; stopping earlier
    // would leave the IDAT data incomplete.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      result = deflate(&z, flush);
      data.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }
  deflateEnd(&z);
  put_chunk(png, "IDAT", data);
  put_chunk(png, "IEND", "");
  return png;
}

// 30,000 × 30,000: a file of about 110 KB whose pixels take 2.7 GB once decoded.
const std::string& png_bomb() {
  // Built at the first call and shared by the tests that use it, so the 30,000 rows are compressed
  // once. Decoded at three bytes a pixel, its 900 million pixels make the 2.7 GB.
  static const std::string bomb = png_of_black(30'000);
  return bomb;
}

// A JPEG's bytes with the size in its frame header changed.
std::string jpeg_declaring(std::string jpeg, int width, int height) {
  // FF C0 starts the frame header of a baseline JPEG. Two bytes of marker, two of length and one
  // of precision come before the height at offset 5, and the width follows at 7, both with the
  // high byte first. Only these four bytes change, so the picture data still belongs to the real
  // size.
  const std::size_t frame = jpeg.find("\xff\xc0");
  EXPECT_NE(frame, std::string::npos);
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xff);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xff);
  return jpeg;
}

// The one-pixel GIF on a screen of `width` × `height`.
std::string gif_declaring(int width, int height) {
  std::string gif = kGif;
  // The screen size follows the six letters of the signature, width first and low byte first, the
  // reverse of the byte order in a JPEG. The frame inside stays at one pixel.
  gif[6] = static_cast<char>(width & 0xff);
  gif[7] = static_cast<char>(width >> 8);
  gif[8] = static_cast<char>(height & 0xff);
  gif[9] = static_cast<char>(height >> 8);
  return gif;
}

std::string svg(int width, int height, const std::string& content) {
  // The xlink and xi prefixes are declared here so that any content passed in can use them and
  // still be well-formed XML.
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
         "xmlns:xi='http://www.w3.org/2001/XInclude' width='" +
         std::to_string(width) + "' height='" + std::to_string(height) + "'>" + content + "</svg>";
}

// --- Reading what came out ------------------------------------------------------

struct Png {
  int width = 0;
  int height = 0;
  bool red_centre = false;  // the middle pixel is opaque red
  bool any_red = false;     // some pixel shows red
};

// Decodes `bytes` as a PNG only; nullopt when they are none.
std::optional<Png> read_png(const std::optional<std::string>& bytes) {
  // A refused cover and bytes of another format both end here, so a test that needs a picture has
  // one result to check.
  if (!bytes || !bytes->starts_with(std::string("\x89PNG\r\n\x1a\n", 8))) return std::nullopt;
  // Naming the type keeps the loader from guessing the format from the bytes.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
  // Closing comes first in the expression so that it happens even after a failed write; a loader
  // has to be closed before its last reference is dropped.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  // The pixbuf belongs to the loader and goes with it, so everything needed from it is copied into
  // png before the unref below.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Png> png;
  if (pixbuf) {
    png.emplace();
    png->width = gdk_pixbuf_get_width(pixbuf);
    png->height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // The fourth byte is read only when there is an alpha channel, since a pixel has just three
    // bytes otherwise. The limits leave room for the slightly changed colours that come out of a
    // JPEG.
    auto red = [&](int x, int y, int least_alpha) {
      // Rows may be padded, so the distance from one to the next is the stride and not width times
      // channels.
      const guchar* p = pixels + y * stride + x * channels;
      return (!alpha || p[3] >= least_alpha) && p[0] > 200 && p[1] < 60 && p[2] < 60;
    };
    png->red_centre = red(png->width / 2, png->height / 2, 255);
    // An alpha of 1 is enough here, where the centre needs 255: even a faint trace of red must
    // count when a test asserts that nothing red was drawn. The scan stops at the first hit.
    for (int y = 0; y < png->height && !png->any_red; ++y)
      for (int x = 0; x < png->width && !png->any_red; ++x) png->any_red = red(x, y, 1);
  }
  g_object_unref(loader);
  return png;
}

// The most memory this process has held so far.
std::int64_t peak_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes. The value belongs to the whole process and never falls, so
  // tests that ran earlier in the same process count towards it too.
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// --- The decoder ------------------------------------------------------------------

TEST(PixbufCover, PicturesComeOutAsPngsOfAtMost512PixelsOnTheLongerSide) {
  struct Case {
    const char* name;
    const char* kind;
    std::string bytes;
    int width, height;
  };
  // The longer side is brought down to 512 and the other follows in proportion: 1024 x 768 is
  // halved to 512 x 384, and 300 x 600 becomes 256 x 512. Smaller pictures keep their size, as 64
  // x 32 does.
  for (const Case& c : {
           Case{"a large JPEG", "jpg", red_picture(1024, 768, "jpeg"), 512, 384},
           Case{"a tall PNG", "png", red_picture(300, 600, "png"), 256, 512},
           Case{"a small PNG, not enlarged", "png", red_picture(64, 32, "png"), 64, 32},
           Case{"a GIF", "gif", kGif, 1, 1},
           Case{"an SVG at its own size", "svg", svg(100, 50, "<rect width='100%' height='100%' fill='red'/>"), 100,
                50},
           Case{"a large SVG, rendered small", "svg", svg(2000, 1000, "<rect width='100%' height='100%' fill='red'/>"),
                512, 256},
       }) {
    const std::optional<Png> png = read_png(pixbuf_cover_png(c.bytes, c.kind));
    // An ASSERT, because the lines after it look into the optional.
    ASSERT_TRUE(png) << c.name;
    EXPECT_EQ(png->width, c.width) << c.name;
    EXPECT_EQ(png->height, c.height) << c.name;
    EXPECT_TRUE(png->red_centre) << c.name;
  }
}

TEST(PixbufCover, ADecompressionBombIsRefusedBeforeItsPixelsAreAllocated) {
  // The file must be within the limit on bytes, or it could be refused for its length and the test
  // would say nothing about its pixels.
  ASSERT_LT(png_bomb().size(), kMostCoverBytes);
  EXPECT_FALSE(pixbuf_cover_png(png_bomb(), "png").has_value());
  // Decoded, its pixels alone would have taken 2.7 GB.
  EXPECT_LT(peak_bytes(), std::int64_t{1} << 30);
}

TEST(PixbufCover, WhatIsTooLargeOrDoesNotDecodeIsRefused) {
  // Both are valid pictures of a size that is accepted, so a case made from them fails only for
  // what it changes or for the kind it is given.
  const std::string jpeg = red_picture(600, 400, "jpeg");
  const std::string png = red_picture(600, 400, "png");
  struct Case {
    const char* name;
    const char* kind;
    std::string bytes;
  };
  // The strip has only 9,000 pixels, so it shows that the length of a side is limited as well as
  // the area. The intact PNG handed over as "jpg" and as "bmp" shows that the kind chooses the
  // loader and the content is not sniffed.
  for (const Case& c : {
           Case{"a JPEG declaring 30000 x 30000", "jpg", jpeg_declaring(jpeg, 30'000, 30'000)},
           Case{"a GIF declaring 30000 x 30000", "gif", gif_declaring(30'000, 30'000)},
           Case{"an SVG declaring 30000 x 30000", "svg", svg(30'000, 30'000, "<rect width='10' height='10'/>")},
           Case{"a strip longer than any cover", "png", red_picture(9000, 1, "png")},
           Case{"a truncated JPEG", "jpg", jpeg.substr(0, jpeg.size() / 2)},
           Case{"a truncated PNG", "png", png.substr(0, png.size() / 2)},
           Case{"a truncated GIF", "gif", kGif.substr(0, kGif.size() - 6)},
           Case{"a PNG passed off as a JPEG", "jpg", png},
           Case{"a kind with no loader of its own", "bmp", png},
           Case{"nothing", "png", ""},
           Case{"an SVG that is not XML", "svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect"},
       }) {
    EXPECT_FALSE(pixbuf_cover_png(c.bytes, c.kind).has_value()) << c.name;
  }
}

// A directory of the test's own, which is also the working directory while
// the test runs.
class PixbufCoverFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pixbuf-cover-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a string that it may
    // change.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    before = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    // The test leaves the directory before deleting it, so the process is not left with a working
    // directory that no longer exists.
    fs::current_path(before);
    fs::remove_all(dir);
  }
  std::string dir;
  fs::path before;
};

// Files an SVG may point at, each of which would paint the picture red if it
// were read: the picture is rendered from its own bytes, and nothing in the
// directory is even opened (a relative name is tried from the directory too).
TEST_F(PixbufCoverFiles, AnSvgIsRenderedFromItsOwnBytesAlone) {
  const std::string red_png = red_picture(8, 8, "png");
  std::ofstream(dir + "/red.png", std::ios::binary) << red_png;
  std::ofstream(dir + "/red.svg") << svg(64, 64, "<rect id='r' width='64' height='64' fill='red'/>");
  std::ofstream(dir + "/red.css") << "rect { fill: red; }";
  std::ofstream(dir + "/words.txt") << "\u2588\u2588\u2588\u2588";
  // The encoded text is allocated by GLib; it is freed once data_url has its own copy.
  const gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(red_png.data()), red_png.size());
  const std::string data_url = std::string("data:image/png;base64,") + base64;
  g_free(const_cast<gchar*>(base64));
  const std::string file = "file://" + dir;

  // Non-blocking, because the expected result is that there is nothing to read: a blocking read at
  // the end would wait for ever.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The watch starts only after the files are written, or the test's own opening of them would be
  // reported.
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_OPEN | IN_ACCESS), 0);

  struct Case {
    const char* name;
    std::string content;
    bool red;
  };
  for (const Case& c : {
           // What the test can see: the same picture carried inside paints red.
           Case{"image from a data address", "<image width='64' height='64' xlink:href='" + data_url + "'/>", true},
           Case{"image from a file address", "<image width='64' height='64' xlink:href='" + file + "/red.png'/>",
                false},
           Case{"image by a relative name", "<image width='64' height='64' xlink:href='red.png'/>", false},
           Case{"image by an absolute path", "<image width='64' height='64' xlink:href='" + dir + "/red.png'/>", false},
           Case{"use of another file's element", "<use xlink:href='" + file + "/red.svg#r'/>", false},
           Case{"filter image",
                "<filter id='f'><feImage xlink:href='" + file +
                    "/red.png'/></filter>"
                    "<rect width='64' height='64' filter='url(#f)'/>",
                false},
           Case{"style sheet",
                "<style>@import url('" + file +
                    "/red.css');</style>"
                    "<rect width='64' height='64' fill='none'/>",
                false},
           Case{"included text",
                "<text x='0' y='60' font-size='80' fill='red'>"
                "<xi:include href='" +
                    file + "/words.txt' parse='text'/></text>",
                false},
       }) {
    // The SVG always has the same size and only its content differs. It must still be rendered
    // when a reference in it leads nowhere, so a refusal fails the test as well.
    const std::optional<Png> png = read_png(pixbuf_cover_png(svg(64, 64, c.content), "svg"));
    ASSERT_TRUE(png) << c.name;
    EXPECT_EQ(png->width, 64) << c.name;
    EXPECT_EQ(png->any_red, c.red) << c.name;
  }

  char events[4096];
  const ssize_t got = read(watch, events, sizeof events);
  // Kept at once, since the EXPECT that follows may make calls that change errno.
  const int read_error = errno;
  EXPECT_EQ(got, -1) << "a file beside the picture was opened";
  EXPECT_EQ(read_error, EAGAIN);
  close(watch);
}

// --- The cache with this decoder ------------------------------------------------------

TEST_F(PixbufCoverFiles, TheCacheHandsTheDesktopOnlyPicturesDecodedHere) {
  std::ofstream(dir + "/secret.png", std::ios::binary) << red_picture(8, 8, "png");
  const std::string jpeg = red_picture(1024, 1024, "jpeg");
  // The fake downloads, by address. The cut JPEG and the bomb must fail in the decoder, not in the
  // download, so both are served like any other picture.
  const std::map<std::string, CoverDownload> served{
      {"http://radio.test/bomb.png", {png_bomb(), "image/png", {}}},
      {"http://radio.test/peek.svg",
       {svg(64, 64, "<image width='64' height='64' xlink:href='file://" + dir + "/secret.png'/>"),
        "image/svg+xml",
        {}}},
      {"http://radio.test/cut.jpg", {jpeg.substr(0, jpeg.size() / 2), "image/jpeg", {}}},
      {"http://radio.test/cover.jpg", {jpeg, "image/jpeg", {}}},
  };
  std::mutex mutex;
  std::map<std::string, std::promise<std::optional<std::string>>> reports;
  // Makes an empty promise for each address before the cache exists. Later code uses at(), so the
  // map gains no entries while reports come in.
  for (const auto& [url, download] : served) reports[url];
  // Declared after served, mutex and reports, which its callbacks refer to, so it is destroyed
  // before them.
  CoverCache cache(
      dir + "/covers",
      [&](const std::string& url, std::optional<std::string> path) {
        std::lock_guard lock(mutex);
        reports.at(url).set_value(std::move(path));
      },
      pixbuf_cover_png, [&](const std::string& url) { return served.at(url); });
  // A promise gives out its future once and takes one value, so an address can be fetched only
  // once in this test.
  auto fetched = [&](const std::string& url) -> std::optional<std::string> {
    std::future<std::optional<std::string>> report;
    {
      // The lock is held only while the future is taken. Holding it during the wait would keep the
      // report callback from ever setting the value.
      std::lock_guard lock(mutex);
      report = reports.at(url).get_future();
    }
    cache.fetch(url);
    // A report that never comes turns into a failure after 30 seconds instead of a test that
    // hangs.
    if (report.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no report for " << url;
      return std::nullopt;
    }
    return report.get();
  };
  auto read_file = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  EXPECT_FALSE(fetched("http://radio.test/bomb.png").has_value());
  EXPECT_FALSE(fetched("http://radio.test/cut.jpg").has_value());
  // This SVG is a valid picture, so a path is expected; only the image it refers to must be
  // missing from it.
  const std::optional<std::string> peek = fetched("http://radio.test/peek.svg");
  ASSERT_TRUE(peek);
  // The file handed out is read back and must be a PNG although an SVG was served: the cache
  // stores the decoder's output, not the download.
  const std::optional<Png> rendered = read_png(read_file(*peek));
  ASSERT_TRUE(rendered) << "not a PNG: " << *peek;
  EXPECT_FALSE(rendered->any_red);
  const std::optional<std::string> cover = fetched("http://radio.test/cover.jpg");
  ASSERT_TRUE(cover);
  const std::optional<Png> scaled = read_png(read_file(*cover));
  ASSERT_TRUE(scaled) << "not a PNG: " << *cover;
  // 1024 x 1024 halved: the limit of 512 holds for pictures that come through the cache too.
  EXPECT_EQ(scaled->width, 512);
  EXPECT_EQ(scaled->height, 512);
  EXPECT_TRUE(scaled->red_centre);
}

}  // namespace
}  // namespace sunavella
