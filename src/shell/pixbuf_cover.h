// Covers decoded with gdk-pixbuf for the cover cache (CoverToPng): the loader
// reports the picture's size before it allocates its pixels, so what declares
// too many is refused before it is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sunavella {

// Larger pictures are refused undecoded.
inline constexpr int kMostCoverDeclaredSide = 8192;
inline constexpr std::int64_t kMostCoverDeclaredPixels = 4096 * 4096;

// `bytes` decoded by the one loader for `kind` ("png", "jpg", "gif", "webp",
// "svg"; anything else is refused) and written as a PNG of at most kCoverSide
// pixels on its longer side. An SVG is rendered at that size from its bytes
// alone: with no base file, whatever it refers to outside itself is not read.
// Any thread.
std::optional<std::string> pixbuf_cover_png(std::string_view bytes, std::string_view kind);

}  // namespace sunavella
