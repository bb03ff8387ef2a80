// SUNAVELLA_RECONNECT_LIMIT_SECONDS, for tests only: how long the page goes
// on trying to bring a dropped stream back before it stops (five minutes when
// the variable is not set).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sunavella {

// The document-start script that hands the limit to the page, from the
// variable's text: a positive number of seconds, at most a day, written with
// digits and at most one decimal point ("12", "0.5"). Anything else is
// refused: nullopt, and the reason in `why`.
std::optional<std::string> reconnect_limit_script(std::string_view seconds, std::string* why);

}  // namespace sunavella
