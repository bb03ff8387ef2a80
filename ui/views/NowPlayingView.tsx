// The home tab: the station's notices scrolling by, the cover and what is on
// air, a wide spectrum, the play button, a carousel of covers and banners,
// advertisement cards and the recently played strip. It reads the radio
// engine, the promotions feed and the carousel mode; it holds no player logic.
import { useEffect, useState } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { Bell, ChevronLeft, ChevronRight, ExternalLink, Headphones, Loader2, Music2, Pause, Play, Signal, Users } from 'lucide-preact';
import { radio, type HistoryEntry, type NowPlaying, type RadioState } from '../core/radio';
import { RECONNECTING_TEXT } from '../core/reconnect';
import { prefs, type PreferencesState } from '../core/preferences';
import { usePromotions, type Ad, type Notice, type Promotions } from '../core/promotions';
import { STATION_NAME, STATION_TAGLINE } from '../core/station';
import { useStore } from '../core/store';
import {
  CAROUSEL_ADVANCE_MS,
  buildCarouselItems,
  carouselHeading,
  clampIndex,
  isAdsOnly,
  nextIndex,
  previousIndex,
  type CarouselItem,
} from './carousel';
import { LazyImage } from './LazyImage';
import { CopyButton, LikeButton } from './LikeButton';
import type { LikedState } from '../core/liked';
import { SpectrumCanvas } from './SpectrumCanvas';
import { openExternalUrl as openExternal } from './bridge-actions';
import { DiscPlaceholder } from './tab-parts';
import { isPageShown, onPageShownChange } from '../core/page-shown';
import { useLight } from '../core/motion';
import './tabs.css';

const STATION_ICON = './assets/icon.png';
export const HERO_SPECTRUM_WIDTH = 1000;
export const HERO_SPECTRUM_HEIGHT = 100;
export const RECENT_STRIP_LENGTH = 8;

/** Bullet between notices; the spaces collapse to one when drawn. */
const NOTICE_SEPARATOR = '   \u2022   ';
/** Gap before the line repeats, so one cycle ends where the next begins. */
const MARQUEE_GAP = '\u00a0'.repeat(6);

/** The notices joined into one line. */
function joinedNotices(notices: readonly Notice[]): string {
  return notices.map((n) => n.text).join(NOTICE_SEPARATOR);
}

/** The marquee's text: the notices joined, then the same again, so a half-width shift loops seamlessly. */
export function marqueeText(notices: readonly Notice[]): string {
  const joined = joinedNotices(notices);
  return joined + MARQUEE_GAP + joined;
}

function SectionHeading({ text, tight = false }: { text: string; tight?: boolean }) {
  return <h2 class={tight ? 'np-heading np-heading-tight' : 'np-heading'}>{text}</h2>;
}

/** How long each notice stands in the light mode before the next one takes its place. */
export const NOTICE_STEP_MS = 6000;

/**
 * The station's notices. Normally one line that scrolls by; it stops while
 * the pointer is over it or the focus is in it (it takes the focus, so the
 * keyboard can stop it too). In the light mode the notices stand still
 * instead, one at a time, wrapped so the whole text shows, the next after a
 * pause; the pause holds while the pointer or the focus is there.
 */
export function NoticesMarquee({ notices }: { notices: readonly Notice[] }) {
  const light = useLight();
  if (notices.length === 0) return null;
  if (light) return <NoticesOneByOne notices={notices} />;
  return (
    <div class="np-notices">
      <Bell size={12} class="np-notices-bell" />
      <div class="marquee-container np-marquee" role="marquee" aria-label="Notices" tabIndex={0}>
        {/* The second copy only closes the loop on screen: screen readers read the notices once. */}
        <span class="marquee-text np-marquee-text">
          {joinedNotices(notices)}
          <span aria-hidden="true">{MARQUEE_GAP + joinedNotices(notices)}</span>
        </span>
      </div>
    </div>
  );
}

function NoticesOneByOne({ notices }: { notices: readonly Notice[] }) {
  const hold = useHold();
  const { index: current } = useCarouselIndex(notices.length, hold.held, NOTICE_STEP_MS);
  return (
    <div class="np-notices np-notices-still">
      <Bell size={12} class="np-notices-bell" />
      <div class="np-notice" role="marquee" aria-label="Notices" tabIndex={0} data-notice={current} {...hold.handlers}>
        {notices[current].text}
      </div>
    </div>
  );
}

