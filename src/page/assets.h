// The UI's built files, Brotli-compressed inside the executable, and the rules
// by which the local scheme serves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace sunavella {

struct Asset {
  std::string_view path;  // begins with "/"
  const std::uint8_t* data;
  std::size_t size;  // compressed size
};

struct AssetTable {
  std::span<const Asset> assets;
  const Asset* find(std::string_view path) const;
};

// The assets linked into this executable (generated at build time).
AssetTable embedded_assets();

// Content type from the file extension of a path.
std::string_view content_type_for(std::string_view path);

// Brotli decoding; nullopt when the data is not a valid stream.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> data);

// Resolves a request path to an asset: an empty path is "index.html"; the
// path itself, then with ".html", then with "/index.html"; else index.html.
// Never looks outside the table. nullptr only when the table has no index.
const Asset* resolve_asset(const AssetTable& table, std::string_view request_path);

// Serves one request: decompresses the asset, sets its content type and sends
// the security policy with HTML documents; the UI document also carries
// `meta_policy` in a meta element at the start of its head.
SchemeResponse serve_asset(const AssetTable& table, std::string_view request_path,
                           std::string_view content_security_policy, std::string_view meta_policy = {});

}  // namespace sunavella
