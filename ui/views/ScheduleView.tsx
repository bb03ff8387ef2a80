// The Schedule tab: "Coming up" with its reminder bells, the station server's
// schedule page in a frame, and a button that opens the schedule on the
// station website in the browser.
import { ExternalLink } from 'lucide-preact';
import { builtInConfig } from '../core/remote-config';
import { openExternalUrl as openExternal } from './bridge-actions';
import { ComingUp } from './ComingUp';
import { EmbeddedPage, TabHeader } from './tab-parts';
import './tabs.css';

export function ScheduleView() {
  const { embeds, social } = builtInConfig();
  return (
    <div class="tab-view">
      <TabHeader
        title="Program Schedule"
        subtitle="Dhamma talks, pirith chanting, meditation & more"
        glyph={<ExternalLink size={12} />}
        label="Open in Browser"
        onClick={() => openExternal(social.website + '#schedule')}
      />
      <ComingUp />
      <EmbeddedPage src={embeds.schedule} title="Program Schedule" />
    </div>
  );
}