// ------------------------------------------------------------------ hero

function ArtPlaceholder() {
  return (
    <div class="art-gradient np-art-placeholder" aria-hidden="true">
      <img class="np-art-icon" src={STATION_ICON} alt="" />
      <span class="np-art-caption">{STATION_NAME}</span>
    </div>
  );
}

interface HeroProps {
  nowPlaying: NowPlaying | null;
  isPlaying: boolean;
  isLoading: boolean;
  isReconnecting: boolean;
  engine: StoreApi<RadioState>;
  preferences: StoreApi<PreferencesState>;
  liked?: StoreApi<LikedState>;
}

function Hero({ nowPlaying, isPlaying, isLoading, isReconnecting, engine, preferences, liked }: HeroProps) {
  const title = nowPlaying?.title || STATION_NAME;
  const artist = nowPlaying?.artist || STATION_TAGLINE;
  const listeners = nowPlaying?.listeners ?? 0;
  return (
    <div class="np-hero">
      <div class="np-art">
        {isPlaying && <div class="np-art-glow" aria-hidden="true" />}
        <div class={isPlaying ? 'np-art-frame np-art-frame-playing' : 'np-art-frame'}>
          {nowPlaying?.artUrl ? <LazyImage src={nowPlaying.artUrl} alt={title} class="np-cover" /> : <ArtPlaceholder />}
          {isPlaying && (
            <div class="np-playing-badge">
              <div class="playing-bars np-badge-bars" aria-hidden="true">
                <span />
                <span />
                <span />
                <span />
              </div>
              <span class="np-playing-label">Playing</span>
            </div>
          )}
        </div>
      </div>

      <div class="np-info">
        <div class="np-live">
          <span class="np-live-dot animate-pulse" aria-hidden="true" />
          {/* The player bar's live region announces the reconnecting; this line only shows it. */}
          {isReconnecting ? <span class="np-live-label">{RECONNECTING_TEXT}</span> : <span class="np-live-label">Live Broadcast</span>}
        </div>

        <div>
          <div class="np-title-row">
            <h1 class="np-title">{title}</h1>
            {nowPlaying && (
              <div class="np-title-actions">
                <LikeButton track={nowPlaying} liked={liked} size={18} />
                <CopyButton track={nowPlaying} size={16} class="like-button" />
              </div>
            )}
          </div>
          <p class="np-artist">{artist}</p>
          {nowPlaying?.album ? (
            <p class="np-album">
              <Music2 size={12} />
              <span>{nowPlaying.album}</span>
            </p>
          ) : null}
        </div>

        <div class="np-spectrum">
          <SpectrumCanvas
            width={HERO_SPECTRUM_WIDTH}
            height={HERO_SPECTRUM_HEIGHT}
            isPlaying={isPlaying}
            engine={engine}
            preferences={preferences}
          />
        </div>

        <div class="np-chips">
          {nowPlaying && listeners > 0 && (
            <span class="np-chip">
              <Users size={12} class="np-chip-listeners" />
              <span>{`${listeners} listeners`}</span>
            </span>
          )}
          <span class="np-chip">
            <Signal size={12} class="np-chip-signal" />
            <span>24/7 Streaming</span>
          </span>
          <span class="np-chip">
            <Headphones size={12} class="np-chip-headphones" />
            <span>Buddhist Regional</span>
          </span>
        </div>

        <div>
          {/* While the stream is brought back the button shows the spinner, and a press stops it. */}
          <button
            type="button"
            class={isPlaying || isReconnecting ? 'np-play np-play-pause' : 'np-play'}
            disabled={isLoading}
            onClick={() => engine.getState().togglePlay()}
          >
            {isReconnecting ? <Loader2 size={16} class="animate-spin" /> : isPlaying ? <Pause size={16} /> : <Play size={16} />}
            <span>{isPlaying || isReconnecting ? 'Pause Stream' : 'Play Live'}</span>
          </button>
        </div>
      </div>
    </div>
  );
}

// ------------------------------------------------------------------ carousel

/** Whether the page is on screen: false while its window is hidden, minimised or covered entirely. */
function usePageShown(): boolean {
  const [shown, setShown] = useState(isPageShown);
  useEffect(() => onPageShownChange(() => setShown(isPageShown())), []);
  return shown;
}

