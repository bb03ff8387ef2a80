import { describe, expect, it } from 'vitest';
import type { Banner } from '../core/promotions';
import type { HistoryEntry, NowPlaying } from '../core/radio';
import { buildCarouselItems, carouselHeading, clampIndex, isAdsOnly, nextIndex, previousIndex } from './carousel';

const record: NowPlaying = {
  title: 'Metta Sutta',
  artist: 'Ajahn Chah',
  album: '',
  artUrl: 'https://radio.example/covers/now.jpg',
  isLive: false,
  listeners: 4,
  stationName: 'Sunavella FM',
  duration: 0,
};

const banners: Banner[] = [
  { id: 'b1', imageUrl: 'https://site.example/b1.svg', title: 'Vesak', subtitle: 'All night', linkUrl: 'https://site.example/#vesak' },
  { id: 'b2', imageUrl: 'https://site.example/b2.svg', title: 'Meditation' },
];

function entry(n: number, artUrl = `https://radio.example/covers/${n}.jpg`): HistoryEntry {
  return { playedAt: `10:0${n}:00`, title: `Track ${n}`, artist: `Artist ${n}`, artUrl };
}

describe('carousel items', () => {
  it('recent mode: the cover, one banner and the first four covered history entries make six slides', () => {
    const history = [entry(1), entry(2, ''), entry(3), entry(4), entry(5), entry(6)];
    const items = buildCarouselItems({ mode: 'recent-with-ads', nowPlaying: record, banners: [banners[0]], history });
    expect(items).toEqual([
      { imageUrl: record.artUrl, title: 'Metta Sutta', subtitle: 'Ajahn Chah' },
      { imageUrl: banners[0].imageUrl, title: 'Vesak', subtitle: 'All night', linkUrl: 'https://site.example/#vesak', isPromotion: true },
      { imageUrl: entry(1).artUrl, title: 'Track 1', subtitle: 'Artist 1' },
      { imageUrl: entry(3).artUrl, title: 'Track 3', subtitle: 'Artist 3' },
      { imageUrl: entry(4).artUrl, title: 'Track 4', subtitle: 'Artist 4' },
      { imageUrl: entry(5).artUrl, title: 'Track 5', subtitle: 'Artist 5' },
    ]);
  });

  it('ads-only mode: only the banners, each a promotion, whatever plays and whatever history holds', () => {
    const items = buildCarouselItems({ mode: 'ads-only', nowPlaying: record, banners, history: [entry(1)] });
    expect(items.map((i) => [i.title, i.isPromotion, i.linkUrl, i.subtitle])).toEqual([
      ['Vesak', true, 'https://site.example/#vesak', 'All night'],
      ['Meditation', true, undefined, ''],
    ]);
    expect(buildCarouselItems({ mode: 'ads-only', nowPlaying: record, banners: [], history: [entry(1)] })).toEqual([]);
  });

  it.each([
    { name: 'no record', nowPlaying: null },
    { name: 'a record without a cover', nowPlaying: { ...record, artUrl: '' } },
  ])('recent mode with $name: no now-playing slide', ({ nowPlaying }) => {
    const items = buildCarouselItems({ mode: 'recent-with-ads', nowPlaying, banners: [], history: [entry(1)] });
    expect(items.map((i) => i.title)).toEqual(['Track 1']);
  });

  it.each(['recent-with-ads', 'anything else', ''])('mode "%s" counts as the recent mode', (mode) => {
    expect(isAdsOnly(mode)).toBe(false);
    expect(carouselHeading(mode)).toBe('Now, Recent & Promotions');
    expect(buildCarouselItems({ mode, nowPlaying: record, banners: [], history: [] })).toHaveLength(1);
  });

  it('heading of the promotions-only mode', () => {
    expect(carouselHeading('ads-only')).toBe('Promotions');
  });
});

describe('carousel index arithmetic', () => {
  it.each([
    { index: 0, count: 3, next: 1, previous: 2 },
    { index: 2, count: 3, next: 0, previous: 1 },
    { index: 0, count: 1, next: 0, previous: 0 },
    { index: 5, count: 6, next: 0, previous: 4 },
  ])('index $index of $count: next $next, previous $previous', ({ index, count, next, previous }) => {
    expect(nextIndex(index, count)).toBe(next);
    expect(previousIndex(index, count)).toBe(previous);
  });

  it.each([
    { index: 4, count: 5, clamped: 4 },
    { index: 4, count: 3, clamped: 2 },
    { index: 3, count: 1, clamped: 0 },
    { index: 2, count: 0, clamped: 0 },
  ])('index $index brought into a list of $count: $clamped', ({ index, count, clamped }) => {
    expect(clampIndex(index, count)).toBe(clamped);
  });
});
