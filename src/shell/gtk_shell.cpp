#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

namespace sunavella {

namespace {

template <class T>
struct MainCall {
  std::function<T()> work;
  std::promise<T> done;
};

template <class T>
gboolean run_main_call(gpointer data) {
  auto* call = static_cast<MainCall<T>*>(data);
  if constexpr (std::is_void_v<T>) {
    call->work();
    call->done.set_value();
  } else {
    call->done.set_value(call->work());
  }
  return G_SOURCE_REMOVE;
}

// The shell's half of the page channel, injected into the top frame of the
// UI's own pages only. Script message handlers are visible to every frame, so
// each message must begin with a token that only this script knows: frames and
// pages of other origins cannot read it and their messages are refused. The
// page posts a JSON text and gets back a JSON text (or an error).
std::string channel_script(const std::string& token) {
  return R"JS((() => {
  if (location.protocol !== 'app:' || location.host !== 'localhost' || window.top !== window) return;
  const handler = window.webkit.messageHandlers.sunavella;
  const token = ')JS" + token + R"JS(';
  Object.defineProperty(window, '__sunavellaPost', { value: (text) => handler.postMessage(token + text) });
  // Every departure of this document asks the shell first (its script-dialog
  // handler answers): a frame that sends the window elsewhere is refused
  // there, before the navigation stops anything the page has running.
  addEventListener('beforeunload', (event) => event.preventDefault());
})();)JS";
}

// The view lets its pages play sound without a click, so that the UI's
// player can start from the mini player, the tray or a reconnect. Pages of
// other origins in its frames (the station's embedded pages) get no such
// freedom: WebKitGTK has no per-frame autoplay policy and ignores a frame's
// `allow` attribute, so this script, injected into every frame, refuses them
// media and Web Audio unless the listener has just clicked or typed in that
// frame. What it calls is taken before the page's own scripts run, so that a
// page cannot swap it for something else. It guards against unwanted sound,
// not against a page set on getting round it: a nested frame of its own
// origin gets fresh prototypes, and media in a shadow root declared closed in
// the markup is out of any script's sight.
constexpr const char kEmbeddedSoundGuard[] = R"JS((() => {
  if (location.protocol === 'app:') return;
  const apply = Reflect.apply;
  const getter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
  const isPrototypeOf = Object.prototype.isPrototypeOf;
  const listen = EventTarget.prototype.addEventListener;
  const activation = navigator.userActivation;
  const isActive = activation ? getter(Object.getPrototypeOf(activation), 'isActive') : null;
  const activated = () => !!isActive && apply(isActive, activation, []);
  const refused = () => Promise.reject(new DOMException('sound needs a click in this page', 'NotAllowedError'));

  const media = HTMLMediaElement.prototype;
  const play = media.play;
  const pause = media.pause;
  media.play = function () {
    if (activated()) return apply(play, this, []);
    apply(pause, this, []);
    return refused();
  };
  // Elements that start by their autoplay attribute, seen by their 'play'
  // event. It does not leave a shadow root: each root gets the listener too,
  // those made by script as they are attached, those declared in the markup
  // as the parser brings them in.
  const stopUnasked = (event) => {
    if (!activated() && apply(isPrototypeOf, media, [event.target])) apply(pause, event.target, []);
  };
  const shadowRoot = getter(Element.prototype, 'shadowRoot');
  const querySelectorAll = DocumentFragment.prototype.querySelectorAll;
  const elementQuery = Element.prototype.querySelectorAll;
  const watched = new WeakSet();
  const [isWatched, markWatched] = [WeakSet.prototype.has, WeakSet.prototype.add];
  const observe = MutationObserver.prototype.observe;
  let observer = null;
  const watch = (root) => {
    if (apply(isWatched, watched, [root])) return;
    apply(markWatched, watched, [root]);
    apply(listen, root, ['play', stopUnasked, true]);
    if (observer) apply(observe, observer, [root, { childList: true, subtree: true }]);
  };
  const findRoots = (element) => {
    const found = apply(shadowRoot, element, []);
    if (found) {
      watch(found);
      for (const inner of apply(querySelectorAll, found, ['*'])) findRoots(inner);
    }
  };
  observer = new MutationObserver((records) => {
    for (const record of records)
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        findRoots(node);
        for (const inner of apply(elementQuery, node, ['*'])) findRoots(inner);
      }
  });
  watch(document);
  const attachShadow = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (...args) {
    const root = apply(attachShadow, this, args);
    watch(root);
    return root;
  };
  apply(listen, document, ['DOMContentLoaded', () => {
    for (const element of apply(Document.prototype.querySelectorAll, document, ['*'])) findRoots(element);
  }]);

  // Web Audio: sound reaches the speakers only through a context's
  // destination. A context that is running is suspended unless the listener
  // has just acted, when it is made, whenever its destination is asked for and
  // whenever it starts running; however the page came by its constructor.
  const Base = window.BaseAudioContext;
  if (typeof Base !== 'function') return;
  const state = getter(Base.prototype, 'state');
  const destination = getter(Base.prototype, 'destination');
  const held = new WeakSet();
  // (An OfflineAudioContext renders into a buffer: the original suspend,
  // which is the real-time context's, refuses it.)
  const hold = (context) => {
    try {
      if (!apply(isWatched, held, [context])) {
        apply(markWatched, held, [context]);
        apply(listen, context, ['statechange', () => hold(context)]);
      }
      if (apply(state, context, []) === 'running' && !activated()) apply(suspend, context, []);
    } catch {}
  };
  let suspend = null;
  const guarded = new Map();  // one guarded constructor for an original known by two names
  for (const name of ['AudioContext', 'webkitAudioContext']) {
    const Context = window[name];
    if (typeof Context !== 'function') continue;
    if (guarded.has(Context)) {
      window[name] = guarded.get(Context);
      continue;
    }
    suspend = suspend || Context.prototype.suspend;
    const resume = Context.prototype.resume;
    Context.prototype.resume = function () { return activated() ? apply(resume, this, []) : refused(); };
    // Made by a plain function that answers for the original everywhere: its
    // prototype, the prototype's constructor and the chain above it.
    const Guarded = function (...args) {
      if (!new.target) throw new TypeError(`${name} must be called with new`);
      const context = Reflect.construct(Context, args, new.target === Guarded ? Context : new.target);
      hold(context);
      return context;
    };
    Object.setPrototypeOf(Guarded, Object.getPrototypeOf(Context));
    Object.defineProperty(Guarded, 'prototype', { value: Context.prototype });
    Object.defineProperty(Guarded, 'name', { value: name });
    Object.defineProperty(Context.prototype, 'constructor', { value: Guarded, writable: true, configurable: true });
    guarded.set(Context, Guarded);
    window[name] = Guarded;
  }
  if (!suspend) return;
  Object.defineProperty(Base.prototype, 'destination', {
    get() {
      const node = apply(destination, this, []);
      hold(this);
      return node;
    },
    enumerable: true,
    configurable: true,
  });
})();)JS";

