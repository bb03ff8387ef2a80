#include "desktop/track_notifications.h"

#include "app/app.h"

namespace sunavella {

TrackNotifier::TrackNotifier(Shell& shell, NotificationServer& server,
                             std::function<std::optional<std::string>(const std::string&)> cached_cover)
    : shell_(shell), server_(server), cached_cover_(std::move(cached_cover)) {}

void TrackNotifier::update(const PlayerSnapshot& snapshot) {
  if (withdrawn_) return;
  // A page that starts again knows no track for a moment: the last one stays.
  if (!snapshot.now_playing) return;
  const NowPlayingTrack& now = *snapshot.now_playing;
  const bool new_track = last_track_ && !last_track_->same_track(now);
  const bool first_track = !last_track_;
  last_track_ = now;
  // The first track known is the one on air when the player started: no news.
  if (first_track || !new_track) return;
  // A newer track takes the place of one still waiting for its cover.
  waiting_.reset();
  waiting_url_.clear();
  if (!snapshot.wants_sound() || snapshot.do_not_disturb || !snapshot.track_notifications ||
      shell_.is_window_focused(kMainLabel))
    return;

  TrackNotice notice{now.title, now.artist, {}};
  if (now.art_url.empty()) return show(std::move(notice));
  if (auto path = cached_cover_(now.art_url)) {
    notice.image_path = std::move(*path);
    return show(std::move(notice));
  }
  waiting_ = std::move(notice);
  waiting_url_ = now.art_url;
}

void TrackNotifier::cover_fetched(const std::string& art_url, const std::optional<std::string>& path) {
  if (!waiting_ || art_url != waiting_url_) return;
  TrackNotice notice = std::move(*waiting_);
  waiting_.reset();
  waiting_url_.clear();
  if (path) notice.image_path = *path;  // without the cover rather than not at all
  show(std::move(notice));
}

void TrackNotifier::show(TrackNotice notice) {
  // One at a time: the next replaces the one the server is still placing.
  if (asking_) {
    next_ = std::move(notice);
    return;
  }
  asking_ = true;
  server_.show(notice, shown_id_, [this](std::uint32_t id) { shown(id); });
}

void TrackNotifier::shown(std::uint32_t id) {
  asking_ = false;
  if (id != 0) shown_id_ = id;
  // Answered after the quit: what it showed goes too.
  if (withdrawn_) return take_away();
  if (next_) {
    TrackNotice notice = std::move(*next_);
    next_.reset();
    show(std::move(notice));
  }
}

void TrackNotifier::closed(std::uint32_t id) {
  if (id != 0 && id == shown_id_) shown_id_ = 0;
}

void TrackNotifier::clicked(std::uint32_t id) {
  if (id != 0 && id == shown_id_) show_main_window(shell_);
}

void TrackNotifier::withdraw() {
  withdrawn_ = true;
  waiting_.reset();
  waiting_url_.clear();
  next_.reset();
  // A show on its way has no id yet: its answer takes it away (shown).
  if (asking_) server_.finish_pending();
  take_away();
}

void TrackNotifier::take_away() {
  if (shown_id_ == 0) return;
  server_.withdraw(shown_id_);
  shown_id_ = 0;
}

}  // namespace sunavella
