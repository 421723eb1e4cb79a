import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

// A box taller than its room scrolls: it takes the focus (a Tab stop of its own) so that the
// keyboard's arrows and page keys can scroll it; one that fits is no stop.
export function useScrollStop(ref: RefObject<HTMLElement>) {
  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    const fit = () => {
      if (box.scrollHeight > box.clientHeight + 1) box.setAttribute('tabindex', '0');
      else box.removeAttribute('tabindex');
    };
    fit();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(fit);
    observer.observe(box);
    for (const child of box.children) observer.observe(child);
    return () => observer.disconnect();
  });
}
