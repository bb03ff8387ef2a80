// The media player object the shell puts on the session bus (MPRIS): its
// names, the values its properties and answers carry, and what the bus asks
// of the player behind it. The logic implements it (desktop/mpris.h); the
// GDBus glue (gtk_mpris.*) serves it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sunavella {

inline constexpr std::string_view kMprisBusName = "org.mpris.MediaPlayer2.sunavellafm";
inline constexpr std::string_view kMprisObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr std::string_view kMprisRoot = "org.mpris.MediaPlayer2";
inline constexpr std::string_view kMprisPlayer = "org.mpris.MediaPlayer2.Player";
// MPRIS's own path for "no track".
inline constexpr std::string_view kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// Each track's trackid is this followed by a number that grows per track.
inline constexpr std::string_view kTrackPathPrefix = "/com/sunavellafm/desktop/track/";

// A D-Bus object path, told apart from a text.
struct ObjectPath {
  std::string path;
  bool operator==(const ObjectPath&) const = default;
};

using MetadataValue = std::variant<std::string, ObjectPath, std::vector<std::string>>;
using Metadata = std::map<std::string, MetadataValue>;
using MprisValue = std::variant<bool, double, std::int64_t, std::string, std::vector<std::string>, Metadata>;
using MprisProperties = std::map<std::string, MprisValue>;

// Why a method call or a property write was refused, by the D-Bus error it
// answers.
struct MprisError {
  enum class Kind { UnknownMethod, InvalidArgs, ReadOnly, Failed };
  Kind kind = Kind::Failed;
  std::string message;
};
// Done, or refused.
using MprisResult = std::optional<MprisError>;
inline constexpr MprisResult kDone = std::nullopt;

class BusPlayer {
 public:
  // An interface's properties that changed (their new values).
  using Changed = std::function<void(std::string_view interface, const MprisProperties& changed)>;

  virtual ~BusPlayer() = default;
  // Where PropertiesChanged goes (the bus, once it is there).
  virtual void on_changed(Changed changed) = 0;
  // Every property of one of the two interfaces; empty for another name.
  virtual MprisProperties properties(std::string_view interface) const = 0;
  // A method call, or a property written from outside; refused with its error.
  virtual MprisResult call(std::string_view interface, std::string_view method) = 0;
  virtual MprisResult set(std::string_view interface, std::string_view name, const MprisValue& value) = 0;
};

}  // namespace sunavella
