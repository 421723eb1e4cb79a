// A modal dialog: traps the focus while open, closes on Escape, and gives the focus back to
// what had it before. It is drawn on the page's body, above every area and its scrolled lists,
// so no list's scroll bar is painted over it.
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';
import { Icon } from './Icon';

let openDialogs = 0;

const k_focusable =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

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
    return () => {
      openDialogs -= 1;
      if (openDialogs === 0) document.body.classList.remove('dialog-open');
    };
  }, []);
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const node = ref.current;
    const first = node?.querySelector<HTMLElement>('[data-autofocus]') ?? node?.querySelector<HTMLElement>(k_focusable);
    first?.focus();
    return () => previous?.focus?.();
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
        <div class="dialog-body">{children}</div>
        {footer ? <footer class="dialog-footer">{footer}</footer> : null}
      </div>
    </div>,
    document.body,
  );
}
