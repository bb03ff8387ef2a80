// A bare script-message handler that answers null at once, for measuring the
// page channel against the floor of WebKit's own round trip. Registered only
// by benchmark runs.
#pragma once

#include <webkit2/webkit2.h>

namespace sunavella::bench {

inline void install_echo_handler(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   nullptr);
}

}  // namespace sunavella::bench
