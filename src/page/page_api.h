// Everything the UI's pages may ask of the host, by message kind: commands,
// window operations on the calling window, the login item, the URL opener,
// the OS information, and quitting.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "page/commands.h"
#include "shell/shell.h"

namespace sunavella {

struct PageServices {
  std::function<Status(bool enable)> set_auto_start;
  std::function<std::variant<bool, std::string>()> get_auto_start;
  std::function<Status(std::string_view url)> open_url;
  std::function<nlohmann::json()> os_info;
  // Each player state snapshot the main window relays (optional): the host
  // keeps what it needs of the player from them.
  std::function<void(std::string_view snapshot)> main_state_relayed;
};

class PageApi {
 public:
  PageApi(Shell& shell, CommandDispatcher& commands, PageServices services)
      : shell_(shell), commands_(commands), services_(std::move(services)) {}

  // One message from the page in window `label`; answers through `reply`.
  void handle(const std::string& label, const nlohmann::json& message, PageReply reply);

 private:
  Shell& shell_;
  CommandDispatcher& commands_;
  PageServices services_;
};

}  // namespace sunavella
