/*
 * Routes each page message by its "kind" to the command dispatcher, the shell or a service, and
 * turns the outcome into a PageAnswer. Window operations act on the window whose label came with
 * the message. Most branches reply before returning; a command's reply travels with the
 * dispatcher's callback instead.
 */
#include "page/page_api.h"

#include "app/app.h"

namespace sunavella {

namespace {

// The answer carries JSON text, so texts inside `v` must be valid UTF-8: dump() throws on others.
PageAnswer value(const nlohmann::json& v) { return {v.dump(), std::nullopt}; }
PageAnswer failure(std::string text) { return {"null", std::move(text)}; }
// A set Status holds the failure's text; an empty one means success and is answered with JSON
// null.
PageAnswer done(const Status& status) { return status ? failure(*status) : value(nullptr); }

// A missing member and one that is not text both read as empty, so the callers' comparisons need
// no checks of their own.
std::string text_member(const nlohmann::json& message, const char* name) {
  const auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void PageApi::handle(const std::string& label, const nlohmann::json& message, PageReply reply) {
  if (!message.is_object()) return reply(failure("a message must be an object"));
  const std::string kind = text_member(message, "kind");

  if (kind == "invoke") {
    const auto args = message.find("args");
    // Only the main window's engine plays: another page may not start, stop
    // or turn the listener's sound.
    if (label != kMainLabel && text_member(message, "cmd").starts_with("stream_"))
      return reply(failure("only the main window plays the stream"));
    // The snapshot is handed over in addition to the dispatch below, which still gets the command.
    // The host's function receives a view into `message`, valid only during the call.
    if (label == kMainLabel && services_.main_state_relayed && text_member(message, "cmd") == "relay_radio_state" &&
        args != message.end() && args->is_object() && args->contains("json") && (*args)["json"].is_string())
      services_.main_state_relayed((*args)["json"].get_ref<const std::string&>());
    // A command sent without args gets an empty object; args of another type are passed on as they
    // came.
    return commands_.dispatch(
        text_member(message, "cmd"), args == message.end() ? nlohmann::json::object() : *args,
        [reply = std::move(reply)](Answer a) { reply(a.error ? failure(*a.error) : value(a.value)); });
  }

  if (kind == "window") {
    const std::string op = text_member(message, "op");
    if (op == "minimize") return reply(done(shell_.minimize_window(label)));
    if (op == "toggleMaximize") {
      // The present state picks the opposite operation; no value means that the shell has no
      // window of this label.
      const auto maximized = shell_.is_window_maximized(label);
      if (!maximized) return reply(failure("window not found: " + label));
      return reply(done(*maximized ? shell_.unmaximize_window(label) : shell_.maximize_window(label)));
    }
    if (op == "isMaximized") {
      const auto maximized = shell_.is_window_maximized(label);
      return reply(maximized ? value(*maximized) : failure("window not found: " + label));
    }
    if (op == "close") return reply(done(shell_.close_window(label)));
    if (op == "startDrag") return reply(done(shell_.start_window_drag(label)));
    return reply(failure("unknown window operation: " + op));
  }

  if (kind == "loginItem") {
    const std::string op = text_member(message, "op");
    if (op == "enable" || op == "disable") {
      // True in the answer means that the change succeeded, for disable as well; the current state
      // comes from "query".
      if (Status err = services_.set_auto_start(op == "enable")) return reply(failure(*err));
      return reply(value(true));
    }
    if (op == "query") {
      auto state = services_.get_auto_start();
      // The variant holds either the failure's text or the state, so the text is ruled out before
      // the bool is taken.
      if (auto* error = std::get_if<std::string>(&state)) return reply(failure(*error));
      return reply(value(std::get<bool>(state)));
    }
    return reply(failure("unknown login item operation: " + op));
  }

  if (kind == "openUrl") {
    if (Status err = services_.open_url(text_member(message, "url"))) return reply(failure(*err));
    return reply(value(true));
  }

  if (kind == "osInfo") return reply(value(services_.os_info()));

  // The keyboard's quit: the same as the tray's.
  if (kind == "app") {
    if (text_member(message, "op") != "quit")
      return reply(failure("unknown app operation: " + text_member(message, "op")));
    // Answered before the exit is requested, so that the reply does not depend on what the
    // shutdown does to the page.
    reply(value(nullptr));
    shell_.request_exit(0);
    return;
  }

  // A message without a text "kind" also ends here, with an empty name in the error.
  reply(failure("unknown message kind: " + kind));
}

}  // namespace sunavella
