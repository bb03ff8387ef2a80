// The shell's side of the pages: the app scheme that serves the UI, the
// channel over which the UI's own top frame talks to the host (and nothing
// else does), the events the host sends the pages, where a page may navigate
// and what it may open, and the guard against sound from other origins'
// frames.
#include "shell/gtk_shell_parts.h"

#include <nlohmann/json.hpp>

namespace sunavella {

namespace gtk_detail {

// The shell's half of the page channel, injected into the top frame of the
// UI's own pages only. Script message handlers are visible to every frame, so
// each message must begin with a token that only this script knows: frames and
// pages of other origins cannot read it and their messages are refused. The
// page posts a JSON text and gets back a JSON text (or an error).
std::string channel_script(const std::string& token) {
  return R"JS((() => {
  if (location.protocol !== 'app:' || location.host !== 'localhost' || window.top !== window) return;
  const handler = window.webkit.messageHandlers.sunavella;
  const token = ')JS" +
         token + R"JS(';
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
extern const char kEmbeddedSoundGuard[] = R"JS((() => {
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

// The arguments of the page's dispatch call: the event and its payload travel
// as data, never as code.
GVariant* dispatch_arguments(std::string_view event, std::optional<std::string_view> payload) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  std::string name(event);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  if (payload) {
    // As a JSON string: a GVariant text ends at a NUL, the payload may not.
    std::string text = nlohmann::json(*payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
  }
  return g_variant_ref_sink(g_variant_builder_end(&args));
}

// Whether a window's page has subscribed to the event.
bool listens(const std::map<std::string, int, std::less<>>& listening, std::string_view event) {
  const auto it = listening.find(event);
  return it != listening.end() && it->second > 0;
}

}  // namespace gtk_detail

using namespace gtk_detail;

namespace {

constexpr const char kDispatch[] =
    "const d = window.__sunavellaDispatch;"
    "if (typeof d === 'function') d(name, typeof payload === 'undefined' ? null : JSON.parse(payload));";

}  // namespace

void GtkShell::Callbacks::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto* response = new SchemeResponse(self->options_.serve(path ? path : ""));
  GBytes* bytes = g_bytes_new_with_free_func(
      response->body.data(), response->body.size(), [](gpointer r) { delete static_cast<SchemeResponse*>(r); },
      response);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response->status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebView* GtkShell::Callbacks::on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  return self->windows_.empty() ? nullptr : self->windows_.begin()->second.view;
}

void GtkShell::Callbacks::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                                gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->options_.app_name.c_str());
  webkit_application_info_set_version(info, self->options_.app_version[0], self->options_.app_version[1],
                                      self->options_.app_version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

gboolean GtkShell::Callbacks::on_page_message(WebKitUserContentManager* content, JSCValue* value,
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
      trusted ? nlohmann::json::parse(message.substr(self->channel_token_.size()), nullptr, false) : nlohmann::json();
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
    if (std::this_thread::get_id() == self->main_thread_)
      deliver();
    else
      self->run_on_main(std::move(deliver));
  };

  // Subscriptions are the shell's own: events go only to views that listen.
  const std::string kind = request.is_object() && request.value("kind", nlohmann::json()).is_string()
                               ? request["kind"].get<std::string>()
                               : std::string();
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
      if (kind == "listen" && name == kWindowCoveredEvent && w->covered) dispatch(*w, kWindowCoveredEvent, "true");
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
gboolean GtkShell::Callbacks::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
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
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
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
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || clicked) {
    webkit_policy_decision_ignore(decision);
    self->open_outside(target, webkit_navigation_action_is_user_gesture(action));
    return TRUE;
  }
  return FALSE;
}

// Whether a response is one the view shows in place. Anything else would
// become a download.
bool GtkShell::Callbacks::displayable(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  char* disposition = nullptr;
  if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return true;
  const bool attachment = g_ascii_strcasecmp(disposition, "inline") != 0;
  g_free(disposition);
  return !attachment;
}

// Whatever starts a download (an <a download> link, a page's script), it
// is cancelled before anything is written.
void GtkShell::Callbacks::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
  webkit_download_cancel(download);
}

gboolean GtkShell::Callbacks::on_download_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;  // no destination is ever chosen
}

// window.open: no web view is ever created; the address goes to the system
// when the listener asked for it.
GtkWidget* GtkShell::Callbacks::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && !self->is_own(uri)) self->open_outside(uri, webkit_navigation_action_is_user_gesture(action));
  return nullptr;
}

// The UI's document is about to go (its channel script asks on every
// departure). It goes for the UI's own addresses; a navigation elsewhere (a
// station page in a frame sending the window to another address) is refused
// here, before WebKit stops anything of the running document: its stream,
// timers and reconnecting go on. Other dialogs are WebKit's own.
gboolean GtkShell::Callbacks::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self_ptr) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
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
void GtkShell::Callbacks::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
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
gboolean GtkShell::Callbacks::on_bench_counters(WebKitUserContentManager*, JSCValue* value,
                                                WebKitScriptMessageReply* reply, gpointer self_ptr) {
  const std::string text = static_cast<GtkShell*>(self_ptr)->report_live_counters();
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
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
        webkit_web_view_call_async_javascript_function(w.view, kDispatch, -1, arguments, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
    g_variant_unref(arguments);
    return kOk;
  });
}

void GtkShell::dispatch(Window& w, std::string_view event, std::optional<std::string_view> payload) {
  if (!listens(w.listening, event)) return;
  GVariant* arguments = dispatch_arguments(event, payload);
  webkit_web_view_call_async_javascript_function(w.view, kDispatch, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(arguments);
}

void GtkShell::open_outside(const std::string& uri, bool user_gesture) {
  if (user_gesture && options_.open_external) options_.open_external(uri);
}

bool GtkShell::is_own(std::string_view uri) const {
  const std::string own = options_.scheme + "://localhost/";
  return uri.starts_with(own) || uri == options_.scheme + "://localhost";
}

}  // namespace sunavella
