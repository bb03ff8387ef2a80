#include "shell/pixbuf_cover.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "shell/cover_decoder.h"

namespace sunavella {

namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// gdk-pixbuf's loader names for the kinds cover_extension tells apart.
const char* loader_name(std::string_view kind) {
  if (kind == "png") return "png";
  if (kind == "jpg") return "jpeg";
  if (kind == "gif") return "gif";
  if (kind == "webp") return "webp";
  if (kind == "svg") return "svg";
  return nullptr;
}

// The size that fits `width` × `height` into kCoverSide on its longer side,
// never less than a pixel.
std::pair<int, int> fitted(int width, int height) {
  const int longer = std::max(width, height);
  if (longer <= kCoverSide) return {width, height};
  const double scale = static_cast<double>(kCoverSide) / longer;
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// PNG: chunk after chunk up to IEND.
bool png_runs_to_its_end(std::string_view bytes) {
  std::size_t at = 8;  // the signature
  while (at + 8 <= bytes.size()) {
    if (bytes.substr(at + 4, 4) == "IEND") return true;
    at += std::size_t{12} + big_endian(bytes, at);  // length, type, data, CRC
  }
  return false;
}

// JPEG: segment after segment, through the coded data of each scan, up to the
// end-of-image marker.
bool jpeg_runs_to_its_end(std::string_view bytes) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  std::size_t at = 2;  // the start-of-image marker
  while (at + 1 < bytes.size()) {
    if (byte(at) != 0xff) return false;
    const unsigned char marker = byte(at + 1);
    at += 2;
    if (marker == 0xff) {  // fill byte before a marker
      --at;
      continue;
    }
    if (marker == 0xd9) return true;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    if (at + 2 > bytes.size()) return false;
    at += static_cast<std::size_t>(byte(at)) << 8 | byte(at + 1);
    if (marker != 0xda) continue;
    // Coded data: an 0xff in it is followed by 0 or a restart marker.
    while (at + 1 < bytes.size() &&
           !(byte(at) == 0xff && byte(at + 1) != 0 && !(byte(at + 1) >= 0xd0 && byte(at + 1) <= 0xd7)))
      ++at;
  }
  return false;
}

// Whether the bytes run to the picture's own end. gdk-pixbuf makes a picture
// of what it got when they stop short (the missing rows of a JPEG grey, of a
// PNG blank), so that is checked here. GIF's loader and SVG's parser report
// it themselves.
bool runs_to_its_end(std::string_view bytes, std::string_view kind) {
  if (kind == "png") return png_runs_to_its_end(bytes);
  if (kind == "jpg") return jpeg_runs_to_its_end(bytes);
  if (kind == "webp") {
    // RIFF, then the length of what follows the first 8 bytes, little-endian.
    if (bytes.size() < 12) return false;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(bytes[4 + i]);
    return bytes.size() - 8 >= length;
  }
  return true;
}

struct Declared {
  bool seen = false;
  bool refused = false;
};

// Emitted once the header is read, before the loader allocates the pixels. A
// size of 0 × 0 makes every loader stop there with an error; otherwise the
// loader is asked for the fitted size where it can decode to it (JPEG decodes
// at a fraction, SVG renders at that size).
void size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* declared = static_cast<Declared*>(data);
  declared->seen = true;
  if (width <= 0 || height <= 0 || width > kMostCoverDeclaredSide || height > kMostCoverDeclaredSide ||
      static_cast<std::int64_t>(width) * height > kMostCoverDeclaredPixels) {
    declared->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const auto [w, h] = fitted(width, height);
  if (w != width || h != height) gdk_pixbuf_loader_set_size(loader, w, h);
}

}  // namespace

std::optional<std::string> pixbuf_cover_png(std::string_view bytes, std::string_view kind) {
  const char* name = loader_name(kind);
  if (!name || bytes.empty() || !runs_to_its_end(bytes, kind)) return std::nullopt;
  GError* error = nullptr;
  Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(name, &error));
  if (!loader) {
    g_clear_error(&error);  // no loader for this kind here
    return std::nullopt;
  }
  Declared declared;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(size_prepared), &declared);
  // In small pieces, so that a picture refused at its header is not read on:
  // a loader told to stop may still go through the rest of what it is given.
  constexpr std::size_t kPiece = 4096;
  bool decoded = true;
  for (std::size_t at = 0; decoded && !declared.refused && at < bytes.size(); at += kPiece) {
    const std::string_view piece = bytes.substr(at, kPiece);
    decoded =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(piece.data()), piece.size(), &error);
    g_clear_error(&error);
  }
  // Closed either way (a loader left open complains when it goes); some
  // loaders only tell there that the picture stopped short.
  decoded = gdk_pixbuf_loader_close(loader.get(), &error) && decoded;
  g_clear_error(&error);
  if (!decoded || !declared.seen || declared.refused) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // the loader's
  if (!pixbuf) return std::nullopt;

  // The picture the right way up (a photo's orientation tag), then fitted
  // where the loader could not decode to the size asked for.
  Ref<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(pixbuf));
  if (!upright) return std::nullopt;
  const int width = gdk_pixbuf_get_width(upright.get());
  const int height = gdk_pixbuf_get_height(upright.get());
  const auto [w, h] = fitted(width, height);
  Ref<GdkPixbuf> out(w == width && h == height ? GDK_PIXBUF(g_object_ref(upright.get()))
                                               : gdk_pixbuf_scale_simple(upright.get(), w, h, GDK_INTERP_BILINEAR));
  if (!out) return std::nullopt;

  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(out.get(), &buffer, &size, "png", &error, nullptr)) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

}  // namespace sunavella
