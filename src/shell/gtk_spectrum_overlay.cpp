/*
 * Draws the host's own pictures over a web view, with one drawing area for each label and id.
 * Calling place makes or updates an Entry, which the map owns and the area's signals hold as a raw
 * pointer; GTK then asks on_child_position where the area lies and on_draw for its picture. An
 * Entry goes when remove takes it out, when its area is destroyed with the window, or with this
 * object. The map has no lock and GTK is not thread-safe, so calls belong on the main thread.
 */
#include "shell/gtk_spectrum_overlay.h"

#include <cmath>
#include <cstdio>

#include "shell/gtk_shell_parts.h"

namespace sunavella {

struct GtkViewOverlays::Entry {
  GtkViewOverlays* owner = nullptr;
  Key key;
  GtkWidget* area = nullptr;
  OverlayBox box, clip;
  Painter painter;
  double zoom = 1;
  long frames = 0;  // pictures drawn since the last report

  // Where the area lies in the overlay: the visible part of the box, in the
  // desktop's logical pixels, covering every pixel the clip touches.
  GdkRectangle allocation() const {
    // Rounded outwards to keep partly covered pixels: with clip.x 10, clip.width 5 and zoom 1.5
    // the edges are 15 and 22.5, so the area starts at 15 and is 8 wide. An empty clip still gets
    // at least one pixel each way.
    const double left = std::floor(clip.x * zoom), top = std::floor(clip.y * zoom);
    const double right = std::ceil((clip.x + clip.width) * zoom);
    const double bottom = std::ceil((clip.y + clip.height) * zoom);
    return GdkRectangle{static_cast<int>(left), static_cast<int>(top), std::max(1, static_cast<int>(right - left)),
                        std::max(1, static_cast<int>(bottom - top))};
  }

  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer entry_ptr) {
    auto* e = static_cast<Entry*>(entry_ptr);
    const GdkRectangle at = e->allocation();
    // The area's corner was rounded, so the exact clip is set relative to it; the fringe outside
    // stays unpainted.
    cairo_rectangle(cr, e->clip.x * e->zoom - at.x, e->clip.y * e->zoom - at.y, e->clip.width * e->zoom,
                    e->clip.height * e->zoom);
    cairo_clip(cr);
    // The painter draws in unzoomed units from the box's corner, even when the clip hides that
    // corner: with box.x 10, clip.x 30 and zoom 1 the origin moves to -20, and the area shows the
    // box from 20 on.
    cairo_translate(cr, e->box.x * e->zoom - at.x, e->box.y * e->zoom - at.y);
    cairo_scale(cr, e->zoom, e->zoom);
    if (e->painter) e->painter(cr);
    ++e->frames;
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer entry_ptr) {
    // The window went, and the area with it.
    auto* e = static_cast<Entry*>(entry_ptr);
    // Erasing frees e, so nothing may use it after this.
    e->owner->entries_.erase(e->key);
  }
};

namespace {

constexpr char kEntryKey[] = "sunavella-overlay-entry";
constexpr char kPositionedKey[] = "sunavella-overlay-positioned";

gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer) {
  auto* e = static_cast<GtkViewOverlays::Entry*>(g_object_get_data(G_OBJECT(child), kEntryKey));
  // FALSE leaves a child that has no entry to GTK's own placing.
  if (!e) return FALSE;
  *allocation = e->allocation();
  return TRUE;
}

}  // namespace

GtkViewOverlays::GtkViewOverlays(GtkShell& shell, bool report_rates) : shell_(shell) {
  if (report_rates) rate_timer_ = g_timeout_add(1000, &GtkViewOverlays::report, this);
}

GtkViewOverlays::~GtkViewOverlays() {
  // The timer's callback holds this object as its data, so it must not outlive it.
  if (rate_timer_) g_source_remove(rate_timer_);
  for (auto& [key, e] : entries_)
    if (e->area) g_signal_handlers_disconnect_by_data(e->area, e.get());
}

