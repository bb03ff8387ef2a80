// The store file reader on any bytes: it either refuses the file or gives
// entries that write back as a file which reads to the very same entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "page/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = sunavella::parse_store(text);
  if (!entries) return 0;
  if (text.starts_with("\xEF\xBB\xBF")) std::abort();  // a byte-order mark is refused

  const std::string written = sunavella::serialize_store(*entries);
  const auto again = sunavella::parse_store(written);
  if (!again || *again != *entries) std::abort();
  // Writing is deterministic for the same map, so a second round is byte-identical.
  if (sunavella::serialize_store(*again) != written) std::abort();
  return 0;
}
