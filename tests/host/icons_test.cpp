// The icon files generated at build time from icons/icon.svg.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// A file that cannot be opened reads as an empty string, so the tests check the size before
// indexing.
std::string read(const std::string& name) {
  std::ifstream in(std::string(SUNAVELLA_TEST_TOOLS) + "/../icons/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t big_endian(const std::string& s, std::size_t at) {
  // Each byte passes through uint8_t first, since a signed char of 0x80 or more would sign-extend
  // into the higher bits. Bytes 00 00 01 00 give 256. The caller ensures that at + 3 is inside the
  // string.
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}

TEST(Icons, PngSizesAndRgba) {
  struct Case {
    const char* file;
    std::uint32_t size;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) {
    const std::string png = read(c.file);
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, which covers every index read
    // below.
    ASSERT_GT(png.size(), 33u) << c.file;
    EXPECT_EQ(png.substr(1, 3), "PNG") << c.file;
    EXPECT_EQ(big_endian(png, 16), c.size) << c.file;  // IHDR width
    EXPECT_EQ(big_endian(png, 20), c.size) << c.file;  // IHDR height
    EXPECT_EQ(png[24], 8) << c.file;                   // bit depth
    EXPECT_EQ(png[25], 6) << c.file;                   // colour type: RGBA
  }
}

TEST(Icons, ContainersAndTheWindowIcon) {
  const std::string icns = read("icon.icns");
  ASSERT_GT(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(big_endian(icns, 4), icns.size());
  const std::string ico = read("icon.ico");
  ASSERT_GT(ico.size(), 6u);
  // The length is explicit because the literal starts with a NUL, which would otherwise end it.
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
  const std::string rgba = read("32x32.rgba");
  ASSERT_EQ(rgba.size(), 4096u);
  // The icon is round: its corner is transparent, its centre opaque.
  EXPECT_EQ(std::uint8_t(rgba[3]), 0);
  // Row 16, column 16 is pixel 528; its alpha is byte 528 * 4 + 3 = 2115.
  EXPECT_EQ(std::uint8_t(rgba[(16 * 32 + 16) * 4 + 3]), 255);
}

}  // namespace