int GtkViewOverlays::report(void* self_ptr) {
  auto* self = static_cast<GtkViewOverlays*>(self_ptr);
  std::string line = "{";
  for (auto& [key, e] : self->entries_) {
    // Anything beyond the opening brace means an overlay came before, as in
    // {"main/a":60,"main/b":0}.
    if (line.size() > 1) line += ',';
    line += '"' + key.first + '/' + key.second + "\":" + std::to_string(e->frames);
    e->frames = 0;
  }
  line += '}';
  std::fprintf(stderr, "spectrum:frames %s\n", line.c_str());
  return G_SOURCE_CONTINUE;
}

void GtkViewOverlays::place(std::string_view label, std::string_view id, OverlayBox box, OverlayBox clip,
                            Painter painter) {
  WebKitWebView* view = shell_.web_view(label);
  if (!view) return;
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
  if (!parent || !GTK_IS_OVERLAY(parent)) return;
  Key key{std::string(label), std::string(id)};
  // A new key yields an empty slot, filled once below; later calls for the same key reuse its
  // area.
  auto& slot = entries_[key];
  if (!slot) {
    slot = std::make_unique<Entry>();
    slot->owner = this;
    slot->key = key;
    slot->area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(slot->area, FALSE);
    // Filling the place get-child-position gives it (not shrunk to its own size).
    gtk_widget_set_halign(slot->area, GTK_ALIGN_FILL);
    gtk_widget_set_valign(slot->area, GTK_ALIGN_FILL);
    // Set before the area joins the overlay, because on_child_position finds the entry through it.
    g_object_set_data(G_OBJECT(slot->area), kEntryKey, slot.get());
    g_signal_connect(slot->area, "draw", G_CALLBACK(Entry::on_draw), slot.get());
    g_signal_connect(slot->area, "destroy", G_CALLBACK(Entry::on_destroy), slot.get());
    // One handler serves all areas of an overlay; the mark stops a second area from connecting it
    // again.
    if (!g_object_get_data(G_OBJECT(parent), kPositionedKey)) {
      g_signal_connect(parent, "get-child-position", G_CALLBACK(on_child_position), nullptr);
      g_object_set_data(G_OBJECT(parent), kPositionedKey, GINT_TO_POINTER(1));
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(parent), slot->area);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(parent), slot->area, TRUE);
    gtk_widget_show(slot->area);
  }
  Entry& e = *slot;
  const double zoom = webkit_web_view_get_zoom_level(view);
  // Taken before the fields change, to tell below whether the layout must run again.
  const GdkRectangle before = e.allocation();
  e.box = box;
  e.clip = clip;
  e.zoom = zoom > 0 ? zoom : 1;
  e.painter = std::move(painter);
  const GdkRectangle after = e.allocation();
  if (rate_timer_)
    std::fprintf(stderr, "spectrum:place {\"id\":\"%s/%s\",\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d}\n",
                 key.first.c_str(), key.second.c_str(), after.x, after.y, after.width, after.height);
  if (before.x != after.x || before.y != after.y || before.width != after.width || before.height != after.height)
    gtk_widget_queue_resize(e.area);
  // Needed even at an unchanged place, since the painter or the box behind the clip may differ.
  gtk_widget_queue_draw(e.area);
}

void GtkViewOverlays::remove(std::string_view label, std::string_view id) {
  const auto it = entries_.find(Key{std::string(label), std::string(id)});
  if (it == entries_.end()) return;
  // Keeps the Entry alive past the erase while its area is taken apart. The handlers go before the
  // destroy, so on_destroy does not run for it.
  std::unique_ptr<Entry> e = std::move(it->second);
  entries_.erase(it);
  if (e->area) {
    g_signal_handlers_disconnect_by_data(e->area, e.get());
    g_object_set_data(G_OBJECT(e->area), kEntryKey, nullptr);
    gtk_widget_destroy(e->area);
  }
  if (rate_timer_)
    std::fprintf(stderr, "spectrum:remove {\"id\":\"%s/%s\"}\n", std::string(label).c_str(), std::string(id).c_str());
}

void GtkViewOverlays::redraw(std::string_view label, std::string_view id) {
  const auto it = entries_.find(Key{std::string(label), std::string(id)});
  if (it != entries_.end() && it->second->area) gtk_widget_queue_draw(it->second->area);
}

}  // namespace sunavella