std::string random_token() {
  std::random_device random;
  std::string token;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += kHex[random() & 15];
  return token;
}

// Sent to a window's page when other windows come to cover it entirely
// ("true") and when any part of it shows again ("false").
constexpr const char kWindowCoveredEvent[] = "window-covered";

// The arguments of the page's dispatch call: the event and its payload travel
// as data, never as code.
GVariant* dispatch_arguments(std::string_view event, std::optional<std::string_view> payload) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  std::string name(event);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  if (payload) {
    // As a JSON string: a GVariant text ends at a NUL, the payload may not.
    std::string text =
        nlohmann::json(*payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
  }
  return g_variant_ref_sink(g_variant_builder_end(&args));
}

// Whether a window's page has subscribed to the event.
bool listens(const std::map<std::string, int, std::less<>>& listening, std::string_view event) {
  const auto it = listening.find(event);
  return it != listening.end() && it->second > 0;
}

constexpr const char kDispatch[] =
    "const d = window.__sunavellaDispatch;"
    "if (typeof d === 'function') d(name, typeof payload === 'undefined' ? null : JSON.parse(payload));";

std::string not_found(std::string_view label) {
  return "window not found: " + std::string(label);
}

void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
}

// "Sunavella FM" -> "sunavella-fm": names for the tray that other programs see.
std::string slug(std::string_view name) {
  std::string out;
  for (char c : name) out += g_ascii_isalnum(c) ? g_ascii_tolower(c) : '-';
  return out.empty() ? std::string("app") : out;
}

// A StatusNotifier host (KDE Plasma, GNOME's AppIndicator extension, most
// current panels) has registered with the session bus's watcher.
bool status_notifier_host_registered() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// A unix socket's D-Bus address, its path escaped as addresses want it (done
// here rather than by GIO, whose first use starts threads).
std::string unix_socket_address(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string address = "unix:path=";
  for (const unsigned char c : path) {
    if (g_ascii_isalnum(c) || (c != 0 && std::strchr("-_/.\\*", c))) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 15];
    }
  }
  return address;
}

// Where the desktop's session bus is, by the rules GIO follows, without GIO:
// the variable, else the bus socket in the user's runtime directory. Empty
// when neither says (GIO might still find one through X11 autolaunch).
std::string desktop_session_bus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    GStatBuf info;
    if (g_stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return unix_socket_address(socket);
  }
  return {};
}

constexpr const char kPageBusInterface[] = R"XML(<node>
  <interface name="org.freedesktop.DBus">
    <method name="Hello"><arg direction="out" type="s"/></method>
    <method name="RequestName"><arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="out" type="u"/></method>
    <method name="ReleaseName"><arg direction="in" type="s"/><arg direction="out" type="u"/></method>
    <method name="AddMatch"><arg direction="in" type="s"/></method>
    <method name="RemoveMatch"><arg direction="in" type="s"/></method>
    <method name="NameHasOwner"><arg direction="in" type="s"/><arg direction="out" type="b"/></method>
    <method name="GetNameOwner"><arg direction="in" type="s"/><arg direction="out" type="s"/></method>
    <method name="ListNames"><arg direction="out" type="as"/></method>
    <method name="GetId"><arg direction="out" type="s"/></method>
  </interface>
</node>)XML";

// Benchmark runs: the task is counted in `counter` from now until it has run.
std::function<void()> counted(std::function<void()> task, std::atomic<long>& counter) {
  ++counter;
  return [&counter, task = std::move(task)] {
    task();
    --counter;
  };
}

// Writes bytes to path through a temporary file; false when it cannot.
bool write_file(const std::string& dir, const std::string& path, const gchar* data, gsize size) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  return g_file_set_contents(path.c_str(), data, static_cast<gssize>(size), nullptr) != FALSE;
}

}  // namespace

