// The station's addresses (built in, or moved to one origin by
// SUNAVELLA_STATION_ORIGIN), the security policy built from them, and the
// script that hands them to the page before its own scripts run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sunavella {

struct StationAddresses {
  std::string website;         // origin, e.g. "https://sunavellafm.com"
  std::string station_server;  // origin
  std::string stream;          // full address of the audio stream
};

StationAddresses built_in_station();

// Splits "scheme://host[:port]" off an address; nullopt when it has none.
std::optional<std::string> origin_of(std::string_view address);

// Applies an origin override: every address keeps its path and takes the
// origin. Returns nullopt (and the reason) when the override is not a bare
// http or https origin.
std::optional<StationAddresses> with_origin(const StationAddresses& built_in, std::string_view origin,
                                            std::string* why);

// The policy of every HTML document the shell serves. `automation` (tests
// driving the app through WebKitWebDriver only) admits 'unsafe-eval' for
// scripts: the driver runs its scripts in the page as text.
std::string content_security_policy(const StationAddresses& station, bool automation = false);

// The same policy for the document's meta element: default-src also admits
// the asset: scheme.
std::string content_security_policy_meta(const StationAddresses& station, bool automation = false);

// A JSON text safe to splice into a script: "</" and U+2028/U+2029 escaped.
std::string json_for_script(std::string_view json_text);

// The document-start script that publishes the effective addresses.
std::string station_script(const StationAddresses& station);

}  // namespace sunavella
