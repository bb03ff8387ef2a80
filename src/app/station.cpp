/*
 * Turns the station's addresses into the two texts a page depends on: its content security policy
 * and the script that publishes the addresses. An origin override is checked and applied first,
 * giving a new set of addresses; the policy and the script have to be built from that same set, or
 * the page would be told of addresses its policy does not name.
 */
#include "app/station.h"

#include <nlohmann/json.hpp>

#include "station_config.h"

namespace sunavella {

StationAddresses built_in_station() {
  return {std::string(kWebsite), std::string(kStationServer), std::string(kStream)};
}

std::optional<std::string> origin_of(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  const auto host_start = scheme_end + 3;
  const auto path_start = address.find_first_of("/?#", host_start);
  if (host_start >= address.size() || path_start == host_start) return std::nullopt;
  return std::string(address.substr(0, path_start));
}

std::optional<StationAddresses> with_origin(const StationAddresses& built_in, std::string_view origin,
                                            std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<StationAddresses> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (!(origin.starts_with("http://") || origin.starts_with("https://")))
    return fail("SUNAVELLA_STATION_ORIGIN must begin with http:// or https://");
  const auto o = origin_of(origin);
  // A path, a query or even a trailing slash makes origin_of return less than it was given, which
  // refuses the override.
  if (!o || *o != origin) return fail("SUNAVELLA_STATION_ORIGIN must be a bare origin such as http://127.0.0.1:8080");
  // The origin is spliced into the policy, where a space parts sources, ';' ends a directive and
  // ',' ends the whole policy.
  for (char c : origin)
    if (c <= ' ' || c == '"' || c == '\'' || c == ';' || c == ',' || c == '\\' || c == 0x7f)
      return fail("SUNAVELLA_STATION_ORIGIN holds a character not allowed in an origin");
  auto move = [&](const std::string& address) {
    const auto from = origin_of(address);
    return std::string(origin) + address.substr(from ? from->size() : 0);
  };
  return StationAddresses{move(built_in.website), move(built_in.station_server), move(built_in.stream)};
}

namespace {

// The station server is reached over both schemes.
std::string both_schemes(const std::string& origin) {
  if (origin.starts_with("https://")) return origin + " http://" + origin.substr(8);
  if (origin.starts_with("http://")) return "https://" + origin.substr(7) + " " + origin;
  return origin;
}

// An origin that a scheme-wide source ("https:") already admits adds nothing.
std::string unless_https(const std::string& origin) {
  return origin.starts_with("https://") ? std::string() : " " + origin;
}

}  // namespace

std::string content_security_policy(const StationAddresses& s, bool automation) {
  std::string csp;
  // content_security_policy_meta cuts this directive off by its length, so it must stay first and
  // keep its exact text, or be changed in both places.
  csp += "default-src 'self'; ";
  // The UI is one built bundle: no inline script, no eval, no sockets.
  csp += automation ? "script-src 'self' 'unsafe-eval'; " : "script-src 'self'; ";
  csp += "style-src 'self' 'unsafe-inline' " + std::string(kFontStyleHost) + "; ";
  // unless_https brings its own leading space, so an origin left out leaves no gap.
  csp += "img-src 'self' data: https: blob: asset:" + unless_https(s.station_server) +
         (s.website == s.station_server ? std::string() : unless_https(s.website)) + "; ";
  csp += "media-src 'self' https: blob: http:; ";
  csp += "font-src 'self' data: " + std::string(kFontFileHost) + "; ";
  csp += "connect-src 'self' " + both_schemes(s.station_server) +
         (s.website == s.station_server ? std::string() : " " + s.website) + " ipc:; ";
  csp += "frame-src 'self' " + s.station_server + " blob:";
  return csp;
}

std::string content_security_policy_meta(const StationAddresses& s, bool automation) {
  std::string csp = content_security_policy(s, automation);
  const std::string_view bare = "default-src 'self';";
  return "default-src 'self' asset:;" + csp.substr(bare.size());
}

std::string json_for_script(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    // In JSON a '<' occurs only within strings, where the escape reads back as the same character;
    // "</script>" in a value can then not end the script element.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xe2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
               (json_text[i + 2] == '\xa8' || json_text[i + 2] == '\xa9')) {
      out += json_text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string station_script(const StationAddresses& s) {
  const nlohmann::json addresses = {{"website", s.website}, {"stationServer", s.station_server}, {"stream", s.stream}};
  return "window.__SUNAVELLA_STATION__ = Object.freeze(" + json_for_script(addresses.dump()) + ");";
}

}  // namespace sunavella
