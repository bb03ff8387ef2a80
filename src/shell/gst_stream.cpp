// The stream played with GStreamer: a playbin for the address (the HTTP
// source GStreamer ships, with ICY streams and the system's trust store),
// decoding to float samples, a tap for the spectrum, the listener's volume,
// the sleep timer's fade (a second volume, ramped sample by sample by a
// GStreamer controller) and the desktop's audio sink. Everything but the tap runs on the main loop
// through the pipeline's bus; the tap runs on the streaming thread and hands
// the samples over under a lock.
#include "shell/gst_stream.h"

#include "base/resample.h"

#include <gst/audio/audio.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sunavella {

namespace {

constexpr guint kPlayFlagAudio = 1u << 1;        // playbin: audio only, no video or subtitles
constexpr gint kNetworkBufferBytes = 32 * 1024;  // playbin's buffer-size: see start()
// A start plays at the latest this long after it prerolled, full buffer or
// not: a young mount's burst, or a low-bitrate Ogg stream's, fills the buffer
// only at the stream's own pace, which kept the first sound 5 to 9 s away.
constexpr guint kStartWithinMs = 500;
constexpr guint kFrameMs = 16;  // the spectrum's period: about one display frame
constexpr int kTapSeconds = 2;  // samples kept for the spectrum
constexpr const char* kInputEnded = "sunavella-input-ended";
constexpr const char* kTitleReached = "sunavella-title";  // a title passed the tap: `title`, `artist`, `at`

// What the elements GStreamer needs to play a stream here are called.
constexpr const char* kNeeded[] = {"playbin", "souphttpsrc", "audioconvert", "capsfilter", "volume", "autoaudiosink"};

// The samples on their way to the sink, down-mixed to mono, with the stream
// time just after the newest one. Written on the streaming thread.
struct Tap {
  std::mutex lock;
  std::vector<float> ring;
  std::size_t next = 0;    // where the next sample goes
  std::size_t filled = 0;  // samples held, up to ring.size()
  int rate = 0;
  int channels = 0;
  GstSegment segment{};
  GstClockTime newest_end = GST_CLOCK_TIME_NONE;

  void reset_locked() {
    next = filled = 0;
    newest_end = GST_CLOCK_TIME_NONE;
    std::fill(ring.begin(), ring.end(), 0.0f);
  }
};

// A title among a tag event's tags (an ICY title, a Vorbis comment): told on
// the bus with the stream time of the data that follows it, the first sound
// it names. Tag events travel with the data through the queues, so here,
// just before the sink, they are as far ahead of what is heard as the
// sink's own buffer; the player waits until the position reaches them.
void post_title(GstPad* pad, GstEvent* event, GstClockTime at) {
  GstTagList* tags = nullptr;
  gst_event_parse_tag(event, &tags);
  gchar* title = nullptr;
  if (!tags || !gst_tag_list_get_string(tags, GST_TAG_TITLE, &title)) return;
  gchar* artist = nullptr;
  gst_tag_list_get_string(tags, GST_TAG_ARTIST, &artist);
  GstStructure* what =
      gst_structure_new(kTitleReached, "title", G_TYPE_STRING, title, "artist", G_TYPE_STRING, artist ? artist : "",
                        "at", G_TYPE_UINT64, static_cast<guint64>(GST_CLOCK_TIME_IS_VALID(at) ? at : 0), nullptr);
  g_free(title);
  g_free(artist);
  GstElement* element = gst_pad_get_parent_element(pad);
  if (!element) return gst_structure_free(what);
  gst_element_post_message(element, gst_message_new_application(GST_OBJECT(element), what));
  gst_object_unref(element);
}

GstPadProbeReturn tap_probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* tap = static_cast<Tap*>(data);
  if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
      GstClockTime at = GST_CLOCK_TIME_NONE;
      {
        std::lock_guard guard(tap->lock);
        at = tap->newest_end;
      }
      post_title(pad, event, at);
      return GST_PAD_PROBE_OK;
    }
    std::lock_guard guard(tap->lock);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      GstAudioInfo audio;
      if (gst_audio_info_from_caps(&audio, caps) && GST_AUDIO_INFO_FORMAT(&audio) == GST_AUDIO_FORMAT_F32LE) {
        tap->rate = GST_AUDIO_INFO_RATE(&audio);
        tap->channels = GST_AUDIO_INFO_CHANNELS(&audio);
        tap->ring.assign(static_cast<std::size_t>(tap->rate) * kTapSeconds, 0.0f);
        tap->reset_locked();
      }
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      gst_segment_copy_into(segment, &tap->segment);
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
      tap->reset_locked();
    }
    return GST_PAD_PROBE_OK;
  }

  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  std::lock_guard guard(tap->lock);
  if (tap->rate > 0 && tap->channels > 0 && !tap->ring.empty()) {
    const std::size_t channels = static_cast<std::size_t>(tap->channels);
    const std::size_t frames = map.size / (sizeof(float) * channels);
    const auto* samples = reinterpret_cast<const float*>(map.data);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
      tap->ring[tap->next] = sum / static_cast<float>(channels);
      tap->next = (tap->next + 1) % tap->ring.size();
    }
    tap->filled = std::min(tap->ring.size(), tap->filled + frames);
    const GstClockTime length = gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(tap->rate));
    GstClockTime start = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(start) && tap->segment.format == GST_FORMAT_TIME)
      start = gst_segment_to_stream_time(&tap->segment, GST_FORMAT_TIME, start);
    if (GST_CLOCK_TIME_IS_VALID(start))
      tap->newest_end = start + length;
    else if (GST_CLOCK_TIME_IS_VALID(tap->newest_end))
      tap->newest_end += length;
  }
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

