// The commands the UI invokes by name, with named text arguments, and the
// events they relay to every window.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace sunavella {

// A command's answer: a JSON value, or an error text.
struct Answer {
  nlohmann::json value;
  std::optional<std::string> error;

  static Answer of(nlohmann::json v) { return {std::move(v), std::nullopt}; }
  static Answer failure(std::string text) { return {nullptr, std::move(text)}; }
};

using Reply = std::function<void(Answer)>;

// A change of the store: the failure's text when it could not be written, or
// nullopt. A function that returns nothing is taken as one that never fails
// (a store held in memory only).
template <class... Args>
class StoreChange {
 public:
  StoreChange() = default;
  template <class F>
  requires std::invocable<F&, Args...> StoreChange(F f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Args...>>)
      change_ = [f = std::move(f)](Args... args) mutable -> Status {
        f(std::forward<Args>(args)...);
        return std::nullopt;
      };
    else
      change_ = std::move(f);
  }
  Status operator()(Args... args) const { return change_(std::forward<Args>(args)...); }
  explicit operator bool() const { return static_cast<bool>(change_); }

 private:
  std::function<Status(Args...)> change_;
};

// What a read-modify-write of one key makes of the value (nullopt: removed).
using StoreEdit = std::function<std::optional<std::string>(const std::optional<std::string>&)>;

// What the commands reach besides the shell.
struct CommandServices {
  std::function<std::optional<std::string>(std::string_view key)> store_get;
  // A write that fails answers the page its failure; nothing is changed then.
  StoreChange<std::string, std::string> store_set;
  StoreChange<std::string_view> store_remove;
  // Starts a fetch and answers through the reply later, from any thread. It
  // must not hold up the caller: window routines share the worker pool.
  std::function<void(std::string url, Reply reply)> fetch_json;
  std::string platform;  // "linux", "darwin", "win32"
  // The host's own player (stream_play, stream_stop, stream_volume,
  // stream_spectrum_rate, stream_fade, stream_status); without it those
  // commands answer that the host plays nothing.
  std::function<Status(std::string url, std::string start)> stream_play = {};
  std::function<void()> stream_stop = {};
  std::function<Status(std::string_view level)> stream_volume = {};
  std::function<Status(std::string_view level, std::string_view seconds)> stream_fade = {};
  // What plays now: the JSON text stream_status answers (see player/stream_player.h).
  std::function<std::string()> stream_status = {};
  // The pages draw at half rate (stream_spectrum_rate "half") or at full rate.
  std::function<void(bool half)> stream_half_rate = {};
  // Whether the desktop saves power now (get_power_saver); false without it.
  std::function<bool()> power_saver = {};
  // The bytes of the host's cached copy of a cover (a PNG it made itself), if
  // it has one; without it cached_cover answers null.
  std::function<std::optional<std::string>(std::string_view url)> cached_cover = {};
  // Reads a key and writes what the edit makes of it, with no other change in
  // between (liked_add, liked_remove); without it the liked tracks are read
  // and written with store_get and store_set.
  std::function<Status(std::string_view key, const StoreEdit& edit)> store_update = {};
  // The host's own drawing of the pages' spectra (spectrum_place: where and
  // how one shows); without it the pages draw them.
  std::function<Status(std::string_view placement)> place_spectrum = {};
  // Listens kept on ListenBrainz (listenbrainz_status, listenbrainz_configure):
  // the Settings card's state as JSON text, never with the token, and its changes.
  std::function<std::string()> listens_status = {};
  std::function<Status(std::string_view settings)> configure_listens = {};
};

class CommandDispatcher {
 public:
  CommandDispatcher(Shell& shell, CommandServices services) : shell_(shell), services_(std::move(services)) {}

  // Handles one call. Synchronous commands reply before this returns; the
  // asynchronous ones reply later from a worker thread. An unknown name, or a
  // missing or non-text argument, is refused before any handler runs.
  void dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

 private:
  // Answers a change of the liked tracks and tells every window of it.
  void change_liked(const StoreEdit& edit, const Reply& reply);

  Shell& shell_;
  CommandServices services_;
  // Counts the liked list's changes, so that a page shows the newest list it
  // was told of whatever order the answers and events arrive in.
  std::atomic<std::uint64_t> liked_revision_ = 0;
};

}  // namespace sunavella
