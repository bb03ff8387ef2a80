// Placeholder until the view is built.
export function SettingsView() {
  return <div class="settings-view" />;
}