// Signal handlers need a plain function; they find the shell through user data.
struct GtkShell::Callbacks {
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    for (auto& [label, w] : self->windows_)
      if (w.window == widget) return self->deliver(w, WindowEvent::CloseRequested) ? TRUE : FALSE;
    return FALSE;
  }

  // Ctrl+W and Ctrl+Q in a window that hides on close (the main window),
  // wherever its focus is: a page of another origin in a frame gets the keys
  // first and never shows them to the UI, which has the same shortcuts. Here,
  // before the view, they work with the focus in such a frame too. Letters by
  // their Latin names; the UI covers other layouts by key position.
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != GDK_CONTROL_MASK) return FALSE;
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (key != GDK_KEY_w && key != GDK_KEY_q) return FALSE;
    for (auto& [label, w] : self->windows_) {
      if (w.window != widget || !w.handler) continue;
      if (key == GDK_KEY_q) self->request_exit(0);
      else self->deliver(w, WindowEvent::CloseRequested);
      return TRUE;
    }
    return FALSE;
  }

  // X tells a window whether others cover it: entirely, in part or not at
  // all. WebKit goes on painting a page that nobody sees; its page stops its
  // animations and canvases while covered entirely. (Under a compositing
  // window manager every window counts as uncovered.)
  static gboolean on_visibility(GtkWidget* widget, GdkEventVisibility* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    for (auto& [label, w] : self->windows_) {
      if (w.window != widget) continue;
      if (w.covered == covered) break;
      w.covered = covered;
      dispatch(w, kWindowCoveredEvent, covered ? "true" : "false");
      break;
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget* widget, gpointer self_ptr) {
    static_cast<GtkShell*>(self_ptr)->forget(widget);
  }

  static void on_hide(GtkWidget* widget, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    for (auto& [label, w] : self->windows_)
      if (w.window == widget) {
        self->deliver(w, WindowEvent::Hidden);
        return;
      }
  }

  // The size the window returns to when unmaximised.
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (gtk_window_is_maximized(GTK_WINDOW(widget))) return FALSE;
    for (auto& [label, w] : self->windows_) {
      if (w.window != widget) continue;
      WindowSize now;
      gtk_window_get_size(GTK_WINDOW(widget), &now.width, &now.height);
      if (now != w.normal) {
        w.before_normal = w.normal;
        w.normal = now;
      }
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const bool maximized_now = (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) &&
                               (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED);
    if (!maximized_now) return FALSE;
    for (auto& [label, w] : self->windows_) {
      if (w.window != widget) continue;
      // The maximised size came first and was taken for the normal one.
      WindowSize now;
      gtk_window_get_size(GTK_WINDOW(widget), &now.width, &now.height);
      if (now == w.normal && w.before_normal.width > 0) w.normal = w.before_normal;
    }
    return FALSE;
  }

  // window.close() from the page, or the automation session ending.
  static void on_view_close(WebKitWebView* view, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    for (auto& [label, w] : self->windows_) {
      if (w.view != view) continue;
      GtkWidget* window = w.window;
      if (self->options_.automation) {
        gtk_widget_destroy(window);
        if (self->windows_.empty()) self->request_exit(0);
      } else if (!self->deliver(w, WindowEvent::CloseRequested)) {
        gtk_widget_destroy(window);
      }
      return;
    }
  }

  // The process behind a view's page has died. Not when the host itself
  // ended it. The handler runs from the loop, not inside WebKit's signal.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    for (auto& [label, w] : self->windows_) {
      if (w.view != view) continue;
      w.listening.clear();  // the page that subscribed is gone
      self->listening_changed();
      if (self->page_gone_)
        self->run_on_main([self, label = label] {
          if (self->page_gone_ && self->find(label)) self->page_gone_(label);
        });
      return;
    }
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto* response = new SchemeResponse(self->options_.serve(path ? path : ""));
    GBytes* bytes = g_bytes_new_with_free_func(
        response->body.data(), response->body.size(),
        [](gpointer r) { delete static_cast<SchemeResponse*>(r); }, response);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response->status), nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response->headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    return self->windows_.empty() ? nullptr : self->windows_.begin()->second.view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->options_.app_name.c_str());
    webkit_application_info_set_version(info, self->options_.app_version[0],
                                        self->options_.app_version[1],
                                        self->options_.app_version[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
  }

  static gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    for (auto& [label, w] : self->windows_)
      if (GTK_WIDGET(w.view) == view)
        w.last_press = {event->button, static_cast<int>(event->x_root),
                        static_cast<int>(event->y_root), event->time};
    return FALSE;  // the page gets the press as usual
  }

  static gboolean on_page_message(WebKitUserContentManager* content, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    Window* w = nullptr;
    for (auto& [label, candidate] : self->windows_)
      if (candidate.content == content) w = &candidate;
    if (!w) return FALSE;
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::string_view message = text ? text : "";
    const bool trusted = message.starts_with(self->channel_token_);
    const nlohmann::json request =
        trusted ? nlohmann::json::parse(message.substr(self->channel_token_.size()), nullptr, false)
                : nlohmann::json();
    g_free(text);
    if (!trusted) {
      webkit_script_message_reply_return_error_message(reply, "not allowed");
      return TRUE;
    }

    // One answer, given on the main thread whichever thread answers.
    webkit_script_message_reply_ref(reply);
    if (self->options_.live_counters) ++self->pending_replies_;
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto answered = std::make_shared<std::atomic<bool>>(false);
    PageReply answer = [self, reply, context, answered](PageAnswer a) {
      if (answered->exchange(true)) return;
      auto deliver = [self, reply, context, a = std::move(a)] {
        if (a.error) {
          webkit_script_message_reply_return_error_message(reply, a.error->c_str());
        } else {
          JSCValue* result = jsc_value_new_string(context, a.json.c_str());
          webkit_script_message_reply_return_value(reply, result);
          g_object_unref(result);
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
        if (self->options_.live_counters) --self->pending_replies_;
      };
      if (std::this_thread::get_id() == self->main_thread_) deliver();
      else self->run_on_main(std::move(deliver));
    };

    // Subscriptions are the shell's own: events go only to views that listen.
    const std::string kind = request.is_object() && request.value("kind", nlohmann::json()).is_string()
                                 ? request["kind"].get<std::string>() : std::string();
    if (kind == "listen" || kind == "unlisten") {
      const auto event = request.find("event");
      if (event == request.end() || !event->is_string()) {
        answer({"null", "an event name is required"});
      } else {
        const std::string name = event->get<std::string>();
        int& count = w->listening[name];
        count = kind == "listen" ? count + 1 : std::max(0, count - 1);
        answer({});
        self->listening_changed();
        // A page that starts listening under a cover learns of it at once
        // (after the answer, which completes its subscription).
        if (kind == "listen" && name == kWindowCoveredEvent && w->covered)
          dispatch(*w, kWindowCoveredEvent, "true");
      }
    } else if (self->options_.on_page_message) {
      self->options_.on_page_message(w->label, request, std::move(answer));
    } else {
      answer({"null", "no handler for page messages"});
    }
    return TRUE;
  }

  // The windows show the UI and nothing else: links and new windows towards
  // outside addresses go to the system's handler, but only when the listener
  // clicked (a page's script cannot start the handler); frames load as the
  // page's security policy allows. A player has no downloads: a response the
  // view would not display (an attachment, a type it cannot show) is dropped.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self_ptr) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!displayable(response_decision)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    auto* self = static_cast<GtkShell*>(self_ptr);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    // Frames navigate through here as well as the window, and nothing here
    // tells which: a navigation that would take the window off its document
    // asks the document first (on_script_dialog), and the answer follows the
    // latest navigation allowed here. Only the UI's own addresses may replace it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
      for (auto& [label, w] : self->windows_)
        if (w.view == view) w.leaving_for_ui = self->is_own(target);
    if (self->is_own(target)) return FALSE;
    const bool clicked = webkit_navigation_action_get_navigation_type(action) ==
                         WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || clicked) {
      webkit_policy_decision_ignore(decision);
      self->open_outside(target, webkit_navigation_action_is_user_gesture(action));
      return TRUE;
    }
    return FALSE;
  }

  // Whether a response is one the view shows in place. Anything else would
  // become a download.
  static bool displayable(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
      return true;
    const bool attachment = g_ascii_strcasecmp(disposition, "inline") != 0;
    g_free(disposition);
    return !attachment;
  }

  // Whatever starts a download (an <a download> link, a page's script), it
  // is cancelled before anything is written.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
    webkit_download_cancel(download);
  }
  static gboolean on_download_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;  // no destination is ever chosen
  }

  // window.open: no web view is ever created; the address goes to the system
  // when the listener asked for it.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && !self->is_own(uri))
      self->open_outside(uri, webkit_navigation_action_is_user_gesture(action));
    return nullptr;
  }

  // The UI's document is about to go (its channel script asks on every
  // departure). It goes for the UI's own addresses; a navigation elsewhere (a
  // station page in a frame sending the window to another address) is refused
  // here, before WebKit stops anything of the running document: its stream,
  // timers and reconnecting go on. Other dialogs are WebKit's own.
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self_ptr) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      return FALSE;
    auto* self = static_cast<GtkShell*>(self_ptr);
    bool leave = false;
    for (auto& [label, w] : self->windows_) {
      if (w.view != view) continue;
      leave = w.leaving_for_ui;
      w.leaving_for_ui = false;
    }
    webkit_script_dialog_confirm_set_confirmed(dialog, leave);
    return TRUE;
  }

  // Should a top-level load away from the UI get past on_script_dialog (a
  // document without the channel script), it is stopped and the UI put back.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    // A new document starts with no subscriptions: the old one's went with it.
    if (event == WEBKIT_LOAD_COMMITTED) {
      for (auto& [label, w] : self->windows_)
        if (w.view == view) {
          w.listening.clear();
          w.leaving_for_ui = false;
        }
      self->listening_changed();
    }
    if (!uri || !*uri || self->is_own(uri)) return;  // an empty address: a load of our own just beginning
    webkit_web_view_stop_loading(view);
    for (auto& [label, w] : self->windows_)
      if (w.view == view) webkit_web_view_load_uri(view, w.home.c_str());
  }

  // Benchmark runs: the page asks for the live counters (answered as JSON).
  static gboolean on_bench_counters(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self_ptr) {
    const std::string text = static_cast<GtkShell*>(self_ptr)->report_live_counters();
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
};

