// The host's own drawings over a window's web view, on GTK 3: each one a
// drawing area among the children of the GtkOverlay the shell wraps every
// view in, placed at its box (scaled by the view's zoom), and passing the
// pointer through to the page.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk_shell.h"
#include "shell/shell.h"

namespace sunavella {

class GtkViewOverlays final : public ViewOverlays {
 public:
  // `report_rates`: print once a second to stderr how many pictures each
  // overlay drew ("spectrum:frames {json}"), and each placement and removal
  // ("spectrum:place {id, x, y, width, height}" in the view's logical
  // pixels, "spectrum:remove {id}"), for the tests and benchmarks.
  GtkViewOverlays(GtkShell& shell, bool report_rates);
  ~GtkViewOverlays() override;

  void place(std::string_view label, std::string_view id, OverlayBox box, OverlayBox clip, Painter painter) override;
  void remove(std::string_view label, std::string_view id) override;
  void redraw(std::string_view label, std::string_view id) override;

  struct Entry;

 private:
  using Key = std::pair<std::string, std::string>;
  GtkShell& shell_;
  std::map<Key, std::unique_ptr<Entry>> entries_;
  unsigned rate_timer_ = 0;
  static int report(void* self_ptr);
};

}  // namespace sunavella
