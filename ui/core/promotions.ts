// Placeholder until the promotions feed is built.
export interface Notice { id?: string; text: string; type?: string; active?: unknown }
export interface Banner { id?: string; imageUrl: string; title: string; subtitle?: string; linkUrl?: string; active?: unknown }
export interface Ad { id: string; imageUrl?: string; title: string; description?: string; linkUrl?: string; buttonLabel?: string; active?: unknown }
export interface Promotions { activeNotices: Notice[]; activeBanners: Banner[]; activeAds: Ad[] }
export function usePromotions(): Promotions {
  return { activeNotices: [], activeBanners: [], activeAds: [] };
}