// The tray icon, of the kind the desktop's tray understands:
//  - a StatusNotifier host is registered on the session bus: an AppIndicator.
//    The host draws the icon and the menu; the protocol reports no clicks on
//    the icon, so a double click does nothing there.
//  - otherwise a GtkStatusIcon, for a legacy XEmbed tray: it reports every
//    click, and it embeds itself in such a tray whenever one appears. The menu
//    opens once the double-click time has passed without a second click, so
//    that a double click can bring the main window back instead. Should a
//    StatusNotifier host register later (a panel started after the player),
//    the icon moves to an AppIndicator there.
// The status icon's window gets no title (the tooltip is set apart): tools
// that look the main window up by its title would find the icon instead.
struct GtkShell::Tray {
  TrayHandlers handlers;
  std::string icon_rgba;  // the pixbuf's pixels
  GdkPixbuf* icon = nullptr;
  GtkWidget* menu = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  AppIndicator* indicator = nullptr;
  guint pending_menu = 0;
  // Waiting for a StatusNotifier host while the status icon stands in.
  GDBusConnection* bus = nullptr;
  guint host_signal = 0;
  std::string name, tooltip;
  std::vector<std::string> image_dirs;
  std::map<std::string, GtkWidget*, std::less<>> items;  // by id; the menu owns them
  std::string middle_click_item;

  ~Tray() {
    if (host_signal) g_dbus_connection_signal_unsubscribe(bus, host_signal);
    if (bus) g_object_unref(bus);
    cancel_menu();
    if (status_icon) g_object_unref(status_icon);
    if (indicator) g_object_unref(indicator);
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    if (icon) g_object_unref(icon);
  }

  void report(TrayIconEvent::Kind kind, unsigned button, int steps = 0) {
    if (handlers.on_icon) handlers.on_icon(TrayIconEvent{kind, button, steps});
  }

  static int steps_of(GdkScrollDirection direction) {
    return direction == GDK_SCROLL_UP ? 1 : direction == GDK_SCROLL_DOWN ? -1 : 0;
  }

  static gboolean on_scroll(GtkStatusIcon*, GdkEventScroll* event, gpointer tray_ptr) {
    auto* tray = static_cast<Tray*>(tray_ptr);
    int steps = steps_of(event->direction);
    // A touchpad scrolls smoothly: a step for each whole unit.
    if (event->direction == GDK_SCROLL_SMOOTH) {
      tray->smooth_scroll -= event->delta_y;
      steps = static_cast<int>(tray->smooth_scroll);
      tray->smooth_scroll -= steps;
    }
    if (steps) tray->report(TrayIconEvent::Kind::Scroll, 0, steps);
    return TRUE;
  }

  // One step a call: hosts differ in what a notch's delta is (KDE sends 120).
  static void on_indicator_scroll(AppIndicator*, gint, guint direction, gpointer tray_ptr) {
    const int steps = steps_of(static_cast<GdkScrollDirection>(direction));
    if (steps) static_cast<Tray*>(tray_ptr)->report(TrayIconEvent::Kind::Scroll, 0, steps);
  }

  double smooth_scroll = 0;

  bool shown() const {
    if (indicator) return true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return status_icon && gtk_status_icon_is_embedded(status_icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void set_tooltip(std::string text) {
    tooltip = std::move(text);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) gtk_status_icon_set_tooltip_text(status_icon, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (indicator) app_indicator_set_title(indicator, tooltip.c_str());
  }

  void cancel_menu() {
    if (pending_menu) g_source_remove(pending_menu);
    pending_menu = 0;
  }

  void popup_menu(guint button, guint32 time) {
    cancel_menu();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon,
                   button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void on_item(GtkMenuItem* item, gpointer tray_ptr) {
    auto* tray = static_cast<Tray*>(tray_ptr);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tray-item-id"));
    if (id && tray->handlers.on_menu) tray->handlers.on_menu(id);
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer tray_ptr) {
    auto* tray = static_cast<Tray*>(tray_ptr);
    if (event->type == GDK_2BUTTON_PRESS) {
      tray->cancel_menu();
      tray->report(TrayIconEvent::Kind::DoubleClick, event->button);
    } else if (event->type == GDK_BUTTON_PRESS) {
      tray->report(TrayIconEvent::Kind::Click, event->button);
      if (event->button == 1 || event->button == 3) {
        tray->cancel_menu();
        gint wait_ms = 400;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &wait_ms, nullptr);
        tray->pending_menu = g_timeout_add(static_cast<guint>(wait_ms), on_menu_due, tray);
      }
    }
    return TRUE;  // the status icon's own click handling would open the menu at once
  }

  static gboolean on_menu_due(gpointer tray_ptr) {
    auto* tray = static_cast<Tray*>(tray_ptr);
    tray->pending_menu = 0;
    tray->popup_menu(0, GDK_CURRENT_TIME);
    return G_SOURCE_REMOVE;
  }

  // A GtkStatusIcon; its X class is name + "-tray", by which tests find it.
  void show_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon = gtk_status_icon_new_from_pixbuf(icon);
    gtk_status_icon_set_name(status_icon, (name + "-tray").c_str());
    gtk_status_icon_set_tooltip_text(status_icon, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(status_icon, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_popup), this);
    g_signal_connect(status_icon, "scroll-event", G_CALLBACK(on_scroll), this);

    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (bus)
      host_signal = g_dbus_connection_signal_subscribe(
          bus, nullptr, "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
          "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_registered, this,
          nullptr);
  }

  static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant*, gpointer tray_ptr) {
    auto* tray = static_cast<Tray*>(tray_ptr);
    if (tray->indicator || tray->show_indicator()) return;  // kept as it is on failure
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(tray->status_icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // An AppIndicator. It names its icon instead of carrying the image, so the
  // image goes to a file of our own (in the first of image_dirs that takes it)
  // for the host to read.
  Status show_indicator() {
    gchar* png = nullptr;
    gsize png_size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(icon, &png, &png_size, "png", &error, nullptr)) {
      std::string why = error ? error->message : "cannot encode the tray icon";
      g_clear_error(&error);
      return why;
    }
    const std::string icon_name = name + "-tray";
    const auto dir = std::find_if(image_dirs.begin(), image_dirs.end(), [&](const std::string& d) {
      return write_file(d, d + "/" + icon_name + ".png", png, png_size);
    });
    g_free(png);
    if (dir == image_dirs.end()) return std::string("cannot write the tray icon's image");
    indicator = app_indicator_new_with_path(name.c_str(), icon_name.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir->c_str());
    if (!indicator) return std::string("cannot create the tray icon");
    app_indicator_set_title(indicator, tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    if (auto it = items.find(middle_click_item); it != items.end())
      app_indicator_set_secondary_activate_target(indicator, it->second);
    g_signal_connect(indicator, "scroll-event", G_CALLBACK(on_indicator_scroll), this);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return kOk;
  }

  // Keyboard activation in trays that offer it.
  static void on_activate(GtkStatusIcon*, gpointer tray_ptr) {
    static_cast<Tray*>(tray_ptr)->popup_menu(0, gtk_get_current_event_time());
  }
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer tray_ptr) {
    static_cast<Tray*>(tray_ptr)->popup_menu(button, time);
  }
};

// WebKit's page processes announce an MPRIS player of their own on the
// session bus for a page that plays audio: a second, uncontrolled "Sunavella
// FM" in the desktop's media controls, where the host's own player is the one
// to show. No setting turns it off (the MediaSession feature flag does not).
// A page process finds the session bus through the environment WebKit starts
// it with, which is this process's. So the environment is set once, as the
// shell is made and before any thread of the program, GLib, GTK or GStreamer
// runs (nothing changes it after that), to a list of two addresses: a socket of
// this process's own, then the desktop's bus. The host connects while that socket is not there yet, so
// it reaches the desktop's bus, and keeps the connection, which every session
// bus user in this process then shares. Only then does the socket open, before
// the first page process starts: page processes reach it first and find a bus
// of one, which answers what a bus client asks and shows their player to no
// one (and they do not complain of a missing bus at every media load).
struct GtkShell::PageBus {
  std::string dir;     // private to this process
  std::string socket;  // dir + "/bus"
  GDBusConnection* desktop = nullptr;
  GDBusNodeInfo* info = nullptr;
  GDBusAuthObserver* observer = nullptr;
  GDBusServer* server = nullptr;
  std::string guid;
  std::vector<GDBusConnection*> pages;
  unsigned names = 0;

