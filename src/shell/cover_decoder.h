// The picture decoder the cover cache is given (the shell's is
// pixbuf_cover.*): the cache downloads, the decoder turns what came into a PNG
// of a known size.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sunavella {

// The longer side of a cached cover at most, in pixels.
inline constexpr int kCoverSide = 512;

// Decodes a downloaded picture of the kind cover_extension read from it and
// writes it again as a PNG of at most kCoverSide pixels on its longer side;
// nullopt when it does not decode or declares more pixels than is sane.
// Called on the cache's thread.
using CoverToPng = std::function<std::optional<std::string>(std::string_view bytes, std::string_view kind)>;

}  // namespace sunavella
