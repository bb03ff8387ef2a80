// Placeholder until the view is built.
export function ScheduleView() {
  return <div class="schedule-view" />;
}