  // As early as the process allows: no thread of the program's own, of GLib,
  // GTK or GStreamer runs yet (the one other thread, JavaScriptCore's heap
  // scavenger, starts with its library and reads no environment). Null, and
  // the environment as it was, when no private directory can be made, or
  // when the desktop's bus is found through X11 autolaunch only (which would
  // be lost).
  static std::unique_ptr<PageBus> prepare() {
    const std::string desktop = desktop_session_bus();
    if (desktop.empty() && std::getenv("DISPLAY")) return nullptr;
    remove_left_behind();
    const std::string name = std::string(kDirPrefix) + std::to_string(getpid()) + "-XXXXXX";
    gchar* made = g_dir_make_tmp(name.c_str(), nullptr);
    if (!made) return nullptr;
    auto bus = std::make_unique<PageBus>();
    bus->dir = made;
    g_free(made);
    bus->socket = bus->dir + "/bus";
    desktop_address() = desktop;
    const std::string address = unix_socket_address(bus->socket) + (desktop.empty() ? "" : ";" + desktop);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    return bus;
  }

  static constexpr char kDirPrefix[] = "sunavella-pages-";

  // The directories of earlier runs that ended without cleaning up (killed):
  // those whose process is gone.
  static void remove_left_behind() {
    const std::string tmp = g_get_tmp_dir();
    GDir* entries = g_dir_open(tmp.c_str(), 0, nullptr);
    if (!entries) return;
    while (const gchar* entry = g_dir_read_name(entries)) {
      const std::string_view name = entry;
      if (!name.starts_with(kDirPrefix)) continue;
      const long pid = std::strtol(entry + std::strlen(kDirPrefix), nullptr, 10);
      if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      const std::string dir = tmp + "/" + entry;
      GStatBuf info;
      if (g_lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) continue;
      g_unlink((dir + "/bus").c_str());
      g_rmdir(dir.c_str());
    }
    g_dir_close(entries);
  }

  // What the desktop's bus was before prepare(): for programs this process
  // starts that are not page processes.
  static std::string& desktop_address() {
    static std::string address;
    return address;
  }

  // On the main thread, before any page process starts.
  void open() {
    desktop = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // the socket is not there yet
    info = g_dbus_node_info_new_for_xml(kPageBusInterface, nullptr);
    gchar* id = g_dbus_generate_guid();
    guid = id;
    g_free(id);
    // This process itself never ends up here: without the desktop's bus it
    // runs without one, as before.
    observer = g_dbus_auth_observer_new();
    g_signal_connect(observer, "authorize-authenticated-peer", G_CALLBACK(on_authorize), nullptr);
    GError* error = nullptr;
    server = g_dbus_server_new_sync(unix_socket_address(socket).c_str(),
                                    G_DBUS_SERVER_FLAGS_AUTHENTICATION_REQUIRE_SAME_USER,
                                    guid.c_str(), observer, nullptr, &error);
    if (!server) {
      std::fprintf(stderr, "Sunavella FM: page processes will see the session bus: %s\n",
                   error ? error->message : "no bus for them");
      g_clear_error(&error);
      return;
    }
    g_signal_connect(server, "new-connection", G_CALLBACK(on_connection), this);
    g_dbus_server_start(server);
  }

  ~PageBus() {
    if (server) {
      g_dbus_server_stop(server);
      g_object_unref(server);
    }
    for (GDBusConnection* page : pages) {
      g_signal_handlers_disconnect_by_data(page, this);
      g_dbus_connection_close_sync(page, nullptr, nullptr);
      g_object_unref(page);
    }
    if (observer) g_object_unref(observer);
    if (info) g_dbus_node_info_unref(info);
    if (desktop) g_object_unref(desktop);
    g_unlink(socket.c_str());
    g_rmdir(dir.c_str());
  }

  // Page processes only. Not this process, and not WebKit's network process:
  // it keeps the pages' local storage and writes it out as it ends with the
  // player, but a process whose session bus goes away is ended at once by
  // GLib, and this bus goes away with the player. Refused here, it runs
  // without a bus (it has no player to show) and ends in its own time.
  static gboolean on_authorize(GDBusAuthObserver*, GIOStream*, GCredentials* credentials, gpointer) {
    if (!credentials) return FALSE;
    const pid_t pid = g_credentials_get_unix_pid(credentials, nullptr);
    if (pid <= 0 || pid == getpid()) return FALSE;
    gchar* exe = g_file_read_link(("/proc/" + std::to_string(pid) + "/exe").c_str(), nullptr);
    const bool network = exe && g_str_has_suffix(exe, "/WebKitNetworkProcess");
    g_free(exe);
    return !network;
  }

