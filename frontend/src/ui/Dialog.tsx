// A modal dialog: traps the focus while open, closes on Escape, and gives the focus back to
// what had it before. It is drawn on the page's body, above every area and its scrolled lists,
// so no list's scroll bar is painted over it.
//
// What had the focus may have lost it before the dialog opened (a button that turned disabled
// while it loaded what the dialog shows): the last element focused outside any dialog stands
// for it then. When that element is gone once the dialog closes (the panel it was in closed),
// or cannot take the focus, the focus goes to the area's list, else to the area's heading.
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useRef } from 'preact/hooks';
import { useScrollStop } from './scrollStop';
import { t } from '../i18n';
import { Icon } from './Icon';

let openDialogs = 0;

// While a dialog is open, only the dialog in front can be reached: the page behind it and every
// dialog under it are inert, so neither the Tab key, a shortcut that focuses a search field nor
// a screen reader's own navigation lands there. `closing` is the dialog being taken away.
function markInert(closing: HTMLElement | null = null) {
  const backdrops = [...document.querySelectorAll<HTMLElement>('.dialog-backdrop')].filter(
    (backdrop) => closing === null || !backdrop.contains(closing),
  );
  const app = document.querySelector<HTMLElement>('#app');
  if (app) {
    if (backdrops.length > 0) app.setAttribute('inert', '');
    else app.removeAttribute('inert');
  }
  backdrops.forEach((backdrop, index) => {
    if (index < backdrops.length - 1) backdrop.setAttribute('inert', '');
    else backdrop.removeAttribute('inert');
  });
}

let lastFocused: HTMLElement | null = null;
// Whether the last thing the user did was on the keyboard: a dialog opened by a key shows where
// its focus starts.
let keyboardLast = false;
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', () => (keyboardLast = true), true);
  window.addEventListener('pointerdown', () => (keyboardLast = false), true);
  window.addEventListener('focusin', (event) => {
    const target = event.target as HTMLElement | null;
    if (target && target !== document.body && typeof target.closest === 'function' && !target.closest('.dialog')) lastFocused = target;
  });
}

function usable(element: HTMLElement | null | undefined): element is HTMLElement {
  return (
    !!element &&
    element !== document.body &&
    document.body.contains(element) &&
    !element.hasAttribute?.('disabled') &&
    typeof element.focus === 'function'
  );
}

// Where the focus goes when what had it before the dialog cannot have it back.
export function fallbackTarget(): HTMLElement | null {
  const list = document.querySelector<HTMLElement>('main .vlist');
  if (list) return list;
  const heading = document.querySelector<HTMLElement>('main h1');
  if (heading) {
    if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
    return heading;
  }
  return document.querySelector<HTMLElement>('main');
}

function giveFocusBack(previous: HTMLElement | null) {
  const focused = document.activeElement as HTMLElement | null;
  // Something outside the closed dialog took the focus meanwhile: it keeps it.
  if (focused && focused !== document.body && document.body.contains(focused) && !focused.closest?.('.dialog-closing')) return;
  const target = usable(previous) ? previous : fallbackTarget();
  target?.focus();
}

const k_focusable =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// What a dialog starts on, so that typing or Enter does what the dialog is for, never closing
// it by the header's ×: the element marked for it; else the first field or main action in the
// body, whichever comes first; else the footer's first button. The footer's main action is
// never taken unasked: there Enter would carry out a change the user has not yet looked at.
const k_body_start =
  '.dialog-body input:not([disabled]):not([type="hidden"]), .dialog-body select:not([disabled]), .dialog-body textarea:not([disabled]), .dialog-body .button-primary:not([disabled])';

// The window's engine draws no ring on a button a script focuses when the key that opened the
// dialog was pressed in a text field (Escape in an editor asking whether to discard): after a key
// the element is ringed by hand until it loses the focus.
function showFocus(element: HTMLElement | null) {
  if (!element) return;
  element.focus();
  if (!keyboardLast || document.activeElement !== element || typeof element.matches !== 'function') return;
  let shown = true;
  try {
    shown = element.matches(':focus-visible');
  } catch {
    return;
  }
  if (shown) return;
  element.classList.add('focus-ring');
  element.addEventListener('blur', () => element.classList.remove('focus-ring'), { once: true });
}

function startingPoint(node: HTMLElement): HTMLElement | null {
  const marked = node.querySelector<HTMLElement>('[data-autofocus]');
  if (marked) return marked;
  const field = node.querySelector<HTMLElement>(k_body_start);
  if (field && field.localName === 'input' && field.getAttribute('type') === 'radio' && !(field as HTMLInputElement).checked) {
    // A group of choices starts on the one chosen.
    const name = field.getAttribute('name');
    const chosen = [...node.querySelectorAll<HTMLInputElement>('.dialog-body input[type="radio"]')].find(
      (radio) => radio.getAttribute('name') === name && radio.checked && !radio.hasAttribute('disabled'),
    );
    if (chosen) return chosen;
  }
  return (
    field ??
    node.querySelector<HTMLElement>('.dialog-footer button:not([disabled]):not(.button-primary):not(.button-danger)') ??
    node.querySelector<HTMLElement>('.dialog-footer button:not([disabled])') ??
    node.querySelector<HTMLElement>(k_focusable)
  );
}

export function Dialog({
  title,
  onClose,
  children,
  footer,
  testid,
  wide,
}: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
  testid?: string;
  wide?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    // While any dialog is open the lists behind it stop scrolling (see the page's styles).
    openDialogs += 1;
    document.body.classList.add('dialog-open');
    markInert();
    const node = ref.current;
    return () => {
      openDialogs -= 1;
      if (openDialogs === 0) document.body.classList.remove('dialog-open');
      // Before the focus is given back to what opened it.
      markInert(node);
    };
  }, []);

  // A body taller than the dialog scrolls, and is a Tab stop then.
  const bodyRef = useRef<HTMLDivElement>(null);
  useScrollStop(bodyRef);
  useEffect(() => {
    const active = document.activeElement as HTMLElement | null;
    // Whether it can take the focus back is judged when the dialog closes: a button that
    // turned disabled while it loaded is enabled again by then.
    const previous = active && active !== document.body ? active : lastFocused && document.body.contains(lastFocused) ? lastFocused : null;
    const node = ref.current;
    if (node) showFocus(startingPoint(node));
    return () => {
      // The dialog is still on the page while it is taken away, and so may be the element
      // that opened it, inside a panel closing with it: the focus goes back once the page
      // has settled.
      node?.classList.add('dialog-closing');
      queueMicrotask(() => giveFocusBack(previous));
    };
  }, []);

  // A button that turns disabled while it works takes the focus out of the dialog with it;
  // Escape still closes the dialog then.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const focused = document.activeElement;
      if (event.key !== 'Escape' || (focused && focused !== document.body)) return;
      // Only the dialog in front.
      const open = document.querySelectorAll('.dialog');
      if (open[open.length - 1] !== ref.current) return;
      event.preventDefault();
      onCloseRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== 'Tab' || !ref.current) return;
    const items = [...ref.current.querySelectorAll<HTMLElement>(k_focusable)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div class="dialog-backdrop">
      <div
        ref={ref}
        class={`dialog ${wide ? 'dialog-wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid={testid}
        onKeyDown={onKeyDown}
      >
        <header class="dialog-header">
          <h2>{title}</h2>
          <button type="button" class="icon-button" aria-label={t('action.close')} onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div ref={bodyRef} class="dialog-body">
          {children}
        </div>
        {footer ? <footer class="dialog-footer">{footer}</footer> : null}
      </div>
    </div>,
    document.body,
  );
}
