// Writing a file so that readers, and the next start after a crash, see
// either the old content or the whole new one.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace sunavella {

// Writes through a fresh temporary file in the same directory (made when
// missing), flushed to disk and renamed over `path`. `mode` is the new file's
// permissions before the file-creation mask. The system's text on failure.
Status write_file_atomically(const std::string& path, std::string_view bytes, unsigned mode);

// Removes the temporary files that writes of `path` by processes no longer
// running have left behind (a write killed before its rename). Those of a
// running process, this one included, stay. Failures are ignored.
void remove_stale_temporaries(const std::string& path);

}  // namespace sunavella
