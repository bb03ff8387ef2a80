// The command dispatcher on any name and any argument document, several
// calls per input against one fake shell and an in-memory store: every call
// is answered exactly once, an unknown name or a missing or non-text argument
// is refused before any handler runs, and well-formed calls succeed.
//
// Input: calls separated by a NUL byte, each "<name>\t<arguments as JSON>"
// (no tab: no arguments; arguments that are not JSON are passed as a text).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fake_shell.h"
#include "page/commands.h"

namespace {

using nlohmann::json;
using sunavella::Answer;

// What each command takes; the dispatcher's table, restated.
const std::map<std::string, std::vector<std::string>, std::less<>> kArguments{
    {"store_get", {"key"}},
    {"store_set", {"key", "value"}},
    {"store_remove", {"key"}},
    {"fetch_json", {"url"}},
    {"create_mini_player", {}},
    {"close_mini_player", {}},
    {"relay_radio_state", {"json"}},
    {"relay_freq_data", {"json"}},
    {"relay_radio_command", {"cmd"}},
    {"request_radio_state", {}},
    {"get_platform", {}},
    {"stream_play", {"url", "start"}},
    {"stream_status", {}},
    {"stream_stop", {}},
    {"stream_volume", {"level"}},
    {"get_power_saver", {}},
    {"stream_spectrum_rate", {"rate"}},
    {"stream_fade", {"level", "seconds"}},
    {"export_liked_tracks", {}},
    {"cached_cover", {"url"}},
    {"liked_get", {}},
    {"liked_add", {"title", "artist", "artUrl", "likedAt"}},
    {"liked_remove", {"title", "artist"}},
    {"listenbrainz_status", {}},
    {"listenbrainz_configure", {"json"}},
    {"spectrum_place", {"json"}},
};

// Commands whose service the stand-in does not offer: they answer why.
const std::set<std::string, std::less<>> kNotOffered{"listenbrainz_status", "listenbrainz_configure", "spectrum_place"};
constexpr std::string_view kLikedKey = "sunavella_liked_tracks";

// What the stand-in for the host's player says plays.
constexpr const char* kStatus = R"({"start":"s1","url":"http://radio.test/live","state":"sounding","wanted":true})";

// What reached the stand-in for the host's player, last call first.
std::string last_stream_call;

void one_call(sunavella::testing::FakeShell& shell, sunavella::CommandDispatcher& dispatcher,
              std::map<std::string, std::string>& store, std::string_view call) {
  const auto tab = call.find('\t');
  const std::string_view name = call.substr(0, tab);
  json args = json::object();
  if (tab != std::string_view::npos) {
    const std::string_view text = call.substr(tab + 1);
    args = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) args = std::string(text);
  }

  int replies = 0;
  std::optional<Answer> answer;
  const std::size_t handlers_before = shell.emitted.size() + shell.calls.size() + store.size();
  dispatcher.dispatch(name, args, [&](Answer a) {
    ++replies;
    answer = std::move(a);
  });
  // Work handed to the worker pool or the main thread runs now.
  while (!shell.pool_queue.empty() || !shell.main_queue.empty()) {
    auto queue = std::move(shell.pool_queue.empty() ? shell.main_queue : shell.pool_queue);
    for (auto& task : queue) task();
  }
  // A save dialog is cancelled: the export answers null.
  auto dialogs = std::move(shell.save_dialogs);
  shell.save_dialogs.clear();
  for (auto& dialog : dialogs) dialog.chosen(std::nullopt);
  if (replies != 1) std::abort();

