// Promotions feed: the station's notices, banners and advertisement cards for
// the Now Playing view. There is no store: each opening of the view loads the
// document afresh and keeps it while the view stays open. Failures leave the
// lists empty and are not logged; nobody could act on them.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { getBridge, type ElectronAPI } from './bridge';
import { stationAddresses } from './station';

export interface Notice {
  id?: string;
  text: string;
  type?: string;
  active?: unknown;
}

export interface Banner {
  id?: string;
  imageUrl: string;
  title: string;
  subtitle?: string;
  linkUrl?: string;
  active?: unknown;
}

export interface Ad {
  id: string;
  imageUrl?: string;
  title: string;
  description?: string;
  linkUrl?: string;
  buttonLabel?: string;
  active?: unknown;
}

export interface Promotions {
  activeNotices: Notice[];
  activeBanners: Banner[];
  activeAds: Ad[];
}

export const PROMOTIONS_PATH = '/promotion/ads.json';
/** Where the document is asked for, relative to the page, when no host relays the request. */
export const PROMOTIONS_RELATIVE_URL = '/api-sunavella/promotion/ads.json';

/** The document's address on the station website. */
export function promotionsUrl(): string {
  return stationAddresses().website.replace(/\/+$/, '') + PROMOTIONS_PATH;
}

/**
 * The switched-on items of a list, in order. `active` false, null, 0, empty
 * text or missing switches an item off. Anything but a list is no items, and
 * an entry that is not an object is not an item.
 */
export function activeItems<T>(list: unknown): T[] {
  if (!Array.isArray(list)) return [];
  return list.filter((item): item is T => item !== null && typeof item === 'object' && Boolean((item as { active?: unknown }).active));
}

/** The three lists of a document; all empty for no document. */
export function activePromotions(doc: unknown): Promotions {
  const { notices, banners, ads } = doc !== null && typeof doc === 'object' ? (doc as Record<string, unknown>) : {};
  return {
    activeNotices: activeItems<Notice>(notices),
    activeBanners: activeItems<Banner>(banners),
    activeAds: activeItems<Ad>(ads),
  };
}

/**
 * Loads the document: through the host where the bridge can fetch, else from
 * the page's own origin without caching. Resolves with null when there is no
 * usable answer; rejects on network and parse failures.
 */
export async function loadPromotions(bridge: ElectronAPI | undefined = getBridge()): Promise<unknown> {
  let candidate: unknown = null;
  if (bridge && typeof bridge.fetchJson === 'function') {
    candidate = await bridge.fetchJson(promotionsUrl());
  } else {
    const response = await fetch(PROMOTIONS_RELATIVE_URL, { cache: 'no-store' });
    if (response.status >= 200 && response.status <= 299) candidate = await response.json();
  }
  return candidate || null;
}

/**
 * The active promotions for a view: one load when the view mounts; an answer
 * that arrives after the view went is dropped.
 */
export function usePromotions(): Promotions {
  const [doc, setDoc] = useState<unknown>(null);
  useEffect(() => {
    let open = true;
    loadPromotions().then(
      (candidate) => {
        if (open && candidate) setDoc(candidate);
      },
      () => {},
    );
    return () => {
      open = false;
    };
  }, []);
  return useMemo(() => activePromotions(doc), [doc]);
}