/**
 * The current slide. With more than one slide a timer advances it every 5 s;
 * the timer starts afresh whenever the number of slides changes, and never on
 * manual navigation. An index beyond a shrunken list is brought back at once.
 * Nobody sees the slides of a hidden window: the timer stops while the page
 * is hidden and starts afresh when it is shown again. It also stops while
 * `held` (the pointer is over the carousel or the keyboard's focus is in it:
 * a slide must not turn away, taking its button along, under the listener's
 * hand; and in the light mode).
 */
export function useCarouselIndex(count: number, held = false, stepMs = CAROUSEL_ADVANCE_MS) {
  const [index, setIndex] = useState(0);
  const shown = usePageShown();
  useEffect(() => {
    setIndex((i) => clampIndex(i, count));
    if (count <= 1 || !shown || held) return;
    const timer = setInterval(() => setIndex((i) => nextIndex(clampIndex(i, count), count)), stepMs);
    return () => clearInterval(timer);
  }, [count, shown, held, stepMs]);
  // Moves start from the latest index, even before a redraw has caught up.
  const move = (step: (i: number) => number) => setIndex((i) => step(clampIndex(i, count)));
  return {
    index: clampIndex(index, count),
    previous: () => move((i) => previousIndex(i, count)),
    next: () => move((i) => nextIndex(i, count)),
    show: (i: number) => setIndex(i),
  };
}

/** Whether an element that has just taken focus shows it (keyboard focus, not a click). */
function showsFocus(el: EventTarget | null): boolean {
  try {
    return (el as Element).matches(':focus-visible');
  } catch {
    return true;
  }
}

/**
 * Whether the keyboard's focus is inside the element that takes these
 * handlers. A click that focuses a button there does not count: the pointer
 * has its own way round the carousel and the slides turn on as usual.
 */
function useKeyboardFocusWithin() {
  const [inside, setInside] = useState(false);
  return {
    inside,
    handlers: {
      onFocusCapture: (e: FocusEvent) => setInside(showsFocus(e.target)),
      onBlurCapture: (e: FocusEvent) => {
        const next = e.relatedTarget as Node | null;
        if (!next || !(e.currentTarget as Node).contains(next)) setInside(false);
      },
    },
  };
}

/**
 * Whether what moves by itself in the element that takes these handlers
 * should hold still: the pointer is over it, or the keyboard's focus is in it.
 */
export function useHold() {
  const focus = useKeyboardFocusWithin();
  const [over, setOver] = useState(false);
  return {
    held: focus.inside || over,
    handlers: {
      ...focus.handlers,
      onMouseEnter: () => setOver(true),
      onMouseLeave: () => setOver(false),
    },
  };
}

function Slide({ item, current, position, count }: { item: CarouselItem; current: boolean; position: number; count: number }) {
  // Slides out of sight are inert: nothing in them takes focus or is read.
  return (
    <div
      class={current ? 'carousel-slide carousel-slide-current' : 'carousel-slide'}
      role="group"
      aria-roledescription="slide"
      aria-label={`${position} of ${count}`}
      aria-hidden={current ? undefined : 'true'}
      inert={!current}
    >
      <div class="art-gradient carousel-fill" aria-hidden="true" />
      <LazyImage src={item.imageUrl} alt={item.title} class="carousel-fill carousel-image" />
      <div class="carousel-fill carousel-shade" aria-hidden="true" />
      <div class="carousel-caption">
        <div class="carousel-title">{item.title}</div>
        {item.subtitle ? <div class="carousel-subtitle">{item.subtitle}</div> : null}
      </div>
      {item.isPromotion && item.linkUrl ? (
        <button type="button" class="carousel-link" aria-label={`Open ${item.title}`} onClick={() => openExternal(item.linkUrl!)}>
          <ExternalLink size={12} />
        </button>
      ) : null}
    </div>
  );
}