// Whether a bus message comes from the pipeline's source: the HTTP client.
bool from_source(GstMessage* message) {
  if (!GST_IS_ELEMENT(GST_MESSAGE_SRC(message))) return false;
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(GST_MESSAGE_SRC(message)));
  const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  return klass && std::strstr(klass, "Source");
}

// The HTTP client of GStreamer 1.22 gives up on a connection that failed
// (refused, a certificate not trusted) with a bare flow error; why, it says
// only in its debug log. That one line is kept here for the error that
// follows, with the debug output otherwise as the user asked for it.
constexpr const char* kSourceCategory = "souphttpsrc";
constexpr const char* kNoStream = "Didn't get an input stream: ";
std::mutex source_words_lock;
std::string source_words;                         // the last reason the HTTP client gave
GstDebugLevel source_threshold = GST_LEVEL_NONE;  // what the user asked for

void source_log(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function, gint line,
                GObject* object, GstDebugMessage* message, gpointer) {
  if (std::strcmp(gst_debug_category_get_name(category), kSourceCategory) == 0) {
    if (level == GST_LEVEL_DEBUG) {
      const gchar* text = gst_debug_message_get(message);
      if (text && std::strncmp(text, kNoStream, std::strlen(kNoStream)) == 0) {
        std::lock_guard guard(source_words_lock);
        source_words = text + std::strlen(kNoStream);
      }
    }
    if (level > source_threshold) return;
  }
  gst_debug_log_default(category, level, file, function, line, object, message, nullptr);
}

void listen_to_source_log() {
  // Active, with every other category where it was: none but this one speaks
  // unless the user asked for more.
  gst_debug_set_active(TRUE);
  GstElement* probe = gst_element_factory_make(kSourceCategory, nullptr);  // loads its category
  if (probe) gst_object_unref(probe);
  GstDebugCategory* category = nullptr;
  GSList* all = gst_debug_get_all_categories();
  for (GSList* c = all; c; c = c->next)
    if (std::strcmp(gst_debug_category_get_name(static_cast<GstDebugCategory*>(c->data)), kSourceCategory) == 0)
      category = static_cast<GstDebugCategory*>(c->data);
  g_slist_free(all);
  if (!category) return;
  source_threshold = gst_debug_category_get_threshold(category);
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(source_log, nullptr, nullptr);
  gst_debug_category_set_threshold(category, std::max(gst_debug_category_get_threshold(category), GST_LEVEL_DEBUG));
}

