// An image that starts loading only when it comes within 100 px of the
// viewport, then fades in. A new address keeps the old picture in place until
// the new one arrives, so a changing cover does not blink. While the page
// rests (hidden for a while) the element has no address, so the web view can
// let go of the picture; it gets it back as soon as the page is shown.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { isPageResting, onPageRestingChange } from '../core/page-shown';

export const LAZY_ROOT_MARGIN = '100px';

export interface LazyImageProps {
  src: string;
  alt: string;
  class?: string;
  style?: JSX.CSSProperties;
}

export function LazyImage({ src, alt, class: className, style }: LazyImageProps) {
  const ref = useRef<HTMLImageElement>(null);
  // The address the element shows, or will once the page no longer rests.
  const shown = useRef<string | null>(null);
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    const img = ref.current;
    if (!img) return;
    const show = () => {
      shown.current = src;
      if (!isPageResting()) img.src = src;
    };
    // The element is created without an address; the observer gives it one.
    if (typeof IntersectionObserver !== 'function') {
      show();
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        show();
        observer.disconnect();
      },
      { rootMargin: LAZY_ROOT_MARGIN },
    );
    observer.observe(img);
    return () => observer.disconnect();
  }, [src]);

  // Gone from the page, the element lets go of its picture at once: WebKit
  // keeps an image's decoded data while any element still names it, and a
  // removed element names it until the collector finds it, which can be
  // many showings of a view later.
  useEffect(() => {
    const img = ref.current;
    return () => img?.removeAttribute('src');
  }, []);

  useEffect(
    () =>
      onPageRestingChange(() => {
        const img = ref.current;
        if (!img || shown.current === null) return;
        if (isPageResting()) img.removeAttribute('src');
        else if (img.getAttribute('src') !== shown.current) img.src = shown.current;
      }),
    [],
  );

  // A failed load counts as loaded too: a broken image must not stay invisible.
  const done = () => setLoaded(true);
  return (
    <img
      ref={ref}
      alt={alt}
      class={className}
      style={{ ...style, opacity: loaded ? 1 : 0, transition: 'opacity 0.4s ease' }}
      onLoad={done}
      onError={done}
    />
  );
}

/**
 * For a plain `img` that should let go of its picture while the page rests as
 * LazyImage does: `src`, or undefined while the page rests.
 */
export function useRestingSrc(src: string | undefined): string | undefined {
  const [rests, setRests] = useState(isPageResting);
  useEffect(() => onPageRestingChange(() => setRests(isPageResting())), []);
  return rests ? undefined : src;
}
