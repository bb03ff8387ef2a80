/*
 * Builds a short GStreamer pipeline for each chime and lets it take itself down when done. Playing
 * first clears whatever is left of an earlier chime, then parses a new pipeline, attaches the
 * pitch and level curves to its tone source and starts it. A bus watch on the main loop waits for
 * the end or an error and releases the pipeline. That watch and the explicit stop share the same
 * two members, so whichever runs first leaves nothing for the other to release.
 */
#include "shell/gst_chime.h"

#include <gst/controller/controller.h>
#include <gst/gst.h>

namespace sunavella {

namespace {

constexpr int kRate = 44100;
constexpr int kSamplesPerBuffer = 441;  // 10 ms: the envelope moves smoothly
constexpr double kSeconds = 3.2;
constexpr double kHigh = 659.25;  // E5
constexpr double kLow = 523.25;   // C5
constexpr double kPeak = 0.3;

// Sets a control source on `property` of `object` that follows `points`
// (seconds, value) in the given mode.
void control(GstElement* object, const char* property, GstInterpolationMode mode,
             std::initializer_list<std::pair<double, double>> points) {
  GstControlSource* source = gst_interpolation_control_source_new();
  g_object_set(source, "mode", mode, nullptr);
  for (const auto& [at, value] : points)
    gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(source),
                                       static_cast<GstClockTime>(at * GST_SECOND), value);
  // Absolute binding: the points are in the property's own units, so 659.25 means hertz and isn't
  // scaled to a 0 to 1 range.
  gst_object_add_control_binding(GST_OBJECT(object),
                                 gst_direct_control_binding_new_absolute(GST_OBJECT(object), property, source));
  // The binding holds its own reference to the source.
  gst_object_unref(source);
}

}  // namespace

GstChime::~GstChime() { stop(); }

void GstChime::stop() {
  if (!pipeline_) return;
  // The watch carries a bare pointer to this object, so it must be gone before the object is.
  if (bus_watch_) g_source_remove(bus_watch_);
  bus_watch_ = 0;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
}

void GstChime::play() {
  stop();
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  // 3.2 s * 44100 / 441 = 320 buffers; after the last one the source sends the end of stream that
  // triggers the cleanup.
  const int buffers = static_cast<int>(kSeconds * kRate / kSamplesPerBuffer);
  gchar* description = g_strdup_printf(
      "audiotestsrc name=tone wave=sine is-live=false samplesperbuffer=%d num-buffers=%d ! "
      "audio/x-raw,rate=%d,channels=2 ! audioconvert ! audioresample ! autoaudiosink name=out",
      kSamplesPerBuffer, buffers, kRate);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (!pipeline) {
    g_clear_error(&error);
    return;
  }
  // Parsing can return a pipeline and still set an error, so it is cleared here too.
  g_clear_error(&error);
  GstElement* tone = gst_bin_get_by_name(GST_BIN(pipeline), "tone");
  // Two strikes: each rises in 20 ms and fades away, the second a third lower.
  control(tone, "freq", GST_INTERPOLATION_MODE_NONE, {{0.0, kHigh}, {1.3, kLow}});
  // The level touches zero at 1.3 s, exactly where the pitch steps, so the jump makes no click.
  control(tone, "volume", GST_INTERPOLATION_MODE_LINEAR,
          {{0.0, 0.0},
           {0.02, kPeak},
           {0.4, kPeak * 0.45},
           {1.28, 0.02},
           {1.3, 0.0},
           {1.32, kPeak},
           {1.8, kPeak * 0.4},
           {kSeconds - 0.1, 0.0},
           {kSeconds, 0.0}});
  gst_object_unref(tone);
  // The desktop's mixer names the sound after the player.
  if (GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out")) {
    // The automatic sink creates its real sink only on starting, so this is connected beforehand.
    g_signal_connect(out, "child-added", G_CALLBACK(+[](GstChildProxy*, GObject* child, gchar*, gpointer name) {
                       if (!g_object_class_find_property(G_OBJECT_GET_CLASS(child), "stream-properties")) return;
                       GstStructure* props =
                           gst_structure_new("props", "application.name", G_TYPE_STRING, static_cast<const char*>(name),
                                             "media.role", G_TYPE_STRING, "event", nullptr);
                       g_object_set(child, "stream-properties", props, nullptr);
                       gst_structure_free(props);
                     }),
                     const_cast<char*>(app_name_.c_str()));
    gst_object_unref(out);
  }
  pipeline_ = pipeline;
  GstBus* bus = gst_element_get_bus(pipeline);
  bus_watch_ = gst_bus_add_watch(
      bus,
      +[](GstBus*, GstMessage* message, gpointer self_ptr) -> gboolean {
        auto* self = static_cast<GstChime*>(self_ptr);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          // Cleared so that a later stop() doesn't remove a source that no longer exists.
          self->bus_watch_ = 0;  // this watch ends by returning FALSE
          gst_element_set_state(self->pipeline_, GST_STATE_NULL);
          gst_object_unref(self->pipeline_);
          self->pipeline_ = nullptr;
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      this);
  gst_object_unref(bus);
  // Started last, with the watch in place to receive an early failure.
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
}

}  // namespace sunavella