std::string take_source_words() {
  std::lock_guard guard(source_words_lock);
  return std::exchange(source_words, {});
}

bool has_prefix(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool mentions(const char* text, const char* what) { return text && strcasestr(text, what); }

// Why a stream failed, from GStreamer's error and what led to it: the HTTP
// client puts the server's status in the error's details; a TLS failure and
// too many redirects show only in its words; a type that no element takes
// (an HTML page) arrives as a missing plugin for the type found.
StreamSignal::Failure failure_of(const GError* error, const char* debug, const GstStructure* details, bool source,
                                 const std::string& missing_type, const std::string& words, int& status) {
  using F = StreamSignal::Failure;
  guint code = 0;
  if (details && gst_structure_get_uint(details, "http-status-code", &code)) {
    if (code >= 300 && code < 400) return F::Redirects;  // given up on: too many, or a loop
    if (code >= 400 && code < 600) {
      status = static_cast<int>(code);
      return F::Http;
    }
  }
  for (const char* text : std::initializer_list<const char*>{error->message, debug, words.c_str()}) {
    if (mentions(text, "TLS") || mentions(text, "certificate") || mentions(text, "Secure connection") ||
        mentions(text, "handshake"))
      return F::Tls;
    if (mentions(text, "redirect")) return F::Redirects;
  }
  if (!missing_type.empty()) {
    if (has_prefix(missing_type.c_str(), "text/") || has_prefix(missing_type.c_str(), "application/xml") ||
        has_prefix(missing_type.c_str(), "application/xhtml") || has_prefix(missing_type.c_str(), "image/") ||
        has_prefix(missing_type.c_str(), "application/json"))
      return F::NotAudio;
    if (has_prefix(missing_type.c_str(), "urisource") || has_prefix(missing_type.c_str(), "urisink"))
      return F::Unsupported;
    return F::NoDecoder;
  }
  if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) return F::NoDecoder;
  if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_DEMUX:
      case GST_STREAM_ERROR_FORMAT:
        return F::NotAudio;  // nothing audio in it: garbage, a page
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
        return F::NoDecoder;
      case GST_STREAM_ERROR_DECODE:
        return F::Other;  // audio that does not decode
      default:
        break;
    }
  }
  // Unreachable, refused, a name that does not resolve, a read that failed;
  // and whatever the HTTP client gives up with (a server that never answers
  // ends its flow with a plain stream error).
  if (error->domain == GST_RESOURCE_ERROR || source) return F::Network;
  return F::Other;
}

}  // namespace

struct GstStream::Impl {
  Identity identity;
  bool available = false;
  double level = 1.0;
  SignalHandler on_signal;
  FrameHandler on_frame;
  std::size_t frame_count = 0;
  std::vector<float> window;  // the samples of one frame at the analysis rate, reused
  std::vector<float> raw;     // the same instants at the stream's rate, reused

  GstElement* pipeline = nullptr;
  GstElement* volume = nullptr;
  GstElement* fader = nullptr;                // the sleep timer's fade, after the volume
  GstControlBinding* fade_binding = nullptr;  // the ramp under way, owned by `fader`
  Tap* tap = nullptr;                         // owned by the probe (freed with it)
  guint frame_timer = 0;
  bool playing = false;                      // the pipeline is in PLAYING: sound comes out
  bool buffering = false;                    // paused until the queue has filled again
  guint start_timer = 0;                     // plays a prerolled start whose buffer is still filling
  bool early = false;                        // started before the buffer was full: it fills while playing
  bool input_ended = false;                  // the server closed the stream; its end was signalled
  std::atomic<std::uint64_t> received{0};    // bytes the source has handed on (streaming thread)
  bool prerolled = false;                    // the first data reached the sink (the pipeline went to PAUSED)
  std::string missing_type;                  // the type of data no element took, from decodebin's message
  std::atomic<GstElement*> source{nullptr};  // the playbin's source (not owned)
  std::string source_type;                   // the Content-Type its server answered with
  // The source's data is a manifest (an HLS playlist), read whole before
  // the demuxer fetches the stream's segments itself: its end is not the
  // stream's (streaming thread).
  std::atomic<bool> sniffed{false};
  std::atomic<bool> manifest{false};

