// TLS trust for the host's own HTTP clients (the fetch relay, the cover cache).
#pragma once

#include <curl/curl.h>

#include <string_view>

namespace sunavella {

// Makes the handle trust only the given PEM roots, for the server and for any
// proxy: no bundle file, no certificate directory of the system's. Peer and
// host name are verified. False if libcurl refused an option.
bool trust_only(CURL* handle, std::string_view pem_roots);

}  // namespace sunavella
