// The home carousel's items and index arithmetic, kept free of drawing so the
// rules can be checked on their own.
import type { Banner } from '../core/promotions';
import type { HistoryEntry, NowPlaying } from '../core/radio';

export interface CarouselItem {
  imageUrl: string;
  title: string;
  /** May be empty. */
  subtitle: string;
  /** May be absent. */
  linkUrl?: string;
  /** Set on items made from promotion banners, absent otherwise. */
  isPromotion?: true;
}

/** Milliseconds between two timed advances of the carousel. */
export const CAROUSEL_ADVANCE_MS = 5000;

/** History covers the carousel takes at most, in the "recent" mode. */
export const CAROUSEL_HISTORY_COVERS = 4;

/** "ads-only" is the promotions-only mode; every other value means "recent-with-ads". */
export function isAdsOnly(mode: string): boolean {
  return mode === 'ads-only';
}

export function carouselHeading(mode: string): string {
  return isAdsOnly(mode) ? 'Promotions' : 'Now, Recent & Promotions';
}

function bannerItem(banner: Banner): CarouselItem {
  const item: CarouselItem = {
    imageUrl: banner.imageUrl,
    title: banner.title,
    subtitle: banner.subtitle ?? '',
    isPromotion: true,
  };
  if (banner.linkUrl !== undefined) item.linkUrl = banner.linkUrl;
  return item;
}

export interface CarouselSources {
  mode: string;
  nowPlaying: NowPlaying | null;
  banners: readonly Banner[];
  history: readonly HistoryEntry[];
}

/**
 * The carousel's slides: only the banners in the promotions-only mode;
 * otherwise the current cover, then the banners, then up to four history
 * covers. Neither the current cover nor history covers carry a link.
 */
export function buildCarouselItems({ mode, nowPlaying, banners, history }: CarouselSources): CarouselItem[] {
  const promotions = banners.map(bannerItem);
  if (isAdsOnly(mode)) return promotions;

  const items: CarouselItem[] = [];
  if (nowPlaying?.artUrl) {
    items.push({ imageUrl: nowPlaying.artUrl, title: nowPlaying.title, subtitle: nowPlaying.artist });
  }
  items.push(...promotions);
  for (const entry of history.filter((e) => e.artUrl).slice(0, CAROUSEL_HISTORY_COVERS)) {
    items.push({ imageUrl: entry.artUrl, title: entry.title, subtitle: entry.artist });
  }
  return items;
}

/** The slide after `index`, wrapping round. */
export function nextIndex(index: number, count: number): number {
  return count > 0 ? (index + 1) % count : 0;
}

/** The slide before `index`, wrapping round. */
export function previousIndex(index: number, count: number): number {
  return count > 0 ? (index - 1 + count) % count : 0;
}

/**
 * An index brought into range after the list shrank: a slide that no longer
 * exists gives way to the last one, so some slide always shows.
 */
export function clampIndex(index: number, count: number): number {
  if (count <= 0) return 0;
  return Math.min(Math.max(index, 0), count - 1);
}
