// Opens mail, telephone and web addresses with the system's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace sunavella {

// The address as the opener hands it over, or nullopt when it is refused.
// Accepted: http and https addresses with a host and no user information;
// mailto: with one address and nothing after it; tel: with a number made of
// digits, "+", "-", "(", ")" and spaces. Control characters and white space
// (but a telephone number's spaces) are refused everywhere. The address is
// parsed and written out again, so what reaches the handler is what was
// checked: an international host name in its ASCII form, characters outside
// ASCII percent-encoded.
std::optional<std::string> opener_address(std::string_view url);

// Whether the opener accepts the target.
inline bool url_allowed(std::string_view url) { return opener_address(url).has_value(); }

// Starts the default handler (xdg-open, or the program named by the
// environment variable SUNAVELLA_URL_OPENER) with the checked address as its
// one argument, without a shell and without waiting for it. A refused target
// or a failed start is answered with an error text.
Status open_url(std::string_view url);

// The session bus address the handler starts with (empty: the process's own
// environment as it is). Set once at start, before any address is opened:
// the pages' processes find a bus of the player's own first in the
// process's environment, the desktop's programs must find the desktop's.
void set_opener_session_bus(std::string address);

}  // namespace sunavella
