// Text from the page made safe for the host's strict readers. The page's
// text comes from the station (titles, artists) and may be broken: a title
// cut in the middle of an emoji holds half a surrogate pair, which
// JSON.stringify writes as "\ud83d", and nlohmann::json refuses the whole
// document for it, as it does for any byte that is not UTF-8. The host would
// then lose everything else the document says; instead, what cannot be text
// becomes U+FFFD (the replacement character) and the rest is read.
#pragma once

#include <string>
#include <string_view>

namespace sunavella {

// `text` with every byte that is not part of well-formed UTF-8 (a stray
// continuation byte, an overlong form, a surrogate or a code point above
// U+10FFFF encoded in UTF-8, a sequence cut short) replaced by U+FFFD, one
// per byte, and every NUL too: the desktop's text (C strings, D-Bus,
// notifications) ends at a NUL. Well-formed text without NUL comes back as
// it was.
std::string repaired_utf8(std::string_view text);

// JSON text made readable by a strict parser without losing the document:
// ill-formed UTF-8 and NUL as in repaired_utf8, and, within strings, escaped
// lone surrogates ("\ud83d" without its low half, or a low half alone) and
// escaped NULs ("\u0000") become U+FFFD, and raw control characters are
// escaped. A text with none of these comes back as it was; a text that is
// not JSON for other reasons stays not JSON.
std::string repaired_json(std::string_view json_text);

// The first `max_code_points` code points of well-formed UTF-8 `text`, with
// "…" in place of the rest when there is more; never cut inside a character.
std::string shortened_utf8(std::string_view text, std::size_t max_code_points);

}  // namespace sunavella
