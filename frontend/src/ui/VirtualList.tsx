// A list that renders only the rows in view, so thousands of rows stay smooth. Rows have one
// fixed height; the arrow keys, Home and End move the active row. Rows hold controls of their
// own (check boxes, agent toggles), so the list is a grid of one-cell rows to assistive
// technology, and the active row is its active descendant, announced as it moves.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

let lists = 0;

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
  resetKey,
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
  // What the rows were chosen by (a search, the filters, a tab): another choice shows its rows
  // from the top, or around the active row when it is still listed, rather than at the offset
  // the previous rows were scrolled to.
  resetKey?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  // The active row near the top of the view, else the first row.
  const resetTop = () => (activeIndex >= 0 ? Math.max(0, (activeIndex - 1) * rowHeight) : 0);
  // A kept position counts only for the rows it was kept for; the list may also have been
  // gone meanwhile (a search that matched nothing).
  const keptTop = () => {
    const kept = savedScroll.get(scrollKey);
    return kept && kept.reset === resetKey ? kept.top : resetTop();
  };
  const [scrollTop, setScrollTop] = useState(keptTop);
  const [viewport, setViewport] = useState(600);
  const rowId = useMemo(() => {
    lists += 1;
    return `vlist-${lists}-row`;
  }, []);
  const shownReset = useRef(resetKey);

  useEffect(() => {
    const node = ref.current;
    if (!node) return;
    const top = keptTop();
    node.scrollTop = top;
    savedScroll.set(scrollKey, { top, reset: resetKey });
    setScrollTop(top);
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

  useEffect(() => {
    const node = ref.current;
    if (shownReset.current === resetKey) return;
    shownReset.current = resetKey;
    if (!node) return;
    const top = resetTop();
    node.scrollTop = top;
    savedScroll.set(scrollKey, { top, reset: resetKey });
    setScrollTop(top);
  }, [resetKey]);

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
  // The active row is drawn even out of view, so the list's active descendant always exists.
  const drawn: number[] = [];
  if (activeIndex >= 0 && activeIndex < first && activeIndex < items.length) drawn.push(activeIndex);
  for (let index = first; index < last; ++index) drawn.push(index);
  if (activeIndex >= last && activeIndex < items.length) drawn.push(activeIndex);
  const rows = drawn.map((index) => (
    <div
      key={index}
      class={`vrow ${index === activeIndex ? 'vrow-active' : ''}`}
      role="row"
      aria-rowindex={index + 1}
      aria-selected={index === activeIndex}
      style={{ transform: `translateY(${index * rowHeight}px)`, height: `${rowHeight}px` }}
      onClick={() => onActivate(index)}
    >
      <div class="vcell" role="gridcell" id={`${rowId}-${index}`}>
        {renderRow(items[index], index, index === activeIndex)}
      </div>
    </div>
  ));
  const active = activeIndex >= 0 && activeIndex < items.length ? `${rowId}-${activeIndex}` : undefined;
  return (
    <div
      ref={ref}
      class="vlist"
      role="grid"
      tabIndex={0}
      aria-label={label}
      aria-rowcount={items.length}
      aria-colcount={1}
      aria-activedescendant={active}
      data-testid={testid}
      data-count={items.length}
      onKeyDown={onKeyDown}
      onScroll={(event) => {
        const top = (event.currentTarget as HTMLDivElement).scrollTop;
        savedScroll.set(scrollKey, { top, reset: resetKey });
        setScrollTop(top);
      }}
    >
      <div class="vlist-inner" style={{ height: `${items.length * rowHeight}px` }}>
        {rows}
      </div>
    </div>
  );
}

const savedScroll = new Map<string, { top: number; reset: string | undefined }>();
