// Asks the station website whether a newer player is published. The request
// is a plain GET from the web view; nothing is downloaded or installed here.
import { builtInConfig } from './remote-config';

export const UPDATE_PATH = '/api/update.php';
export const DEFAULT_DEVICE = 'win';

/** The `data` member of the website's answer; any member may be missing. */
export interface UpdateData {
  update_available?: unknown;
  current_version?: unknown;
  latest_version?: unknown;
  changelog?: { features?: unknown } | null;
  download_url?: unknown;
}

/** The check's address. Both values go in as they are, not percent-encoded. */
export function updateCheckUrl(website: string, currentVersion: string, device: string): string {
  return `${website.replace(/\/+$/, '')}${UPDATE_PATH}?current_version=${currentVersion}&device=${device}`;
}

/** True when the answer announces a newer version (any true-like value counts). */
export function hasUpdate(data: UpdateData | null | undefined): data is UpdateData {
  return Boolean(data?.update_available);
}

/** The change list of an answer: the texts of `changelog.features`, or none. */
export function updateFeatures(data: UpdateData): string[] {
  const features = data.changelog?.features;
  return Array.isArray(features) ? features.map((f) => String(f)) : [];
}

/** "Windows", "macOS" or "Linux" for a device text. */
export function platformLabel(device: string): string {
  if (device === 'win' || device === 'win32') return 'Windows';
  if (device === 'darwin') return 'macOS';
  return 'Linux';
}

/**
 * The answer's `data`, or null. The HTTP status is not looked at: an error
 * page that is JSON is read like any other answer.
 */
export async function checkForUpdate(currentVersion: string, device: string = DEFAULT_DEVICE): Promise<UpdateData | null> {
  try {
    const response = await fetch(updateCheckUrl(builtInConfig().social.website, currentVersion, device));
    const body = (await response.json()) as { data?: unknown };
    const data = body.data; // a null body throws here and is reported below
    return data !== null && typeof data === 'object' ? (data as UpdateData) : null;
  } catch (e) {
    console.error('Update check failed', e);
    return null;
  }
}

/**
 * Whether a download address may be handed to the web view: only web
 * addresses. The answer comes from the network; a script address opened from
 * the player's own page would run with the page's rights.
 */
export function isWebAddress(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    const { protocol } = new URL(url);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}
