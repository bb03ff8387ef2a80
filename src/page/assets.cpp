/*
 * Turns a request path into a ready response from a table of Brotli-compressed files held in
 * memory. serve_asset drives the rest: resolve_asset picks the entry, brotli_decode unpacks it
 * afresh for each request, and content_type_for names its type from the entry's path. HTML then
 * gets the security policy as a header, and the main document may get a second one written into
 * its markup. No state is kept between requests.
 */
#include "page/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace sunavella {

// Compares exact bytes, case included, and the first match wins. The pointer leads into the
// table's own span, so it is good only as long as that storage is.
const Asset* AssetTable::find(std::string_view path) const {
  for (const Asset& a : assets)
    if (a.path == path) return &a;
  return nullptr;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".icns", "image/icns"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot counts only after the last slash: "/v1.2/readme" has its last dot in a directory name
  // and falls through to the octet-stream default.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes)
      if (e.size() == ext.size() && std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
            // Only the path's letter is folded to lower case, so ".PNG" finds ".png"; entries in
            // kTypes must themselves be lower case or they never match.
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
          }))
        return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer;
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  BrotliDecoderResult result;
  // Each round refills the same 64 KiB buffer and appends what was written, so output of any size
  // passes through. The decoder advances next_in and available_in itself, and they must carry over
  // from round to round.
  do {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Truncated or empty input ends the loop asking for more input, and is refused here; so are
  // bytes left over after a complete stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

const Asset* resolve_asset(const AssetTable& table, std::string_view path) {
  if (path.empty() || path == "/") return table.find("/index.html");
  if (const Asset* a = table.find(path)) return a;
  // For "/about" the tries are "/about.html", then "/about/index.html". A path that matches
  // nothing, such as "/missing.png", gets the main document rather than a 404.
  std::string candidate(path);
  candidate += ".html";
  if (const Asset* a = table.find(candidate)) return a;
  candidate.assign(path);
  candidate += "/index.html";
  if (const Asset* a = table.find(candidate)) return a;
  return table.find("/index.html");
}

namespace {

// Works in one pass, so the "&" of an entity it has just written is not escaped again. Single
// quotes stay as they are, since the attribute is set in double quotes: a policy's 'self' passes
// unchanged.
std::string attribute_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

SchemeResponse serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp,
                           std::string_view meta_policy) {
  SchemeResponse response;
  const Asset* asset = resolve_asset(table, request_path);
  std::optional<std::string> body;
  if (asset) body = brotli_decode({asset->data, asset->size});
  // No entry and an entry that does not decode are answered alike.
  if (!body) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "not found";
    return response;
  }
  // The type follows the entry found, not the request: "/about" has no extension, but its entry
  // "/about.html" makes it HTML.
  response.content_type = std::string(content_type_for(asset->path));
  response.body = std::move(*body);
  if (response.content_type.starts_with("text/html"))
    response.headers.emplace_back("Content-Security-Policy", std::string(csp));
  // Tests the resolved path, so "/", an empty path and the fallback for unknown paths carry the
  // meta policy too.
  if (asset->path == "/index.html" && !meta_policy.empty()) {
    // Looks for the literal tag, 6 characters long, without attributes; if it is absent the body
    // goes out unchanged. The element goes right behind it because a policy in a meta element does
    // not cover content that precedes it.
    const auto head = response.body.find("<head>");
    if (head != std::string::npos)
      response.body.insert(
          head + 6, "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attribute_escaped(meta_policy) + "\">");
  }
  return response;
}

}  // namespace sunavella