  static gboolean on_connection(GDBusServer*, GDBusConnection* connection, gpointer bus_ptr) {
    auto* bus = static_cast<PageBus*>(bus_ptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (!g_dbus_connection_register_object(connection, "/org/freedesktop/DBus",
                                           bus->info->interfaces[0], &vtable, bus, nullptr, nullptr))
      return FALSE;
    bus->pages.push_back(G_DBUS_CONNECTION(g_object_ref(connection)));
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), bus);
    return TRUE;
  }

  static void on_closed(GDBusConnection* connection, gboolean, GError*, gpointer bus_ptr) {
    auto* bus = static_cast<PageBus*>(bus_ptr);
    const auto it = std::find(bus->pages.begin(), bus->pages.end(), connection);
    if (it == bus->pages.end()) return;
    bus->pages.erase(it);
    g_signal_handlers_disconnect_by_data(connection, bus);
    g_object_unref(connection);
  }

  // The bus's own methods, as a page process's client library uses them: a
  // name of its own, every name it asks for, nobody else there.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer bus_ptr) {
    auto* bus = static_cast<PageBus*>(bus_ptr);
    const std::string_view name = method;
    GVariant* answer = nullptr;
    if (name == "Hello") {
      answer = g_variant_new("(s)", (":1." + std::to_string(++bus->names)).c_str());
    } else if (name == "RequestName" || name == "ReleaseName") {
      answer = g_variant_new("(u)", 1u);  // the primary owner; released
    } else if (name == "NameHasOwner") {
      answer = g_variant_new("(b)", FALSE);
    } else if (name == "ListNames") {
      const gchar* names[] = {"org.freedesktop.DBus", nullptr};
      answer = g_variant_new("(^as)", names);
    } else if (name == "GetId") {
      answer = g_variant_new("(s)", bus->guid.c_str());
    } else if (name == "GetNameOwner") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NameHasNoOwner",
                                                 "nobody else is on this bus");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, answer);  // AddMatch, RemoveMatch: nothing
  }
};

GtkShell::GtkShell(Options options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      channel_token_(random_token()),
      page_bus_(PageBus::prepare()) {}

GtkShell::~GtkShell() {
  pool_.reset();
  tray_.reset();
  for (auto& [label, w] : windows_) g_signal_handlers_disconnect_by_data(w.window, this);
  windows_.clear();
  if (context_) g_object_unref(context_);
  if (application_) g_object_unref(application_);
}

int GtkShell::run(std::function<void()> on_ready) {
  on_ready_ = std::move(on_ready);
  const bool unique = !options_.application_id.empty();
  application_ = gtk_application_new(unique ? options_.application_id.c_str() : nullptr,
                                     unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  g_signal_connect_swapped(application_, "startup",
                           G_CALLBACK(+[](GtkShell* self) { self->start_up(); }), this);
  g_signal_connect_swapped(application_, "activate",
                           G_CALLBACK(+[](GtkShell* self) { self->activated(); }), this);
  // The host reads no command line ("--hidden" from the login item included):
  // none is handed to the application.
  const int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
  // A start handed over to a running instance never started up: its status
  // (0) is the answer.
  return ready_ ? exit_code_ : status;
}

// The primary instance only; a start handed over to a running one never gets
// here, so it opens no display, window, tray icon or stream.
void GtkShell::start_up() {
  // Held for the process's life: the windows are not the application's, and a
  // hidden main window must not end it. request_exit ends it.
  g_application_hold(G_APPLICATION(application_));
  if (page_bus_) page_bus_->open();
  pool_ = std::make_unique<WorkerPool>(4);
  if (options_.icon_rgba.size() == 32 * 32 * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(options_.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
        32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.data_dir.empty() ? nullptr : options_.data_dir.c_str(),
      "base-cache-directory", options_.cache_dir.empty() ? nullptr : options_.cache_dir.c_str(),
      nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
  webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(),
                                         Callbacks::on_scheme_request, this, nullptr);

  g_signal_connect(context_, "download-started", G_CALLBACK(Callbacks::on_download_started), this);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(Callbacks::on_automation_started),
                     this);
  }
}

void GtkShell::activated() {
  if (ready_) {
    if (second_start_) second_start_();
    return;
  }
  ready_ = true;
  // Before the loop serves anything else (an automation request included).
  if (on_ready_) on_ready_();
}

template <class F>
auto GtkShell::on_main(F&& f) -> decltype(f()) {
  using T = decltype(f());
  if (std::this_thread::get_id() == main_thread_) return f();
  MainCall<T> call{std::forward<F>(f), {}};
  auto result = call.done.get_future();
  g_idle_add_full(G_PRIORITY_HIGH, run_main_call<T>, &call, nullptr);
  return result.get();
}

template <class F>
Status GtkShell::with_window(std::string_view label, F op) {
  return on_main([&]() -> Status {
    Window* w = find(label);
    return w ? op(*w) : Status(not_found(label));
  });
}

GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void GtkShell::forget(GtkWidget* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.window != window) continue;
    WindowHandler handler = std::move(it->second.handler);
    windows_.erase(it);
    listening_changed();
    if (handler) handler(WindowEvent::Destroyed);
    return;
  }
}

bool GtkShell::deliver(Window& w, WindowEvent event) {
  if (!w.handler) return false;
  WindowHandler handler = w.handler;  // the handler may replace itself
  return handler(event);
}