  const auto known = kArguments.find(name);
  if (known == kArguments.end()) {
    if (answer->error != "command " + std::string(name) + " not found") std::abort();
    if (shell.emitted.size() + shell.calls.size() + store.size() != handlers_before) std::abort();
    return;
  }
  bool well_formed = true;
  for (const auto& arg : known->second) {
    const auto it = args.is_object() ? args.find(arg) : args.end();
    well_formed = well_formed && it != args.end() && it->is_string();
  }
  if (!well_formed) {
    if (!answer->error || !answer->error->starts_with("command " + std::string(name) + ": ")) std::abort();
    if (shell.emitted.size() + shell.calls.size() + store.size() != handlers_before) std::abort();
    return;
  }
  // A rate other than "half" or "full" is refused before the player hears of it.
  if (name == "stream_spectrum_rate" && args["rate"] != "half" && args["rate"] != "full") {
    if (!answer->error || last_stream_call.starts_with("rate ")) std::abort();
    return;
  }
  if (kNotOffered.contains(name)) {
    if (!answer->error || shell.emitted.size() + shell.calls.size() + store.size() != handlers_before) std::abort();
    return;
  }
  // The liked list changes through its own commands only.
  if ((name == "store_set" || name == "store_remove") && args["key"] == kLikedKey) {
    if (!answer->error) std::abort();
    return;
  }
  // A like needs a time in milliseconds; anything else is refused before the list changes.
  if (name == "liked_add") {
    const std::string at = args["likedAt"].get<std::string>();
    char* end = nullptr;
    const double ms = std::strtod(at.c_str(), &end);
    const bool a_time = !at.empty() && *end == '\0' && std::isfinite(ms) && std::fabs(ms) <= 8.64e15;
    if (a_time == answer->error.has_value()) std::abort();
    if (!a_time) return;
  }
  if (answer->error) std::abort();  // the fake shell and services never fail

  if (name == "store_set") {
    const auto found = store.find(args["key"].get<std::string>());
    if (found == store.end() || found->second != args["value"].get<std::string>()) std::abort();
  } else if (name == "store_get") {
    const auto found = store.find(args["key"].get<std::string>());
    if (answer->value != (found == store.end() ? json(nullptr) : json(found->second))) std::abort();
  } else if (name == "fetch_json") {
    if (answer->value != args["url"]) std::abort();
  } else if (name == "stream_play") {
    if (last_stream_call != "play " + args["url"].get<std::string>() + " " + args["start"].get<std::string>())
      std::abort();
  } else if (name == "stream_status") {
    if (answer->value != kStatus) std::abort();
  } else if (name == "stream_volume") {
    if (last_stream_call != "volume " + args["level"].get<std::string>()) std::abort();
  } else if (name == "stream_spectrum_rate") {
    if (last_stream_call != "rate " + args["rate"].get<std::string>()) std::abort();
    last_stream_call.clear();
  } else if (name == "stream_fade") {
    if (last_stream_call != "fade " + args["level"].get<std::string>() + " " + args["seconds"].get<std::string>())
      std::abort();
  } else if (name == "export_liked_tracks") {
    if (answer->value != nullptr) std::abort();
  } else if (name == "liked_add" || name == "liked_remove" || name == "liked_get") {
    // The answer is the list as stored, with its revision, and it is what every window hears.
    if (!answer->value.is_object() || !answer->value.contains("tracks") || !answer->value["tracks"].is_array())
      std::abort();
    if (name != "liked_get" && (shell.emitted.empty() || shell.emitted.back().first != "liked-tracks")) std::abort();
  } else if (name == "relay_radio_command") {
    if (shell.emitted.back() !=
        std::pair<std::string, std::optional<std::string>>("radio-execute", args["cmd"].get<std::string>()))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  sunavella::testing::FakeShell shell;
  std::map<std::string, std::string> store;
  sunavella::CommandServices services{
      .store_get = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = store.find(std::string(key));
        if (found == store.end()) return std::nullopt;
        return found->second;
      },
      .store_set = [&](std::string key, std::string value) { store[key] = std::move(value); },
      .store_remove = [&](std::string_view key) { store.erase(std::string(key)); },
      .fetch_json = [](std::string url, sunavella::Reply reply) { reply(Answer::of(url)); },
      .platform = "linux",
      .stream_play = [](std::string url, std::string start) -> sunavella::Status {
        last_stream_call = "play " + url + " " + start;
        return sunavella::kOk;
      },
      .stream_stop = [] { last_stream_call = "stop"; },
      .stream_volume = [](std::string_view level) -> sunavella::Status {
        last_stream_call = "volume " + std::string(level);
        return sunavella::kOk;
      },
      .stream_fade = [](std::string_view level, std::string_view seconds) -> sunavella::Status {
        last_stream_call = "fade " + std::string(level) + " " + std::string(seconds);
        return sunavella::kOk;
      },
      .stream_status = [] { return std::string(kStatus); },
      .stream_half_rate = [](bool half) { last_stream_call = half ? "rate half" : "rate full"; },
  };
  sunavella::CommandDispatcher dispatcher(shell, services);

  std::size_t start = 0;
  while (start <= input.size()) {
    const auto end = input.find('\0', start);
    one_call(shell, dispatcher, store,
             input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}
