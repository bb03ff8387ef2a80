// Placeholder until the view is built.
export function NowPlayingView() {
  return <div class="now-playing-view" />;
}
