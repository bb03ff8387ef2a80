// The fetch relay's answer to a complete response, on any status and body:
// a status outside 200-299 gives exactly its status text, a 2xx either the
// parsed document or a one-line decoding error that names the address and
// never repeats the body.
//
// Input: two bytes of status (0-999), then the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "page/fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = (data[0] << 8 | data[1]) % 1000;
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string url = "https://station.test/now-playing.json";

  const auto result = sunavella::fetch_answer(status, body, url);
  if (result.ok() == !result.error.empty()) std::abort();  // exactly one of the two

  if (status < 200 || status > 299) {
    if (result.ok() || result.error != sunavella::http_status_text(status)) std::abort();
    return 0;
  }
  if (result.ok()) {
    // The document is the body's one value: it survives a round trip.
    if (nlohmann::json::parse(result.value->dump()) != *result.value) std::abort();
    return 0;
  }

  const std::string prefix = "body is not JSON", suffix = " (" + url + ")";
  const std::string& e = result.error;
  if (!e.starts_with(prefix) || !e.ends_with(suffix)) std::abort();
  const std::string detail = e.substr(prefix.size(), e.size() - prefix.size() - suffix.size());
  // The detail comes from a fixed vocabulary: printable ASCII, short, one line
  // and without an excerpt of what was read.
  if (detail.size() > 200) std::abort();
  for (unsigned char c : detail)
    if (c < 0x20 || c > 0x7E) std::abort();
  if (detail.find("last read") != std::string::npos) std::abort();
  // Clauses after the message are the parser's own: "; expected <token>", or
  // the byte-order mark's "; must be 0xEF 0xBB 0xBF if given".
  const std::string_view expected = "; expected ", bom = "; must be 0xEF 0xBB 0xBF if given";
  for (auto at = detail.find("; "); at != std::string::npos; at = detail.find("; ", at + 1))
    if (detail.compare(at, expected.size(), expected) != 0 && detail.compare(at, bom.size(), bom) != 0) std::abort();
  return 0;
}
