/*
 * Turns the text of a seconds setting into a script that puts a frozen object on the page's
 * window. The text is checked for shape, converted, then checked for range; a failed check gives
 * nullopt and a reason.
 */
#include "app/reconnect_limit.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace sunavella {

namespace {

constexpr double kMaxSeconds = 24 * 60 * 60;

// Signs, spaces and exponents such as "1e3" fail here, and so do "" and ".", which hold no digit.
bool plain_decimal(std::string_view text) {
  bool digit = false, point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

std::optional<std::string> reconnect_limit_script(std::string_view seconds, std::string* why) {
  const auto refuse = [why](std::string_view given) -> std::optional<std::string> {
    if (why) {
      *why = "SUNAVELLA_RECONNECT_LIMIT_SECONDS must be a number of seconds above 0 and at most 86400, not \"" +
             std::string(given) + "\"";
    }
    return std::nullopt;
  };
  if (seconds.size() > 32 || !plain_decimal(seconds)) return refuse(seconds);
  const double value = std::strtod(std::string(seconds).c_str(), nullptr);
  // "0" and "0.0" pass the shape check and are refused here; "86400" is still accepted.
  if (!(value > 0) || value > kMaxSeconds) return refuse(seconds);
  const nlohmann::json setting = {{"limitSeconds", value}};
  return "window.__SUNAVELLA_RECONNECT__ = Object.freeze(" + setting.dump() + ");";
}

}  // namespace sunavella
