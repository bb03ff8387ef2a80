// The version label at the end of the About card. Each time it is created it
// asks the station website for a newer player and, when one exists, gives its
// place to a modal dialog with the change list and a download button.
import { useEffect, useState } from 'preact/hooks';
import {
  DEFAULT_DEVICE,
  checkForUpdate as defaultCheck,
  hasUpdate,
  isWebAddress,
  platformLabel,
  updateFeatures,
  type UpdateData,
} from '../core/update-check';
import './tabs.css';

/** The dialog follows the system's appearance, not the player's theme. */
function systemPrefersDark(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export interface UpdateDialogProps {
  data: UpdateData | null | undefined;
  onClose: () => void;
}

export function UpdateDialog({ data, onClose }: UpdateDialogProps) {
  if (!hasUpdate(data)) return null;
  const appearance = systemPrefersDark() ? 'update-dark' : 'update-light';
  const download = () => {
    // The dialog stays open; the web view decides what a new browsing context does.
    if (isWebAddress(data.download_url)) window.open(data.download_url, '_blank', 'noopener');
  };
  return (
    <div class="update-overlay">
      <div class={`update-panel ${appearance}`} role="dialog" aria-modal="true" aria-label="New Version Available">
        <h2 class="update-heading">New Version Available</h2>
        <p>
          Current Version: <strong>{String(data.current_version ?? '')}</strong>
        </p>
        <p>
          Latest Version: <strong>{String(data.latest_version ?? '')}</strong>
        </p>
        <h3 class="update-heading">What's New</h3>
        <ul class="update-features">
          {updateFeatures(data).map((feature, i) => (
            <li key={i}>{feature}</li>
          ))}
        </ul>
        <div class="update-buttons">
          <button type="button" class="update-download" onClick={download}>
            Download Update
          </button>
          <button type="button" class="update-later" onClick={onClose}>
            Later
          </button>
        </div>
      </div>
    </div>
  );
}

export interface UpdateNoticeProps {
  currentVersion?: string;
  device?: string;
  /** The website query; replaceable in tests. */
  check?: (currentVersion: string, device: string) => Promise<UpdateData | null>;
}

export function UpdateNotice({ currentVersion = '1.0.0', device = DEFAULT_DEVICE, check = defaultCheck }: UpdateNoticeProps) {
  const [data, setData] = useState<UpdateData | null>(null);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    let alive = true;
    check(currentVersion, device).then(
      (answer) => {
        // An answer for a view that has gone changes nothing on screen.
        if (!alive || !hasUpdate(answer)) return;
        setData(answer);
        setOpen(true);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  if (open) return <UpdateDialog data={data} onClose={() => setOpen(false)} />;
  return (
    <small class="update-label">
      Version {currentVersion} ({platformLabel(device)})
    </small>
  );
}
