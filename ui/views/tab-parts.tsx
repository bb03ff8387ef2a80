// Pieces shared by the tab views: the header row with its one button, the
// bordered frame holding a station page, and the gradient stand-in for
// missing cover art.
import type { ComponentChildren } from 'preact';
import { Disc3 } from 'lucide-preact';
import './tabs.css';

export interface TabHeaderProps {
  title: string;
  subtitle: string;
  glyph: ComponentChildren;
  label: string;
  onClick: () => void;
  /** Drawn between the titles and the button (the History view's list switch). */
  children?: ComponentChildren;
  /** Without it there is no button. */
  showButton?: boolean;
}

export function TabHeader({ title, subtitle, glyph, label, onClick, children, showButton = true }: TabHeaderProps) {
  return (
    <div class="tab-header">
      <div class="tab-header-titles">
        <h1 class="tab-title">{title}</h1>
        <p class="tab-subtitle">{subtitle}</p>
      </div>
      {children}
      {showButton && (
        <button type="button" class="tab-header-button" onClick={onClick}>
          {glyph}
          <span>{label}</span>
        </button>
      )}
    </div>
  );
}

/** A station page in a bordered box filling the rest of the view; dark in both themes. */
export function EmbeddedPage({ src, title }: { src: string; title: string }) {
  return (
    <div class="tab-frame-box">
      <iframe class="tab-frame" src={src} title={title} loading="lazy" />
    </div>
  );
}

/** The saffron-to-maroon tile shown where a track has no cover. */
export function DiscPlaceholder({ size }: { size: number }) {
  return (
    <div class="art-gradient disc-placeholder">
      <Disc3 size={size} />
    </div>
  );
}