Status GtkShell::create_window(const WindowSpec& spec) {
  return on_main([&]() -> Status {
    if (find(spec.label)) return "a window labelled " + spec.label + " already exists";

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorated);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.keep_above);
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GdkGeometry hints{};
    int mask = 0;
    if (!spec.resizable) {
      // A window that GTK itself keeps from resizing takes its own natural
      // size (200 px high around a web view) instead of the one asked for;
      // equal minimum and maximum hints hold it at that size, and the window
      // manager offers no resizing either.
      hints.min_width = hints.max_width = spec.width;
      hints.min_height = hints.max_height = spec.height;
      mask |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (spec.min_width > 0 || spec.min_height > 0) {
      hints.min_width = spec.min_width;
      hints.min_height = spec.min_height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (spec.resizable && (spec.max_width > 0 || spec.max_height > 0)) {
      hints.max_width = spec.max_width > 0 ? spec.max_width : G_MAXINT;
      hints.max_height = spec.max_height > 0 ? spec.max_height : G_MAXINT;
      mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                            static_cast<GdkWindowHints>(mask));
    if (spec.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* channel = webkit_user_script_new(
        channel_script(channel_token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, channel);
    webkit_user_script_unref(channel);
    WebKitUserScript* sound_guard = webkit_user_script_new(
        kEmbeddedSoundGuard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, sound_guard);
    webkit_user_script_unref(sound_guard);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "sunavella",
                                                                            nullptr);
    g_signal_connect(content, "script-message-with-reply-received::sunavella",
                     G_CALLBACK(Callbacks::on_page_message), this);
    if (options_.live_counters) {
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchCounters",
                                                                              nullptr);
      g_signal_connect(content, "script-message-with-reply-received::benchCounters",
                       G_CALLBACK(Callbacks::on_bench_counters), this);
    }
    for (const std::string& source : options_.document_start_scripts) {
      WebKitUserScript* script = webkit_user_script_new(
          source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(
        settings, options_.accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // A hidden window's page timers would slow to one a second. The main
    // window keeps relaying the spectrum from a timer while it is hidden
    // behind the mini player (animation frames stop there altogether).
    set_feature(settings, "HiddenPageDOMTimerThrottling", false);
    if (options_.automation || options_.console_to_stdout)
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
        "settings", settings, "website-policies", policies, "is-controlled-by-automation",
        options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    if (spec.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    Window entry{spec.label, window, view, content, spec.url, {}, {}, {}};
    entry.normal = WindowSize{spec.width, spec.height};
    windows_.emplace(spec.label, std::move(entry));
    g_object_unref(content);  // the view holds it
    g_signal_connect(view, "button-press-event", G_CALLBACK(Callbacks::on_button_press), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(Callbacks::on_load_changed), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(Callbacks::on_script_dialog), this);
    g_signal_connect(view, "create", G_CALLBACK(Callbacks::on_create), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(Callbacks::on_delete), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(Callbacks::on_key_press), this);
    g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::on_destroy), this);
    g_signal_connect(window, "hide", G_CALLBACK(Callbacks::on_hide), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(Callbacks::on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(Callbacks::on_window_state), this);
    gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(window, "visibility-notify-event", G_CALLBACK(Callbacks::on_visibility), this);
    g_signal_connect(view, "close", G_CALLBACK(Callbacks::on_view_close), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(Callbacks::on_web_process_terminated), this);

    webkit_web_view_load_uri(view, spec.url.c_str());
    if (spec.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (spec.visible) {
      gtk_widget_show_all(window);
      if (spec.focused) gtk_window_present(GTK_WINDOW(window));
    } else {
      gtk_widget_show(GTK_WIDGET(view));
    }
    return kOk;
  });
}

bool GtkShell::has_window(std::string_view label) {
  return on_main([&] { return find(label) != nullptr; });
}

Status GtkShell::show_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_widget_show(w.window);
    return kOk;
  });
}

Status GtkShell::hide_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_widget_hide(w.window);
    return kOk;
  });
}

Status GtkShell::focus_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_window_present(GTK_WINDOW(w.window));
    return kOk;
  });
}

Status GtkShell::close_window(std::string_view label) {
  return with_window(label, [this](Window& w) -> Status {
    if (!deliver(w, WindowEvent::CloseRequested)) gtk_widget_destroy(w.window);
    return kOk;
  });
}

Status GtkShell::set_window_handler(std::string_view label, WindowHandler handler) {
  return with_window(label, [&handler](Window& w) -> Status {
    w.handler = std::move(handler);
    return kOk;
  });
}

Status GtkShell::minimize_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_window_iconify(GTK_WINDOW(w.window));
    return kOk;
  });
}

Status GtkShell::maximize_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_window_maximize(GTK_WINDOW(w.window));
    return kOk;
  });
}

Status GtkShell::unmaximize_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_window_unmaximize(GTK_WINDOW(w.window));
    return kOk;
  });
}

std::optional<bool> GtkShell::is_window_maximized(std::string_view label) {
  return on_main([&]() -> std::optional<bool> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    return gtk_window_is_maximized(GTK_WINDOW(w->window)) != FALSE;
  });
}

std::optional<WindowSize> GtkShell::window_size(std::string_view label) {
  return on_main([&]() -> std::optional<WindowSize> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    return w->normal;
  });
}

std::optional<WindowSize> GtkShell::work_area() {
  return on_main([&]() -> std::optional<WindowSize> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return WindowSize{area.width, area.height};
  });
}

bool GtkShell::is_window_focused(std::string_view label) {
  return on_main([&] {
    Window* w = find(label);
    return w && gtk_widget_get_visible(w->window) && gtk_window_is_active(GTK_WINDOW(w->window));
  });
}

void GtkShell::set_second_start_handler(std::function<void()> handler) {
  on_main([&] { second_start_ = std::move(handler); });
}

Status GtkShell::start_window_drag(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    if (w.last_press.button == 0) return std::string("no pointer press to drag from");
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(w.last_press.button),
                               w.last_press.root_x, w.last_press.root_y, w.last_press.time);
    return kOk;
  });
}

Status GtkShell::load_window(std::string_view label, std::string_view url) {
  return with_window(label, [this, &url](Window& w) -> Status {
    if (!is_own(url)) return "not one of the UI's addresses: " + std::string(url);
    webkit_web_view_load_uri(w.view, std::string(url).c_str());
    return kOk;
  });
}

Status GtkShell::load_window_html(std::string_view label, std::string_view html) {
  return with_window(label, [this, &html](Window& w) -> Status {
    // Under the UI's origin, so that its link back to the UI is a load the
    // window allows.
    const std::string base = options_.scheme + "://localhost/";
    webkit_web_view_load_html(w.view, std::string(html).c_str(), base.c_str());
    return kOk;
  });
}

void GtkShell::set_page_gone_handler(std::function<void(const std::string&)> handler) {
  on_main([&] { page_gone_ = std::move(handler); });
}

void GtkShell::set_listening_handler(std::function<void()> handler) {
  on_main([&] { listening_changed_ = std::move(handler); });
}

void GtkShell::listening_changed() {
  run_on_main([this] {
    if (listening_changed_) listening_changed_();
  });
}

bool GtkShell::is_heard(std::string_view event) {
  return on_main([&] {
    return std::any_of(windows_.begin(), windows_.end(),
                       [&](const auto& entry) { return listens(entry.second.listening, event); });
  });
}

