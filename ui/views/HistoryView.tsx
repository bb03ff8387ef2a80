// Placeholder until the view is built.
export function HistoryView() {
  return <div class="history-view" />;
}
