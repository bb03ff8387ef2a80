/*
 * Turns the page's JSON into a PlayerSnapshot, then lets the host's own player overrule the parts
 * that concern sound. Parsing is tolerant member by member: a wrong type costs that member alone,
 * while text that is not an object yields nullopt. The second step works on a copy and rewrites
 * only the playing, loading, reconnecting and failed flags, so track, volume and settings pass
 * through.
 */
#include "player/player_snapshot.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace sunavella {

namespace {

bool flag(const nlohmann::json& object, const char* name, bool fallback) {
  const auto it = object.find(name);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string text(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<PlayerSnapshot> parse_player_snapshot(std::string_view json) {
  // Half an emoji in a title must not cost the rest of the snapshot.
  const auto state = nlohmann::json::parse(repaired_json(json), nullptr, false);
  // The parse is told not to throw: bad text gives a discarded value, which is not an object and
  // so ends here too.
  if (!state.is_object()) return std::nullopt;
  PlayerSnapshot s;
  s.playing = flag(state, "isPlaying", false);
  s.loading = flag(state, "isLoading", false);
  s.reconnecting = flag(state, "isReconnecting", false);
  s.muted = flag(state, "isMuted", false);
  if (const auto v = state.find("volume"); v != state.end() && v->is_number()) {
    const double level = v->get<double>();
    if (level == level) s.volume = level < 0 ? 0 : level > 1 ? 1 : level;  // NaN stays out
  }
  if (const auto e = state.find("error"); e != state.end() && e->is_string()) s.failed = true;
  if (const auto np = state.find("nowPlaying"); np != state.end() && np->is_object())
    s.now_playing = NowPlayingTrack{text(*np, "title"), text(*np, "artist"), text(*np, "album"), text(*np, "artUrl")};
  s.do_not_disturb = flag(state, "dndMode", false);
  s.track_notifications = flag(state, "trackNotifications", true);
  s.keep_awake = flag(state, "keepAwake", true);
  if (const auto t = state.find("startInTray"); t != state.end() && t->is_boolean()) s.start_in_tray = t->get<bool>();
  if (const auto end = state.find("sleepTimerEnd"); end != state.end() && end->is_number()) {
    const double ms = end->get<double>();
    // Rounding up never puts the end before the page's time: 1000.2 becomes 1001. The upper bound
    // keeps the cast within int64.
    if (std::isfinite(ms) && ms > 0 && ms < 1e15) s.sleep_timer_end_ms = static_cast<std::int64_t>(std::ceil(ms));
  }
  return s;
}

PlayerSnapshot desktop_snapshot(const PlayerSnapshot& page, const std::optional<HostStream>& host) {
  if (!host) return page;
  PlayerSnapshot told = page;
  told.playing = host->wanted && host->sounding;
  told.loading = host->wanted && host->active && !host->sounding && page.loading && !page.reconnecting;
  // Whatever is wanted but neither playing nor loading lands here, so exactly one of these three
  // flags is set while wanted and none otherwise.
  told.reconnecting = host->wanted && !told.playing && !told.loading;
  told.failed = !host->wanted && page.failed;
  return told;
}

}  // namespace sunavella
