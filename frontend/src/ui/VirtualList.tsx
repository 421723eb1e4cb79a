// A list that renders only the rows in view, so thousands of rows stay smooth. Rows have one
// fixed height; the arrow keys, Home and End move the active row.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

export function visibleRange(
  scrollTop: number,
  viewport: number,
  rowHeight: number,
  count: number,
  overscan = 6,
): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan);
  return [first, Math.max(first, last)];
}

export function VirtualList<T>({
  items,
  rowHeight,
  renderRow,
  activeIndex,
  onActivate,
  label,
  testid,
  scrollKey,
}: {
  items: readonly T[];
  rowHeight: number;
  renderRow: (item: T, index: number, active: boolean) => ComponentChildren;
  activeIndex: number;
  onActivate: (index: number) => void;
  label: string;
  testid?: string;
  // Scroll positions are kept per key, so an area shows the list where the user left it.
  scrollKey: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(() => savedScroll.get(scrollKey) ?? 0);
  const [viewport, setViewport] = useState(600);

  useEffect(() => {
    const node = ref.current;
    if (!node) return;
    node.scrollTop = savedScroll.get(scrollKey) ?? 0;
    const observer = new ResizeObserver(() => setViewport(node.clientHeight));
    observer.observe(node);
    setViewport(node.clientHeight);
    return () => observer.disconnect();
  }, [scrollKey]);

  useEffect(() => {
    const node = ref.current;
    if (!node || activeIndex < 0) return;
    const top = activeIndex * rowHeight;
    if (top < node.scrollTop) node.scrollTop = top;
    else if (top + rowHeight > node.scrollTop + node.clientHeight) {
      node.scrollTop = top + rowHeight - node.clientHeight;
    }
  }, [activeIndex, rowHeight]);

  const onKeyDown = (event: KeyboardEvent) => {
    if ((event.target as HTMLElement).closest('input, button, select, textarea') &&
        event.target !== ref.current) {
      return;
    }
    const page = Math.max(1, Math.floor(viewport / rowHeight) - 1);
    const moves: Record<string, number> = {
      ArrowDown: activeIndex + 1,
      ArrowUp: activeIndex - 1,
      PageDown: activeIndex + page,
      PageUp: activeIndex - page,
      Home: 0,
      End: items.length - 1,
    };
    if (!(event.key in moves) || items.length === 0) return;
    event.preventDefault();
    onActivate(Math.min(items.length - 1, Math.max(0, moves[event.key])));
  };

  const [first, last] = visibleRange(scrollTop, viewport, rowHeight, items.length);
  const rows: ComponentChildren[] = [];
  for (let index = first; index < last; ++index) {
    rows.push(
      <div
        key={index}
        class={`vrow ${index === activeIndex ? 'vrow-active' : ''}`}
        role="option"
        aria-selected={index === activeIndex}
        style={{ transform: `translateY(${index * rowHeight}px)`, height: `${rowHeight}px` }}
        onClick={() => onActivate(index)}
      >
        {renderRow(items[index], index, index === activeIndex)}
      </div>,
    );
  }
  return (
    <div
      ref={ref}
      class="vlist"
      role="listbox"
      tabIndex={0}
      aria-label={label}
      aria-activedescendant={undefined}
      data-testid={testid}
      data-count={items.length}
      onKeyDown={onKeyDown}
      onScroll={(event) => {
        const top = (event.currentTarget as HTMLDivElement).scrollTop;
        savedScroll.set(scrollKey, top);
        setScrollTop(top);
      }}
    >
      <div class="vlist-inner" style={{ height: `${items.length * rowHeight}px` }}>
        {rows}
      </div>
    </div>
  );
}

const savedScroll = new Map<string, number>();