Status GtkShell::emit(std::string_view event, std::optional<std::string_view> payload) {
  return on_main([&]() -> Status {
    // Nobody there would hear it: skip building the call at all.
    if (!is_heard(event)) return kOk;
    GVariant* arguments = dispatch_arguments(event, payload);
    for (auto& [label, w] : windows_)
      if (listens(w.listening, event))
        webkit_web_view_call_async_javascript_function(w.view, kDispatch, -1, arguments, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
    return kOk;
  });
}

void GtkShell::dispatch(Window& w, std::string_view event, std::optional<std::string_view> payload) {
  if (!listens(w.listening, event)) return;
  GVariant* arguments = dispatch_arguments(event, payload);
  webkit_web_view_call_async_javascript_function(w.view, kDispatch, -1, arguments, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

Status GtkShell::install_tray(const TraySpec& spec, TrayHandlers handlers) {
  return on_main([&]() -> Status {
    if (tray_) return std::string("a tray icon already exists");
    if (spec.icon_rgba.size() != 32 * 32 * 4) return std::string("the tray icon must be 32 x 32 RGBA");
    auto tray = std::make_unique<Tray>();
    tray->handlers = std::move(handlers);
    tray->icon_rgba = spec.icon_rgba;
    tray->icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(tray->icon_rgba.data()),
                                          GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                          nullptr);

    tray->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (const TrayMenuEntry& entry : spec.menu) {
      GtkWidget* item;
      if (entry.kind == TrayMenuEntry::Kind::Separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        g_object_set_data_full(G_OBJECT(item), "tray-item-id", g_strdup(entry.id.c_str()), g_free);
        tray->items.emplace(entry.id, item);
        g_signal_connect(item, "activate", G_CALLBACK(Tray::on_item), tray.get());
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
    }
    gtk_widget_show_all(tray->menu);

    tray->name = slug(options_.app_name);
    tray->tooltip = spec.tooltip;
    tray->middle_click_item = spec.middle_click_item;
    if (!options_.cache_dir.empty()) tray->image_dirs.push_back(options_.cache_dir + "/tray");
    tray->image_dirs.push_back(std::string(g_get_user_runtime_dir()) + "/" + tray->name);
    if (status_notifier_host_registered()) {
      if (Status err = tray->show_indicator()) return err;
    } else {
      tray->show_status_icon();
    }
    tray_ = std::move(tray);
    return kOk;
  });
}

Status GtkShell::set_tray_item(std::string_view id, std::string_view text, bool enabled) {
  return on_main([&]() -> Status {
    if (!tray_) return std::string("no tray icon");
    auto it = tray_->items.find(id);
    if (it == tray_->items.end()) return "no tray menu item " + std::string(id);
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), std::string(text).c_str());
    gtk_widget_set_sensitive(it->second, enabled);
    return kOk;
  });
}

Status GtkShell::set_tray_tooltip(std::string_view text) {
  return on_main([&]() -> Status {
    if (!tray_) return std::string("no tray icon");
    tray_->set_tooltip(std::string(text));
    return kOk;
  });
}

bool GtkShell::tray_shown() {
  return on_main([&] { return tray_ && tray_->shown(); });

}

void GtkShell::choose_save_path(std::string_view parent, const std::string& suggested_name,
                                std::function<void(std::optional<std::string>)> chosen) {
  if (!options_.save_answer_file.empty()) {
    std::optional<std::string> path;
    gchar* text = nullptr;
    if (g_file_get_contents(options_.save_answer_file.c_str(), &text, nullptr, nullptr)) {
      std::string answer = g_strstrip(text);
      if (!answer.empty()) path = std::move(answer);
      g_free(text);
    }
    run_on_main([chosen = std::move(chosen), path = std::move(path)] { chosen(path); });
    return;
  }
  Window* w = find(parent);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Export Liked Tracks", w ? GTK_WINDOW(w->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
      "_Export", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
    gtk_file_chooser_set_current_folder(chooser, docs);
  GtkFileFilter* text = gtk_file_filter_new();
  gtk_file_filter_set_name(text, "Text (*.txt)");
  gtk_file_filter_add_pattern(text, "*.txt");
  gtk_file_chooser_add_filter(chooser, text);
  GtkFileFilter* csv = gtk_file_filter_new();
  gtk_file_filter_set_name(csv, "CSV (*.csv)");
  gtk_file_filter_add_pattern(csv, "*.csv");
  gtk_file_chooser_add_filter(chooser, csv);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);
  gtk_file_chooser_set_filter(chooser, all);

  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(chosen));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
    auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
        path = name;
        g_free(name);
      }
    }
    (*cb)(std::move(path));
    delete cb;
    g_object_unref(d);  // the reference the dialog was created with
  }), callback);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::run_on_main(std::function<void()> task) {
  if (options_.live_counters) task = counted(std::move(task), pending_main_);
  auto* call = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::spawn(std::function<void()> task) {
  if (options_.live_counters) task = counted(std::move(task), pending_tasks_);
  pool_->post(std::move(task));
}

// Figures that must come back to where they were once the user has undone
// what they did (closed the mini player, left a view): a leak shows as one of
// them creeping up over a long run.
std::string GtkShell::report_live_counters() {
  nlohmann::json windows = nlohmann::json::array();
  nlohmann::json subscriptions = nlohmann::json::object();
  for (const auto& [label, w] : windows_) {
    windows.push_back(label);
    for (const auto& [event, count] : w.listening)
      subscriptions[event] = subscriptions.value(event, 0) + count;
  }
  const nlohmann::json report = {
      {"windows", windows},
      {"subscriptions", subscriptions},
      {"pendingReplies", pending_replies_.load()},
      {"workerTasks", pending_tasks_.load()},
      {"mainTasks", pending_main_.load()},
  };
  std::string text = report.dump();
  std::fprintf(stderr, "bench:counters %s\n", text.c_str());
  std::fflush(stderr);
  return text;
}

void GtkShell::run_after(unsigned ms, std::function<void()> task) {
  auto* call = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Through the desktop's session manager (GNOME's interface, which KDE and
// others also offer) or, in a sandbox, the desktop portal.
void GtkShell::inhibit_suspend(std::optional<std::string> reason) {
  on_main([&] {
    if (reason && inhibit_cookie_ && *reason == inhibit_reason_) return;
    if (inhibit_cookie_ && application_) gtk_application_uninhibit(application_, inhibit_cookie_);
    inhibit_cookie_ = 0;
    inhibit_reason_.clear();
    if (!reason || !application_) return;
    // No window: the request is the player's, whether or not one is on screen.
    inhibit_cookie_ = gtk_application_inhibit(application_, nullptr, GTK_APPLICATION_INHIBIT_SUSPEND,
                                              reason->c_str());
    if (inhibit_cookie_) inhibit_reason_ = *reason;
  });
}

void GtkShell::request_exit(int code) {
  on_main([&] {
    inhibit_suspend(std::nullopt);  // the computer may sleep once the player has gone
    exit_code_ = code;
    if (application_) g_application_quit(G_APPLICATION(application_));
  });
}

void GtkShell::open_outside(const std::string& uri, bool user_gesture) {
  if (user_gesture && options_.open_external) options_.open_external(uri);
}

bool GtkShell::is_own(std::string_view uri) const {
  const std::string own = options_.scheme + "://localhost/";
  return uri.starts_with(own) || uri == options_.scheme + "://localhost";
}

std::string GtkShell::desktop_bus_address() {
  return PageBus::desktop_address();
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

}  // namespace sunavella
