/*
 * Carries out the commands that pages send by name with JSON arguments. dispatch looks the name up
 * in a fixed table, checks and copies the arguments that its row lists, and only then runs the
 * matching case, which calls a host service or emits an event through the shell. The outcome goes
 * back through the reply callback, at once or later from a worker or a service. Changes to the
 * liked tracks take their own path through change_liked, which numbers each edit and tells the
 * windows the new list.
 */
#include "page/commands.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include <glib.h>

#include "app/mini_player.h"
#include "page/liked_tracks.h"

namespace sunavella {

namespace {

// A new command needs an enumerator here, a row in definitions() and a case in dispatch. That
// switch has no default, so a compiler that warns about unhandled enumerators can point out a
// forgotten case.
enum class Command {
  StoreGet,
  StoreSet,
  StoreRemove,
  FetchJson,
  CreateMiniPlayer,
  CloseMiniPlayer,
  RelayRadioState,
  RelayFreqData,
  RelayRadioCommand,
  RequestRadioState,
  GetPlatform,
  StreamPlay,
  StreamStatus,
  StreamStop,
  StreamVolume,
  GetPowerSaver,
  StreamSpectrumRate,
  StreamFade,
  ExportLikedTracks,
  CachedCover,
  ListensStatus,
  ListensConfigure,
  LikedGet,
  LikedAdd,
  LikedRemove,
  SpectrumPlace,
};

// The order of `arguments` is a contract with dispatch: the first name fills a[0], the second
// a[1], and so on. dispatch has room for four, which liked_add uses up.
struct Definition {
  std::string_view name;
  Command command;
  std::vector<std::string_view> arguments;
};

// Built on the first call and kept until the process ends, so dispatch may hold a pointer to a
// row. The array size must grow with the rows: a size larger than the list would leave rows with
// an empty name and the first enumerator, StoreGet.
const std::array<Definition, 26>& definitions() {
  static const std::array<Definition, 26> table{{
      {"store_get", Command::StoreGet, {"key"}},
      {"store_set", Command::StoreSet, {"key", "value"}},
      {"store_remove", Command::StoreRemove, {"key"}},
      {"fetch_json", Command::FetchJson, {"url"}},
      {"create_mini_player", Command::CreateMiniPlayer, {}},
      {"close_mini_player", Command::CloseMiniPlayer, {}},
      {"relay_radio_state", Command::RelayRadioState, {"json"}},
      {"relay_freq_data", Command::RelayFreqData, {"json"}},
      {"relay_radio_command", Command::RelayRadioCommand, {"cmd"}},
      {"request_radio_state", Command::RequestRadioState, {}},
      {"get_platform", Command::GetPlatform, {}},
      {"stream_play", Command::StreamPlay, {"url", "start"}},
      {"stream_status", Command::StreamStatus, {}},
      {"stream_stop", Command::StreamStop, {}},
      {"stream_volume", Command::StreamVolume, {"level"}},
      {"get_power_saver", Command::GetPowerSaver, {}},
      {"stream_spectrum_rate", Command::StreamSpectrumRate, {"rate"}},
      {"stream_fade", Command::StreamFade, {"level", "seconds"}},
      {"export_liked_tracks", Command::ExportLikedTracks, {}},
      {"cached_cover", Command::CachedCover, {"url"}},
      {"listenbrainz_status", Command::ListensStatus, {}},
      {"listenbrainz_configure", Command::ListensConfigure, {"json"}},
      {"liked_get", Command::LikedGet, {}},
      {"liked_add", Command::LikedAdd, {"title", "artist", "artUrl", "likedAt"}},
      {"liked_remove", Command::LikedRemove, {"title", "artist"}},
      {"spectrum_place", Command::SpectrumPlace, {"json"}},
  }};
  return table;
}

constexpr const char* kNoPlayer = "the host plays no stream here";
// The host is the one writer of the liked list: a window's whole list would
// write over a like that the other window has just made.
constexpr const char* kLikedOnlyByCommands = "the liked tracks change through liked_add and liked_remove";

// A set status is an error text and becomes a failure; an empty one means success and is answered
// with null.
Answer from_status(const Status& status) { return status ? Answer::failure(*status) : Answer::of(nullptr); }

}  // namespace

// Runs `edit` on the stored list, writes the result, then announces it. The edit runs through
// `counted`, which leaves the new text and its revision in the two locals; they are read after the
// store call, so store_update has to run the edit before it returns. A failed write sends no
// event, but its revision number stays used, so the numbers can skip.
void CommandDispatcher::change_liked(const StoreEdit& edit, const Reply& reply) {
  std::optional<std::string> written;
  std::uint64_t revision = 0;
  // The revision is taken while the store holds its lock, so that it counts
  // the changes in the order they were written.
  const StoreEdit counted = [&](const std::optional<std::string>& stored) {
    written = edit(stored);
    revision = ++liked_revision_;
    return written;
  };
  Status err;
  if (services_.store_update) {
    err = services_.store_update(kLikedTracksKey, counted);
  } else if (!services_.store_get || !services_.store_set) {
    return reply(Answer::failure("nothing keeps the liked tracks here"));
  } else {
    // A store without store_update gets the same edit as a read followed by a write; both calls
    // are needed, hence the test above.
    counted(services_.store_get(kLikedTracksKey));
    err = services_.store_set(std::string(kLikedTracksKey), *written);
  }
  // Not written: the list stays as every window shows it.
  if (err) return reply(Answer::failure(*err));
  // One message serves as both event and answer, so the asking window and the others get the same
  // list under the same revision. It is dumped for the event before it is moved into the reply.
  auto message = liked_tracks_message(revision, written);
  shell_.emit(kLikedTracksEvent, message.dump());
  reply(Answer::of(std::move(message)));
}

// Each path hands `reply` one outcome or passes it on to whoever will. Checks on the name and
// arguments come first, so a malformed request reaches no service and emits nothing.
void CommandDispatcher::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) {
  const Definition* def = nullptr;
  for (const auto& d : definitions())
    if (d.name == name) def = &d;  // exact bytes: no case folding, no prefixes
  if (!def) return reply(Answer::failure("command " + std::string(name) + " not found"));

  // Arguments in table order, each a JSON string; members not named are ignored.
  std::array<std::string, 4> a;
  // A command without arguments skips this loop, so its `args` may be anything, null included. For
  // store_get, {} is answered as a missing argument and {"key": 5} as one that must be a text;
  // numbers have to be sent as strings.
  for (std::size_t i = 0; i < def->arguments.size(); ++i) {
    const std::string arg(def->arguments[i]);
    const auto it = args.is_object() ? args.find(arg) : args.end();
    if (!args.is_object() || it == args.end())
      return reply(Answer::failure("command " + std::string(name) + ": missing argument `" + arg + "`"));
    if (!it->is_string())
      return reply(Answer::failure("command " + std::string(name) + ": argument `" + arg + "` must be a text"));
    // A copy of its own, which lets the cases below move a[i] into a service without touching the
    // caller's JSON.
    a[i] = it->get<std::string>();
  }

  switch (def->command) {
    case Command::StoreGet: {
      // A key without a value gives null, which a page can tell from a stored empty text.
      auto value = services_.store_get(a[0]);
      return reply(Answer::of(value ? nlohmann::json(*value) : nlohmann::json(nullptr)));
    }
    // Every window hears which key changed, so both show the same thing. A
    // write that failed changed nothing and is answered as a failure.
    case Command::StoreSet:
      // Refused before the store is touched, so no "store-changed" event goes out either.
      if (a[0] == kLikedTracksKey) return reply(Answer::failure(kLikedOnlyByCommands));
      // The value is moved away, but the key is only passed on, because the event below still
      // needs it.
      if (Status err = services_.store_set(a[0], std::move(a[1]))) return reply(Answer::failure(*err));
      shell_.emit("store-changed", a[0]);
      return reply(Answer::of(true));
    case Command::StoreRemove:
      if (a[0] == kLikedTracksKey) return reply(Answer::failure(kLikedOnlyByCommands));
      if (Status err = services_.store_remove(a[0])) return reply(Answer::failure(*err));
      shell_.emit("store-changed", a[0]);
      return reply(Answer::of(true));
    case Command::LikedGet:
      // Reading does not advance the revision. The answer has the same form as the message
      // change_liked emits, so a page can compare the two revisions.
      return reply(Answer::of(liked_tracks_message(liked_revision_.load(), services_.store_get(kLikedTracksKey))));
    case Command::LikedAdd: {
      char* end = nullptr;
      const double liked_at = std::strtod(a[3].c_str(), &end);
      // strtod stops at the first character it cannot use, so "12abc" leaves `end` on "a" and is
      // refused. An empty text leaves `end` on the terminator and needs its own test. "nan" and
      // "inf" parse, hence isfinite. 8.64e15 is the largest time a JavaScript Date can hold, in
      // milliseconds either way from 1970, and it fits the 64-bit integer cast below.
      if (a[3].empty() || *end != '\0' || !std::isfinite(liked_at) || std::fabs(liked_at) > 8.64e15)
        return reply(Answer::failure("command liked_add: `likedAt` must be a time in milliseconds"));
      // The fields are not in argument order: the time, a[3], comes before the cover address,
      // a[2]. The cast drops any fraction, so "1500.7" becomes 1500.
      LikedTrack track{std::move(a[0]), std::move(a[1]), static_cast<std::int64_t>(liked_at), std::move(a[2])};
      // The edit moves `track` out, so it is good for one run only, and it refers to a local, so
      // it must not be kept after change_liked returns.
      return change_liked(
          [&track](const std::optional<std::string>& stored) { return liked_tracks_add(stored, std::move(track)); },
          reply);
    }
    case Command::LikedRemove:
      // The edit refers to the local argument array and, like the one for liked_add, has to be
      // finished when change_liked returns.
      return change_liked(
          [&a](const std::optional<std::string>& stored) { return liked_tracks_remove(stored, a[0], a[1]); }, reply);
    case Command::FetchJson:
      // The service takes over `reply` and answers with the outcome of the fetch; nothing may use
      // it here afterwards.
      return services_.fetch_json(std::move(a[0]), std::move(reply));
    case Command::CreateMiniPlayer:
      // Building a window waits for the main thread, so the work goes to the worker pool instead
      // of holding up the caller. The reply moves along and is called from there; the shell is
      // held by reference and must outlive the routine.
      return shell_.spawn([&shell = shell_, reply = std::move(reply)] { reply(from_status(open_mini_player(shell))); });
    case Command::CloseMiniPlayer:
      return shell_.spawn(
          [&shell = shell_, reply = std::move(reply)] { reply(from_status(close_mini_player(shell))); });
    case Command::RelayRadioState:
      // The JSON text is passed on as it came, without being parsed, so a malformed one is not
      // noticed here.
      shell_.emit("radio-state", a[0]);  // a failure to emit is dropped
      return reply(Answer::of(nullptr));
    case Command::RelayFreqData:
      // Answers whether a page listens (a mini player): the main window
      // relays only while one does.
      shell_.emit("radio-freq-data", a[0]);
      return reply(Answer::of(shell_.is_heard("radio-freq-data")));
    case Command::RelayRadioCommand:
      shell_.emit("radio-execute", a[0]);
      return reply(Answer::of(nullptr));
    case Command::RequestRadioState:
      // The null answer says only that the question was sent out; it does not carry the state.
      shell_.emit("radio-request-state", std::nullopt);
      return reply(Answer::of(nullptr));
    case Command::GetPlatform:
      return reply(Answer::of(services_.platform));
    case Command::GetPowerSaver:
      // A host without this service counts as not saving power, rather than as a failure.
      return reply(Answer::of(services_.power_saver ? services_.power_saver() : false));
    case Command::ExportLikedTracks:
      // The dialog belongs to the main window, where the liked list is shown.
      return export_liked_tracks(
          shell_, "main", [get = services_.store_get] { return get(kLikedTracksKey); },
          [reply = std::move(reply)](ExportResult r) {
            // Three outcomes: an error is a failure, a path is answered as text, and neither gives
            // null, so a page must not take null for a written file. The store getter above is
            // copied into its callback, which therefore does not depend on this dispatcher.
            if (r.error) return reply(Answer::failure(*r.error));
            reply(Answer::of(r.path ? nlohmann::json(*r.path) : nlohmann::json(nullptr)));
          });
    case Command::CachedCover: {
      // A data address the page may show (its policy takes data: pictures).
      const auto png = services_.cached_cover ? services_.cached_cover(a[0]) : std::nullopt;
      // A host without a cover cache and a cover that is not in it look the same to the page:
      // null, not a failure.
      if (!png) return reply(Answer::of(nullptr));
      // GLib allocates the encoded text; it is copied into the address and then released with
      // g_free.
      gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size());
      std::string address = "data:image/png;base64,";
      address += encoded;
      g_free(encoded);
      return reply(Answer::of(std::move(address)));
    }
    // Listens kept on ListenBrainz: where the Settings card stands, and its changes.
    case Command::ListensStatus: {
      if (!services_.listens_status) return reply(Answer::failure("listens are not kept here"));
      // Parsed so that the page receives a JSON value instead of a text holding one. The `false`
      // turns exceptions off: bad JSON comes back as a discarded value, which is tested next.
      auto status = nlohmann::json::parse(services_.listens_status(), nullptr, false);
      if (status.is_discarded()) return reply(Answer::failure("listens: no status"));
      return reply(Answer::of(std::move(status)));
    }
    case Command::ListensConfigure:
      if (!services_.configure_listens) return reply(Answer::failure("listens are not kept here"));
      return reply(from_status(services_.configure_listens(a[0])));
    // Where and how a page's spectrum shows, for the host to draw it there.
    case Command::SpectrumPlace:
      if (!services_.place_spectrum) return reply(Answer::failure("the host draws no spectrum here"));
      return reply(from_status(services_.place_spectrum(a[0])));
    case Command::StreamPlay:
      // Stream services are optional, and calling an empty std::function throws, so each stream
      // case tests its own service first and answers kNoPlayer without it.
      if (!services_.stream_play) return reply(Answer::failure(kNoPlayer));
      return reply(from_status(services_.stream_play(std::move(a[0]), std::move(a[1]))));
    case Command::StreamStatus:
      if (!services_.stream_status) return reply(Answer::failure(kNoPlayer));
      return reply(Answer::of(services_.stream_status()));
    case Command::StreamStop:
      if (!services_.stream_stop) return reply(Answer::failure(kNoPlayer));
      // Stopping reports no status, so the answer is null whenever the service exists.
      services_.stream_stop();
      return reply(Answer::of(nullptr));
    case Command::StreamSpectrumRate:
      if (!services_.stream_half_rate) return reply(Answer::failure(kNoPlayer));
      // Only these two exact words pass; "Half" is refused before the player hears of it. After
      // this test, anything that is not "half" must be "full", which lets the call below pass a
      // plain bool.
      if (a[0] != "half" && a[0] != "full")
        return reply(Answer::failure("a spectrum rate is \"full\" or \"half\", not \"" + a[0] + "\""));
      services_.stream_half_rate(a[0] == "half");
      return reply(Answer::of(nullptr));
    case Command::StreamVolume:
      if (!services_.stream_volume) return reply(Answer::failure(kNoPlayer));
      // The level goes on as text, with no check of its range here; an error text from the service
      // becomes the failure the page sees.
      return reply(from_status(services_.stream_volume(a[0])));
    case Command::StreamFade:
      if (!services_.stream_fade) return reply(Answer::failure(kNoPlayer));
      // Level first, then seconds, both still texts, in the order of the table row.
      return reply(from_status(services_.stream_fade(a[0], a[1])));
  }
}

}  // namespace sunavella
