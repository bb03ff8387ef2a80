// Opens mail, telephone and web addresses with the system's default handler.
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace sunavella {

// Whether the opener accepts the target: mail, telephone, http and https
// addresses only.
bool url_allowed(std::string_view url);

// Starts the default handler (xdg-open, or the program named by the
// environment variable SUNAVELLA_URL_OPENER) with the address as its one
// argument, without a shell and without waiting for it. A refused target or a
// failed start is answered with an error text.
Status open_url(std::string_view url);

}  // namespace sunavella
