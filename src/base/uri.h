// File addresses for the desktop (MPRIS covers, notification images).
#pragma once

#include <string>
#include <string_view>

namespace sunavella {

// "file:///home/..." for an absolute path, with the characters a URI may not
// hold escaped.
std::string file_uri(std::string_view path);

}  // namespace sunavella
