// A list that renders only the rows in view, so thousands of rows stay smooth. Rows have one
// fixed height; the arrow keys, Home and End move the active row. Rows hold controls of their
// own (check boxes, agent toggles), so the list is a grid of one-cell rows to assistive
// technology, and the active row is its active descendant, announced as it moves.
// The list is one stop of the Tab key: only the active row's controls take the focus from it,
// those of the other rows stay clickable but out of the Tab order. Left and Right move from the
// list into the active row's controls and between them. Where the rows can be ticked for a
// batch, Space ticks the active row and Ctrl+A ticks every row listed; Space never scrolls.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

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

// What takes the focus inside a row.
const k_row_controls = 'input, button, select, textarea, a[href], [tabindex]';
// Set by the list on a control of a row that is not the active one, holding the control's own
// tabindex ('' for none) to give back when the row is active again.
const k_roving = 'data-roving';

// Puts the controls of the rows other than the active one out of the Tab order, and the active
// row's back in. A control a row itself keeps out of the order stays so.
function rove(rows: readonly HTMLElement[]) {
  for (const row of rows) {
    const active = row.getAttribute('aria-selected') === 'true';
    for (const control of Array.from(row.querySelectorAll<HTMLElement>(k_row_controls))) {
      const own = control.getAttribute(k_roving);
      if (active && own !== null) {
        control.removeAttribute(k_roving);
        if (own === '') control.removeAttribute('tabindex');
        else control.setAttribute('tabindex', own);
      } else if (!active && own === null && control.getAttribute('tabindex') !== '-1') {
        control.setAttribute(k_roving, control.getAttribute('tabindex') ?? '');
        control.setAttribute('tabindex', '-1');
      }
    }
  }
}

// The active row's controls the arrows move between, in order.
function rowControls(row: Element | null): HTMLElement[] {
  if (!row) return [];
  return Array.from(row.querySelectorAll<HTMLElement>(k_row_controls)).filter(
    (control) => !control.hasAttribute('disabled') && control.getAttribute('tabindex') !== '-1',
  );
}

// Text fields and choices keep Left and Right for themselves.
function keepsArrows(element: HTMLElement): boolean {
  if (element.localName === 'textarea' || element.localName === 'select') return true;
  if (element.localName !== 'input') return false;
  return !['checkbox', 'radio', 'button'].includes(element.getAttribute('type') ?? 'text');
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
  onToggle,
  onSelectAll,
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
  // Ticks or unticks the row for a batch; none where the rows cannot be ticked (or not now).
  onToggle?: (index: number) => void;
  // Ticks every row the list shows.
  onSelectAll?: () => void;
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

  // After every drawing: rows scrolled into view, and the active row moved.
  useLayoutEffect(() => {
    const node = ref.current;
    if (node) rove(Array.from(node.querySelectorAll<HTMLElement>('[role="row"]')));
  });

  // Left and Right from the list into the active row's controls and between them; Left from
  // the first control goes back to the list.
  const moveAcross = (event: KeyboardEvent): boolean => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return false;
    const target = event.target as HTMLElement;
    const list = ref.current;
    if (!list) return false;
    const row = list.querySelector('[role="row"][aria-selected="true"]');
    const controls = rowControls(row);
    if (target === list) {
      if (event.key !== 'ArrowRight' || controls.length === 0) return false;
      controls[0].focus();
      return true;
    }
    if (!row?.contains(target) || keepsArrows(target)) return false;
    const at = controls.indexOf(target);
    if (at < 0) return false;
    const next = at + (event.key === 'ArrowRight' ? 1 : -1);
    if (next < 0) list.focus();
    else if (next < controls.length) controls[next].focus();
    return true;
  };

  // Space on the list ticks the active row, where its rows can be ticked; on the list it never
  // scrolls it, which would take the active row out of view. Ctrl+A from the list or a row's
  // control (not a text field, where it selects the text) ticks every row.
  const tick = (event: KeyboardEvent): boolean => {
    const target = event.target as HTMLElement;
    const list = ref.current;
    if (!list) return false;
    const command = event.ctrlKey || event.metaKey;
    if (event.key === ' ' && !command && !event.altKey && target === list) {
      if (onToggle && activeIndex >= 0 && activeIndex < items.length) onToggle(activeIndex);
      return true;
    }
    if (!command || event.altKey || event.key.toLowerCase() !== 'a' || !onSelectAll) return false;
    if (target !== list && (!target.closest('[role="row"]') || keepsArrows(target))) return false;
    onSelectAll();
    return true;
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (moveAcross(event) || tick(event)) {
      event.preventDefault();
      return;
    }
    const target = event.target as HTMLElement;
    // Up and Down from a row's control (not a field that keeps them) go on from the list: the
    // next row becomes the active one and the list takes the focus, as a grid's rows do.
    const fromRowControl =
      (event.key === 'ArrowDown' || event.key === 'ArrowUp') && target !== ref.current &&
      !!target.closest('[role="row"]') && !keepsArrows(target);
    if (fromRowControl) ref.current?.focus();
    else if (target.closest('input, button, select, textarea') && target !== ref.current) return;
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