  void signal(const StreamSignal& s) {
    if (on_signal) on_signal(s);
  }

  // The stream time being heard now, no further than what has reached the
  // sink: a stream whose data stopped coming stands still.
  GstClockTime heard() {
    gint64 position = 0;
    if (!pipeline || !gst_element_query_position(pipeline, GST_FORMAT_TIME, &position) || position < 0)
      return GST_CLOCK_TIME_NONE;
    std::lock_guard guard(tap->lock);
    if (GST_CLOCK_TIME_IS_VALID(tap->newest_end))
      return std::min<GstClockTime>(static_cast<GstClockTime>(position), tap->newest_end);
    return static_cast<GstClockTime>(position);
  }

  static double seconds(GstClockTime t) {
    return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<double>(t) / GST_SECOND : 0.0;
  }

  void stop_timer(guint& id) {
    if (id) g_source_remove(id);
    id = 0;
  }

  void update_frame_timer() {
    const bool wanted = playing && on_frame && frame_count > 0;
    if (wanted && !frame_timer) {
      frame_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kFrameMs, &Impl::on_frame_timer, this, nullptr);
    } else if (!wanted) {
      stop_timer(frame_timer);
    }
  }

  static gboolean on_frame_timer(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->frame();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_start_timer(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->start_timer = 0;
    if (self->pipeline && self->buffering && !self->playing) {
      self->buffering = false;
      self->early = true;
      StreamSignal s;
      s.kind = StreamSignal::Kind::Ready;
      self->signal(s);
      gst_element_set_state(self->pipeline, GST_STATE_PLAYING);
    }
    return G_SOURCE_REMOVE;
  }

  // The last frame_count samples heard at this moment, at the analysis rate:
  // the position the sink reports is what comes out of the speakers now,
  // behind what the tap saw by the sink's latency. A stream at another rate
  // (48 kHz) is resampled, so that each bin means the same frequencies.
  void frame() {
    if (!pipeline || !on_frame) return;
    gint64 position = 0;
    const bool known = gst_element_query_position(pipeline, GST_FORMAT_TIME, &position) && position >= 0;
    window.assign(frame_count, 0.0f);
    {
      std::lock_guard guard(tap->lock);
      if (tap->ring.empty() || tap->rate <= 0) return;
      const std::size_t wanted = samples_at_rate(frame_count, tap->rate);
      raw.assign(wanted, 0.0f);
      std::size_t back = 0;  // samples between the newest and the one heard now
      if (known && GST_CLOCK_TIME_IS_VALID(tap->newest_end) && tap->newest_end > static_cast<GstClockTime>(position))
        back = gst_util_uint64_scale(tap->newest_end - static_cast<GstClockTime>(position),
                                     static_cast<guint64>(tap->rate), GST_SECOND);
      if (back >= tap->filled) return;  // nothing of what is heard is held (yet)
      const std::size_t size = tap->ring.size();
      const std::size_t available = std::min(wanted, tap->filled - back);
      const std::size_t end = (tap->next + size - back % size) % size;  // one past the sample heard now
      for (std::size_t i = 0; i < available; ++i) raw[wanted - 1 - i] = tap->ring[(end + size - 1 - i) % size];
      resample_for_analysis(raw, tap->rate, window);
    }
    on_frame(window);
  }

  static void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GObjectClass* klass = G_OBJECT_GET_CLASS(element);
    // The desktop's mixer shows the player by these (PulseAudio, PipeWire's Pulse server).
    if (g_object_class_find_property(klass, "stream-properties")) {
      GstStructure* props = gst_structure_new(
          "props", "application.name", G_TYPE_STRING, self->identity.application_name.c_str(), "application.icon_name",
          G_TYPE_STRING, self->identity.icon_name.c_str(), "media.role", G_TYPE_STRING, "music", nullptr);
      g_object_set(element, "stream-properties", props, nullptr);
      gst_structure_free(props);
    }
    if (g_object_class_find_property(klass, "client-name"))
      g_object_set(element, "client-name", self->identity.application_name.c_str(), nullptr);
    // An adaptive demuxer (HLS) fetches the segments itself: what comes from
    // the server is counted where it hands them on.
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* kind = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (kind && std::strstr(kind, "Demuxer") && std::strstr(kind, "Adaptive"))
      g_signal_connect(element, "pad-added", G_CALLBACK(&Impl::on_demuxer_pad), self);
  }

  static void on_demuxer_pad(GstElement*, GstPad* pad, gpointer data) {
    if (GST_PAD_IS_SRC(pad)) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, counted_probe, data, nullptr);
  }

  static GstPadProbeReturn counted_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info))
      static_cast<Impl*>(data)->received.fetch_add(gst_buffer_get_size(buffer), std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
  }

  // The end of the input, seen where the source hands it on: the server has
  // closed the stream. What the queues hold still plays for a few seconds
  // before the pipeline's own end; the page hears of the end now, so that it
  // can ask for the stream again at once (the media element's duration
  // turns finite at the same moment).
  // An HLS manifest's end is not the stream's: the demuxer goes on fetching
  // its segments, and only its error or the pipeline's end ends the stream.
  static GstPadProbeReturn source_probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    auto* self = static_cast<Impl*>(data);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_EOS && !self->manifest.load()) {
      GstElement* source = gst_pad_get_parent_element(pad);
      if (source) {
        gst_element_post_message(source,
                                 gst_message_new_application(GST_OBJECT(source), gst_structure_new_empty(kInputEnded)));
        gst_object_unref(source);
      }
    }
    return GST_PAD_PROBE_OK;
  }

  // What the server sends, counted where the source hands it on: it stops
  // at once when the server does, while the queues still play.
  // The first bytes tell an HLS manifest ("#EXTM3U", perhaps after a byte
  // order mark or blank lines) from a stream.
  static GstPadProbeReturn received_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    self->received.fetch_add(gst_buffer_get_size(buffer), std::memory_order_relaxed);
    if (!self->sniffed.exchange(true)) {
      char head[64] = {};
      const gsize got = gst_buffer_extract(buffer, 0, head, sizeof head - 1);
      std::string_view text(head, got);
      if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      while (!text.empty() && (text.front() == '\r' || text.front() == '\n' || text.front() == ' '))
        text.remove_prefix(1);
      self->manifest = text.starts_with("#EXTM3U");
    }
    return GST_PAD_PROBE_OK;
  }

  static void on_source_setup(GstElement*, GstElement* source, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->source = source;
    if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, source_probe, self, nullptr);
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, received_probe, self, nullptr);
      gst_object_unref(pad);
    }
    GObjectClass* klass = G_OBJECT_GET_CLASS(source);
    if (g_object_class_find_property(klass, "user-agent")) {
      const std::string agent = self->identity.application_name + " (GStreamer)";
      g_object_set(source, "user-agent", agent.c_str(), nullptr);
    }
  }

  static gboolean on_bus(GstBus*, GstMessage* message, gpointer data) {
    static_cast<Impl*>(data)->handle(message);
    return G_SOURCE_CONTINUE;
  }

  void failed(StreamSignal::Failure failure, int status, std::string message, std::string content_type = {}) {
    StreamSignal s;
    s.kind = StreamSignal::Kind::Error;
    s.failure = failure;
    s.status = status;
    s.message = std::move(message);
    s.content_type = std::move(content_type);
    teardown();  // a failed stream closes its connection at once
    signal(s);
  }

  // The Content-Type among the response headers of the HTTP client's
  // "http-headers" message.
  static std::string content_type_of(const GstStructure* headers) {
    const GValue* response = gst_structure_get_value(headers, "response-headers");
    if (!response || !GST_VALUE_HOLDS_STRUCTURE(response)) return {};
    const GstStructure* fields = gst_value_get_structure(response);
    for (gint i = 0; i < gst_structure_n_fields(fields); ++i) {
      const gchar* name = gst_structure_nth_field_name(fields, i);
      if (g_ascii_strcasecmp(name, "Content-Type") != 0) continue;
      const GValue* value = gst_structure_get_value(fields, name);
      if (value && G_VALUE_HOLDS_STRING(value)) return g_value_get_string(value);
    }
    return {};
  }

  void handle(GstMessage* message) {
    if (!pipeline) return;
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const GstStructure* details = nullptr;
        gst_message_parse_error_details(message, &details);
        int status = 0;
        const std::string words = take_source_words();
        const auto failure = failure_of(error, debug, details, from_source(message), missing_type, words, status);
        std::string text = error->message ? error->message : "playback failed";
        // What the HTTP client saw, or the last line of the debug text (its
        // status line, the element that gave up).
        if (!words.empty()) {
          text = words + " (" + text + ")";
        } else if (debug && *debug) {
          const char* last = std::strrchr(debug, '\n');
          text += " (";
          text += last ? last + 1 : debug;
          text += ")";
        }
        g_clear_error(&error);
        g_free(debug);
        // What came, for the player: a playlist of streams fails here, and
        // the player reads it itself.
        failed(failure, status, std::move(text),
               playing               ? std::string()
               : source_type.empty() ? missing_type
                                     : source_type);
        return;
      }
      case GST_MESSAGE_ELEMENT: {
        // decodebin tells which type of data it found no element for before
        // it fails: an HTML page is no audio; audio without a decoder is.
        const GstStructure* what = gst_message_get_structure(message);
        if (what && gst_structure_has_name(what, "http-headers") &&
            GST_MESSAGE_SRC(message) == GST_OBJECT(source.load())) {
          source_type = content_type_of(what);
          return;
        }
        if (!what || !gst_structure_has_name(what, "missing-plugin")) return;
        const char* type = gst_structure_get_string(what, "type");
        if (type && std::strcmp(type, "decoder") == 0) {
          const GValue* detail = gst_structure_get_value(what, "detail");
          if (detail && GST_VALUE_HOLDS_CAPS(detail)) {
            const GstCaps* caps = gst_value_get_caps(detail);
            if (gst_caps_get_size(caps) > 0) missing_type = gst_structure_get_name(gst_caps_get_structure(caps, 0));
          }
        } else if (type && missing_type.empty()) {
          missing_type = type;  // urisource: an address no element reads
        }
        return;
      }
      case GST_MESSAGE_APPLICATION: {
        const GstStructure* what = gst_message_get_structure(message);
        if (what && gst_structure_has_name(what, kTitleReached)) {
          StreamSignal s;
          s.kind = StreamSignal::Kind::Title;
          const gchar* title = gst_structure_get_string(what, "title");
          const gchar* artist = gst_structure_get_string(what, "artist");
          guint64 at = 0;
          gst_structure_get_uint64(what, "at", &at);
          s.title = title ? title : "";
          s.artist = artist ? artist : "";
          s.at = seconds(at);
          signal(s);
          return;
        }
        if (!what || !gst_structure_has_name(what, kInputEnded) || input_ended) return;
        input_ended = true;
        StreamSignal s;
        s.kind = StreamSignal::Kind::Ended;
        signal(s);
        return;
      }
      case GST_MESSAGE_EOS: {
        // All of it has played: the end was told when the input ended, or
        // is told now where the source's end was not seen.
        const bool told = input_ended;
        teardown();
        StreamSignal s;
        if (!told) {
          s.kind = StreamSignal::Kind::Ended;
          signal(s);
        }
        s.kind = StreamSignal::Kind::Finished;
        signal(s);
        return;
      }
      case GST_MESSAGE_BUFFERING: {
        gint percent = 100;
        gst_message_parse_buffering(message, &percent);
        if (early) {  // the start's buffer filling while it plays is no rebuffer
          if (percent >= 100) early = false;
          return;
        }
        if (percent < 100 && !buffering) {
          buffering = true;
          if (playing) gst_element_set_state(pipeline, GST_STATE_PAUSED);
          StreamSignal s;
          s.kind = StreamSignal::Kind::Buffering;
          s.percent = percent;
          signal(s);
        } else if (percent >= 100 && buffering) {
          buffering = false;
          StreamSignal s;
          s.kind = StreamSignal::Kind::Ready;
          signal(s);
          gst_element_set_state(pipeline, GST_STATE_PLAYING);
        }
        return;
      }
      case GST_MESSAGE_ASYNC_DONE:
        // Prerolled: where no buffer fills (nothing posts buffering), play now.
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline)) return;
        if (!prerolled) {
          prerolled = true;
          if (!buffering)
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
          else
            start_timer = g_timeout_add(kStartWithinMs, &Impl::on_start_timer, this);
        }
        return;
      case GST_MESSAGE_CLOCK_LOST:
        // The sink's clock went away (a sound server restarted): pick a new one.
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        if (!buffering) gst_element_set_state(pipeline, GST_STATE_PLAYING);
        return;
      case GST_MESSAGE_STATE_CHANGED: {
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline)) return;
        GstState old_state, new_state;
        gst_message_parse_state_changed(message, &old_state, &new_state, nullptr);
        if (new_state == GST_STATE_PLAYING && !playing) {
          playing = true;
          update_frame_timer();
          StreamSignal s;
          s.kind = StreamSignal::Kind::Playing;
          signal(s);
        } else if (old_state == GST_STATE_PLAYING && new_state != GST_STATE_PLAYING) {
          playing = false;
          update_frame_timer();
        }
        return;
      }
      default:
        return;
    }
  }

  // The audio path after the decoder: float samples for the tap, the
  // listener's volume, the desktop's sink.
  GstElement* make_output() {
    GstElement* bin = gst_bin_new("output");
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    volume = gst_element_factory_make("volume", nullptr);
    fader = gst_element_factory_make("volume", nullptr);
    GstElement* convert_out = gst_element_factory_make("audioconvert", nullptr);
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (!convert || !filter || !volume || !fader || !convert_out || !sink) {
      for (GstElement* e : {convert, filter, volume, fader, convert_out, sink})
        if (e) gst_object_unref(e);
      gst_object_unref(bin);
      volume = nullptr;
      fader = nullptr;
      return nullptr;
    }
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(volume, "volume", level, nullptr);
    gst_bin_add_many(GST_BIN(bin), convert, filter, volume, fader, convert_out, sink, nullptr);
    gst_element_link_many(convert, filter, volume, fader, convert_out, sink, nullptr);
    GstPad* input = gst_element_get_static_pad(convert, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", input));
    gst_object_unref(input);

    tap = new Tap();
    GstPad* tapped = gst_element_get_static_pad(volume, "sink");
    gst_pad_add_probe(tapped,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      tap_probe, tap, [](gpointer data) { delete static_cast<Tap*>(data); });
    gst_object_unref(tapped);
    return bin;
  }

  Status start(const std::string& url) {
    teardown();
    take_source_words();  // a reason of an earlier stream says nothing of this one
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return std::string("GStreamer's playbin is not installed");
    GstElement* output = make_output();
    if (!output) {
      gst_object_unref(playbin);
      return std::string("GStreamer's audio elements are not installed");
    }
    pipeline = playbin;
    // The network buffer is counted in bytes where GStreamer knows no bitrate
    // (Ogg: Vorbis, Opus, FLAC), and its default took 7 to 8 s of a live
    // stream to fill; this much the server's burst on connecting fills at
    // once. What the server sends beyond it waits in the socket, so a live
    // stream keeps the same margin ahead of what is heard.
    g_object_set(playbin, "uri", url.c_str(), "flags", kPlayFlagAudio, "audio-sink", output, "buffer-size",
                 kNetworkBufferBytes, nullptr);
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(&Impl::on_element_added), this);
    g_signal_connect(playbin, "source-setup", G_CALLBACK(&Impl::on_source_setup), this);
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_add_watch(bus, &Impl::on_bus, this);
    gst_object_unref(bus);
    // A live stream is let fill its buffer before it plays: in PAUSED it
    // prerolls, and it goes to PLAYING only once the buffer is full (or,
    // where nothing buffers, once it has prerolled). Started in PLAYING at
    // once, a stream that comes back after an outage, with no backlog on the
    // server, plays from a nearly empty buffer and runs dry a second later.
    // Failures to start (no sink, an address no source takes) arrive on the bus.
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    return kOk;
  }

  // Ramps the fader from its level now to `level` over `seconds` of stream
  // time from the newest sample it has been given: the volume element reads
  // the controller's line for every sample, so there are no steps to hear.
  void fade(double level, double seconds) {
    if (!fader) return;
    if (fade_binding) {
      gst_object_remove_control_binding(GST_OBJECT(fader), fade_binding);  // keeps the level reached
      fade_binding = nullptr;
    }
    GstClockTime from_time = GST_CLOCK_TIME_NONE;
    {
      std::lock_guard guard(tap->lock);
      from_time = tap->newest_end;
    }
    if (seconds <= 0 || !GST_CLOCK_TIME_IS_VALID(from_time)) {
      g_object_set(fader, "volume", level, nullptr);
      return;
    }
    gdouble from = 1.0;
    g_object_get(fader, "volume", &from, nullptr);
    GstControlSource* line = gst_interpolation_control_source_new();
    g_object_set(line, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    auto* points = GST_TIMED_VALUE_CONTROL_SOURCE(line);
    gst_timed_value_control_source_set(points, from_time, from);
    gst_timed_value_control_source_set(points, from_time + static_cast<GstClockTime>(seconds * GST_SECOND), level);
    fade_binding = gst_direct_control_binding_new_absolute(GST_OBJECT(fader), "volume", line);
    gst_object_add_control_binding(GST_OBJECT(fader), fade_binding);  // takes the floating reference
    gst_object_unref(line);
  }

  // Ends the stream: the source's connection closes before this returns, and
  // nothing of it reaches the handlers afterwards.
  void teardown() {
    stop_timer(frame_timer);
    if (pipeline) {
      GstBus* bus = gst_element_get_bus(pipeline);
      gst_bus_remove_watch(bus);
      gst_object_unref(bus);
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    pipeline = nullptr;
    volume = nullptr;
    fader = nullptr;
    fade_binding = nullptr;  // went with the fader
    tap = nullptr;           // freed with the probe, which went with the pipeline
    playing = false;
    buffering = false;
    if (start_timer) g_source_remove(start_timer);
    start_timer = 0;
    early = false;
    input_ended = false;
    received = 0;
    prerolled = false;
    missing_type.clear();
    source = nullptr;
    source_type.clear();
    sniffed = false;
    manifest = false;
  }
};

GstStream::GstStream(Identity identity) : impl_(std::make_unique<Impl>()) {
  impl_->identity = std::move(identity);
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    g_clear_error(&error);
    return;
  }
  listen_to_source_log();
  impl_->available = std::all_of(std::begin(kNeeded), std::end(kNeeded), [](const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory) gst_object_unref(factory);
    return factory != nullptr;
  });
}

GstStream::~GstStream() { impl_->teardown(); }

bool GstStream::available() const { return impl_->available; }

Status GstStream::play(const std::string& url) {
  if (!impl_->available) return std::string("GStreamer cannot play streams here");
  return impl_->start(url);
}

void GstStream::stop() { impl_->teardown(); }

void GstStream::set_volume(double level) {
  impl_->level = std::clamp(level, 0.0, 1.0);
  if (impl_->volume) g_object_set(impl_->volume, "volume", impl_->level, nullptr);
}

void GstStream::fade(double level, double seconds) { impl_->fade(std::clamp(level, 0.0, 1.0), seconds); }

double GstStream::heard() const { return Impl::seconds(impl_->heard()); }

std::uint64_t GstStream::received() const { return impl_->received.load(std::memory_order_relaxed); }

double GstStream::now() const { return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC; }

void GstStream::set_signal_handler(SignalHandler handler) { impl_->on_signal = std::move(handler); }

void GstStream::set_frame_handler(std::size_t count, FrameHandler handler) {
  impl_->frame_count = handler ? count : 0;
  impl_->on_frame = std::move(handler);
  impl_->update_frame_timer();
}

}  // namespace sunavella
