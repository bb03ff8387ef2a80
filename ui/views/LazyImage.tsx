// An image that starts loading only when it comes within 100 px of the
// viewport, then fades in. A new address keeps the old picture in place until
// the new one arrives, so a changing cover does not blink.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

export const LAZY_ROOT_MARGIN = '100px';

export interface LazyImageProps {
  src: string;
  alt: string;
  class?: string;
  style?: JSX.CSSProperties;
}

export function LazyImage({ src, alt, class: className, style }: LazyImageProps) {
  const ref = useRef<HTMLImageElement>(null);
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    const img = ref.current;
    if (!img) return;
    // The element is created without an address; the observer gives it one.
    if (typeof IntersectionObserver !== 'function') {
      img.src = src;
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        img.src = src;
        observer.disconnect();
      },
      { rootMargin: LAZY_ROOT_MARGIN },
    );
    observer.observe(img);
    return () => observer.disconnect();
  }, [src]);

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
