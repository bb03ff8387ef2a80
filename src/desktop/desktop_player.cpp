/*
 * Passes each player state on to the desktop's parts and sees to the covers they lack.
 * DesktopFollower merges the page's snapshot with the host's stream and tells the result;
 * DesktopPlayer hands it to MPRIS and the notifier, then gets the missing cover from the cache or
 * by a fetch that ends in cover_fetched().
 */
#include "desktop/desktop_player.h"

#include "player/player_snapshot.h"

namespace sunavella {

void DesktopPlayer::snapshot_relayed(std::string_view json) {
  if (const auto snapshot = parse_player_snapshot(json)) update(*snapshot);
}

void DesktopPlayer::update(const PlayerSnapshot& snapshot) {
  mpris_.update(snapshot);
  notifier_.update(snapshot);
  want(mpris_.missing_cover());
  want(notifier_.waiting_for_cover());
}

// Snapshots come at every change of the player: a cover is fetched once, and
// one that failed is not asked for again until another has been wanted.
void DesktopPlayer::want(const std::string& url) {
  if (url.empty() || url == fetching_) return;
  // The notifier may be holding a notification back for this cover, so it is told again that none
  // will come.
  if (url == failed_) return notifier_.cover_fetched(url, std::nullopt);
  if (auto path = covers_.cached(url)) return cover_fetched(url, path);
  fetching_ = url;
  failed_.clear();
  covers_.fetch(url);
}

void DesktopPlayer::cover_fetched(const std::string& url, const std::optional<std::string>& path) {
  // A late answer for an earlier address must not clear the fetch now running.
  if (url == fetching_) fetching_.clear();
  if (!path) failed_ = url;
  if (path) mpris_.cover_cached(url, *path);
  notifier_.cover_fetched(url, path);
}

DesktopFollower::DesktopFollower(MprisPlayer& mpris, TrayStatus& tray, KeepAwake& awake,
                                 std::function<HostStream()> host)
    : mpris_(mpris), tray_(tray), awake_(awake), host_(std::move(host)) {
  if (host_) mpris_.follow_host_player();
}

void DesktopFollower::attach(DesktopPlayer* player) {
  player_ = player;
  tell();
}

void DesktopFollower::page_relayed(const PlayerSnapshot& snapshot) {
  page_ = snapshot;
  tell();
}

void DesktopFollower::host_changed() { tell(); }

void DesktopFollower::main_page_gone(bool taken_up) {
  if (host_ || !taken_up) page_.playing = page_.loading = page_.reconnecting = page_.failed = false;
  tell();
}

void DesktopFollower::tell() {
  told_ = desktop_snapshot(page_, host_ ? std::optional(host_()) : std::nullopt);
  // The attached player updates MPRIS itself, so it is told directly only without one.
  if (player_)
    player_->update(told_);
  else
    mpris_.update(told_);
  tray_.update(told_);
  awake_.update(told_);
}

}  // namespace sunavella
