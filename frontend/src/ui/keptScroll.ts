// A scrolling panel that shows where the user left it when its area is opened again. The
// position is put back once the panel's content is there (`ready`), since a panel that is
// still loading is too short to scroll.
import { useEffect, useRef } from 'preact/hooks';

const positions = new Map<string, number>();

export function useKeptScroll<T extends HTMLElement>(key: string, ready = true) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const node = ref.current;
    if (!node || !ready) return;
    node.scrollTop = positions.get(key) ?? 0;
    const onScroll = () => positions.set(key, node.scrollTop);
    node.addEventListener('scroll', onScroll, { passive: true });
    return () => node.removeEventListener('scroll', onScroll);
  }, [key, ready]);
  return ref;
}