export function PromoCarousel({ items, label }: { items: readonly CarouselItem[]; label?: string }) {
  const count = items.length;
  const hold = useHold();
  // In the light mode the slides turn only by hand.
  const light = useLight();
  const { index, previous, next, show } = useCarouselIndex(count, hold.held || light);
  if (count === 0) return null;
  return (
    <div class="carousel" role="region" aria-roledescription="carousel" aria-label={label} {...hold.handlers}>
      {items.map((item, i) => (
        <Slide key={i} item={item} current={i === index} position={i + 1} count={count} />
      ))}
      {count > 1 && (
        <>
          <button type="button" class="carousel-arrow carousel-prev" aria-label="Previous slide" onClick={previous}>
            <ChevronLeft size={16} />
          </button>
          <button type="button" class="carousel-arrow carousel-next" aria-label="Next slide" onClick={next}>
            <ChevronRight size={16} />
          </button>
          <div class="carousel-dots">
            {items.map((_, i) => (
              <button
                key={i}
                type="button"
                class={i === index ? 'carousel-dot carousel-dot-current' : 'carousel-dot'}
                aria-label={`Slide ${i + 1}`}
                aria-current={i === index ? 'true' : undefined}
                onClick={() => show(i)}
              />
            ))}
          </div>
        </>
      )}
    </div>
  );
}

// ------------------------------------------------------------------ advertisements

export function AdCard({ ad }: { ad: Ad }) {
  return (
    <div class="ad-card">
      {ad.imageUrl ? (
        <div class="ad-tile">
          <LazyImage src={ad.imageUrl} alt={ad.title} class="tile-image" />
        </div>
      ) : null}
      <div class="ad-text">
        <div class="ad-title">{ad.title}</div>
        {ad.description ? <div class="ad-description">{ad.description}</div> : null}
      </div>
      {ad.linkUrl ? (
        <button type="button" class="ad-button" onClick={() => openExternal(ad.linkUrl!)}>
          <span>{ad.buttonLabel || 'Learn More'}</span>
          <ExternalLink size={10} />
        </button>
      ) : null}
    </div>
  );
}

// ------------------------------------------------------------------ recently played

function RecentCard({ entry }: { entry: HistoryEntry }) {
  return (
    <div class="recent-card">
      <div class="recent-tile">
        {entry.artUrl ? <LazyImage src={entry.artUrl} alt={entry.title} class="tile-image" /> : <DiscPlaceholder size={14} />}
      </div>
      <div class="recent-text">
        <div class="recent-title">{entry.title}</div>
        <div class="recent-artist">{entry.artist}</div>
      </div>
      <span class="recent-time">{entry.playedAt}</span>
    </div>
  );
}

// ------------------------------------------------------------------ the view

export interface NowPlayingViewProps {
  engine?: StoreApi<RadioState>;
  preferences?: StoreApi<PreferencesState>;
  /** The promotions feed, one load per visit; replaceable in tests. */
  useFeed?: () => Promotions;
  liked?: StoreApi<LikedState>;
}

export function NowPlayingView({ engine = radio, preferences = prefs, useFeed = usePromotions, liked }: NowPlayingViewProps) {
  const { isPlaying, isLoading, isReconnecting, nowPlaying, history } = useStore(engine, (s) => s);
  const mode = useStore(preferences, (s) => s.carouselMode);
  const { activeNotices, activeBanners, activeAds } = useFeed();

  const items = buildCarouselItems({ mode, nowPlaying, banners: activeBanners, history });
  const showRecent = !isAdsOnly(mode) && history.length > 0;

  return (
    <div class="np-view scrollbar-hide">
      <NoticesMarquee notices={activeNotices} />

      <Hero
        nowPlaying={nowPlaying}
        isPlaying={isPlaying}
        isLoading={isLoading}
        isReconnecting={isReconnecting}
        engine={engine}
        preferences={preferences}
        liked={liked}
      />

      {items.length > 0 && (
        <section>
          <SectionHeading text={carouselHeading(mode)} />
          <PromoCarousel items={items} label={carouselHeading(mode)} />
        </section>
      )}

      {activeAds.length > 0 && (
        <section>
          <SectionHeading text="From Sunavella FM" tight />
          <div class="ad-list">
            {activeAds.map((ad) => (
              <AdCard key={ad.id} ad={ad} />
            ))}
          </div>
        </section>
      )}

      {showRecent && (
        <section class="recent-section">
          <SectionHeading text="Recently Played" />
          {/* Focusable, so the strip scrolls sideways from the keyboard too. */}
          <div class="recent-strip scrollbar-hide" tabIndex={0} role="region" aria-label="Recently Played">
            {history.slice(0, RECENT_STRIP_LENGTH).map((entry, i) => (
              <RecentCard key={i} entry={entry} />
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
