// Placeholder until the view is built.
export function MiniPlayerView() {
  return <div class="mini-player-view" />;
}
