// Small shared pieces: empty states, progress, state badges, tabs and the busy button.
import { useSignal } from '@preact/signals';
import { useId, useLayoutEffect, useRef } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { formatNumber, t } from '../i18n';
import { fallbackTarget } from './Dialog';
import { Icon, type IconName } from './Icon';

export function EmptyState({
  title,
  text,
  action,
  testid,
}: {
  title: string;
  text?: string;
  action?: ComponentChildren;
  testid?: string;
}) {
  return (
    <div class="empty" data-testid={testid}>
      <h2>{title}</h2>
      {text ? <p class="quiet">{text}</p> : null}
      {action}
    </div>
  );
}

// A bar for work whose total is not known ahead (the count says how far it got), or a
// filled bar when it is.
export function ProgressBar({ value, max, label }: { value?: number; max?: number; label: string }) {
  const known = value !== undefined && max !== undefined && max > 0;
  return (
    <div
      class={`progress ${known ? '' : 'progress-indeterminate'}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={known ? 0 : undefined}
      aria-valuemax={known ? max : undefined}
      aria-valuenow={known ? value : undefined}
    >
      <div class="progress-fill" style={known ? { width: `${(100 * value!) / max!}%` } : undefined} />
    </div>
  );
}

// Work under way where it was started: a bar and the words for what runs.
// The stop of a batch sent a skill or a piece at a time: a Cancel until it is asked for, then
// that it waits for the changes under way. `testid` names the pair ("<testid>-cancel",
// "<testid>-stopping").
export function BatchStop({ requested, onStop, testid }: { requested: boolean; onStop: () => void; testid: string }) {
  return requested ? (
    <span class="quiet" role="status" data-testid={`${testid}-stopping`}>
      {t('skills.batchStopping')}
    </span>
  ) : (
    <button type="button" class="button" data-testid={`${testid}-cancel`} title={t('skills.batchStopHint')} onClick={onStop}>
      {t('action.cancel')}
    </button>
  );
}

export function WorkingLine({ text, testid }: { text: string; testid?: string }) {
  return (
    <div class="row" role="status" data-testid={testid}>
      <ProgressBar label={text} />
      <span class="quiet">{text}</span>
    </div>
  );
}

// The actions of one part of a screen: which runs (one at a time), and the failure of the last.
export function useActions() {
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const run = async (key: string, work: () => Promise<unknown>) => {
    busy.value = key;
    error.value = null;
    try {
      await work();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };
  return { busy, error, run };
}

export type Tone = 'good' | 'neutral' | 'warn' | 'bad';

export function Badge({ tone, icon, text, testid }: { tone: Tone; icon: IconName; text: string; testid?: string }) {
  return (
    <span class={`badge badge-${tone}`} data-testid={testid}>
      <Icon name={icon} />
      {text}
    </span>
  );
}

// The id of the tab `key` in the bar whose panel is `panelId`, as the panel names its tab.
export function tabId(panelId: string, key: string): string {
  return `${panelId}-tab-${key}`;
}

// A bar of tabs with one Tab stop, on the selected tab: the arrow keys, Home and End select
// another and the focus goes with the selection, as in a desktop's tab bars. Where the caller
// gives the id of the panel the tabs show (`TabPanel`), each tab names it.
export function Tabs<K extends string>({
  tabs,
  current,
  onSelect,
  label,
  testid,
  panelId,
}: {
  tabs: { key: K; label: string; count?: number }[];
  current: K;
  onSelect: (key: K) => void;
  label: string;
  testid?: string;
  panelId?: string;
}) {
  const generated = useId();
  const base = panelId ?? generated;
  const bar = useRef<HTMLDivElement>(null);
  // A key moved the selection: once the bar is drawn on it, the selected tab takes the focus.
  const following = useRef(false);
  const selected = tabs.findIndex((tab) => tab.key === current);
  // With no tab selected, the first one is the bar's Tab stop.
  const stop = selected >= 0 ? selected : 0;
  useLayoutEffect(() => {
    if (!following.current) return;
    following.current = false;
    const node = bar.current;
    const tab = node?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    // Only while the focus is still in the bar: a click elsewhere meanwhile keeps it.
    const focused = document.activeElement;
    if (tab && node && (focusLost() || node.contains(focused))) tab.focus();
  });
  const onKeyDown = (event: KeyboardEvent) => {
    if (tabs.length === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    const moves: Record<string, number> = {
      ArrowRight: selected + 1,
      ArrowLeft: selected < 0 ? tabs.length - 1 : selected - 1,
      Home: 0,
      End: tabs.length - 1,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    const key = tabs[(moves[event.key] + tabs.length) % tabs.length].key;
    if (key === current) {
      bar.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')?.focus();
      return;
    }
    following.current = true;
    onSelect(key);
  };
  return (
    <div ref={bar} class="tabs" role="tablist" aria-label={label} data-testid={testid} onKeyDown={onKeyDown}>
      {tabs.map((tab, index) => (
        <button
          key={tab.key}
          type="button"
          role="tab"
          class="tab"
          id={tabId(base, tab.key)}
          aria-selected={tab.key === current}
          aria-controls={panelId && tab.key === current ? panelId : undefined}
          tabIndex={index === stop ? 0 : -1}
          data-testid={`tab-${tab.key}`}
          onClick={() => onSelect(tab.key)}
        >
          {tab.label}
          {tab.count !== undefined ? <span class="tab-count">{formatNumber(tab.count)}</span> : null}
        </button>
      ))}
    </div>
  );
}

// The panel that shows the current tab of the bar given the same `id` as its `panelId`: named
// by that tab.
export function TabPanel({
  id,
  current,
  children,
  class: className,
  testid,
}: {
  id: string;
  current: string;
  children: ComponentChildren;
  class?: string;
  testid?: string;
}) {
  return (
    <div role="tabpanel" id={id} aria-labelledby={tabId(id, current)} class={className} data-testid={testid}>
      {children}
    </div>
  );
}

// Whether the focus went nowhere: on the page's body, or on an element taken off the page.
export function focusLost(): boolean {
  const focused = document.activeElement as HTMLElement | null;
  return !focused || focused === document.body || !document.body.contains(focused);
}

function canTakeFocus(element: HTMLElement): boolean {
  return document.body.contains(element) && !element.hasAttribute('disabled') && typeof element.focus === 'function';
}

const k_focus_containers = new Set(['li', 'section', 'article', 'aside', 'tr']);

// The focus of a button that went away with its work (its result took its place): the nearest
// container it was in that is still on the page, one that takes the focus itself first, else
// its row or section; else the area's list, else the area's heading.
function focusNearest(ancestors: readonly HTMLElement[]) {
  // A dialog that closed gives the focus back itself; one still open keeps the focus inside.
  const dialog = ancestors.find((element) => element.classList.contains('dialog'));
  if (dialog && (!document.body.contains(dialog) || dialog.classList.contains('dialog-closing'))) return;
  let target: HTMLElement | null = null;
  for (const element of ancestors) {
    if (element.localName === 'main' || element.classList.contains('area')) break;
    if (!document.body.contains(element)) continue;
    if (element === dialog) {
      target =
        dialog.querySelector<HTMLElement>(
          '.dialog-body button:not([disabled]), .dialog-body input:not([disabled]), .dialog-footer button:not([disabled])',
        ) ?? dialog;
      if (target === dialog && !dialog.hasAttribute('tabindex')) dialog.setAttribute('tabindex', '-1');
      break;
    }
    const row = element.getAttribute('role') === 'row' || k_focus_containers.has(element.localName);
    if (element.hasAttribute('tabindex') || row) {
      if (!element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
      target = element;
      break;
    }
  }
  (target ?? fallbackTarget())?.focus();
}

// The focus that fell to the page because the element holding it was taken off the page (a
// row that went with the change its button made, after a dialog gave the focus back to that
// button): it goes to the nearest place still there, as `focusNearest` finds it. Inside a
// dialog the dialog itself looks after the focus.
let held: { element: HTMLElement; ancestors: HTMLElement[] } | null = null;
if (typeof window !== 'undefined' && typeof MutationObserver !== 'undefined' && document.body) {
  window.addEventListener('focusin', (event) => {
    const target = event.target as HTMLElement | null;
    held =
      target && target !== document.body && typeof target.closest === 'function' && !target.closest('.dialog')
        ? { element: target, ancestors: ancestorsOf(target) }
        : null;
  });
  new MutationObserver(() => {
    if (!held || document.body.contains(held.element) || !focusLost()) return;
    const { ancestors } = held;
    held = null;
    focusNearest(ancestors);
  }).observe(document.body, { childList: true, subtree: true });
}

// A button for work that takes a while: disabled with a spinner while it runs. Turning
// disabled takes the focus away from it in the window's engine, so a button that had the focus
// when its work started gets it back when the work ends; when the work's result took the
// button's place, the focus goes to what holds it still (see `focusNearest`).
export function BusyButton({
  busy,
  onClick,
  children,
  kind,
  disabled,
  testid,
  title,
  label,
}: {
  busy?: boolean;
  onClick: () => void;
  children: ComponentChildren;
  kind?: 'primary' | 'danger' | 'plain';
  disabled?: boolean;
  testid?: string;
  title?: string;
  // The name a screen reader gives it where its words repeat beside like buttons: it holds them.
  label?: string;
}) {
  const ref = useRef<HTMLButtonElement>(null);
  const node = useRef<HTMLButtonElement | null>(null);
  // Clicked while it had the focus, until the next drawing tells whether work started.
  const clicked = useRef(false);
  // The work started while the button had the focus: until it is given back.
  const hadFocus = useRef(false);
  const wasBusy = useRef(!!busy);
  useLayoutEffect(() => {
    const button = ref.current;
    node.current = button;
    if (busy && !wasBusy.current) hadFocus.current = clicked.current || document.activeElement === button;
    else if (!busy && wasBusy.current && hadFocus.current) {
      hadFocus.current = false;
      if (button && focusLost()) {
        if (canTakeFocus(button)) button.focus();
        else focusNearest(ancestorsOf(button));
      }
    }
    clicked.current = false;
    wasBusy.current = !!busy;
  });
  useLayoutEffect(
    () => () => {
      const button = node.current;
      if (!button || !(hadFocus.current || document.activeElement === button)) return;
      // Taken off the page with its part of it: once the page has settled.
      const ancestors = ancestorsOf(button);
      queueMicrotask(() => {
        if (focusLost()) focusNearest(ancestors);
      });
    },
    [],
  );
  return (
    <button
      ref={ref}
      type="button"
      class={`button ${kind ? `button-${kind}` : ''}`}
      disabled={disabled || busy}
      aria-busy={busy ? 'true' : undefined}
      aria-label={label}
      data-testid={testid}
      title={title}
      onClick={() => {
        clicked.current = document.activeElement === ref.current;
        onClick();
      }}
    >
      {busy ? <Icon name="spinner" class="spin" /> : null}
      {children}
    </button>
  );
}

function ancestorsOf(element: HTMLElement): HTMLElement[] {
  const found: HTMLElement[] = [];
  for (let at = element.parentNode as HTMLElement | null; at && at !== document.body; at = at.parentNode as HTMLElement | null) found.push(at);
  return found;
}

export function Field({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      {children}
    </label>
  );
}

export function Loading({ what }: { what?: string }) {
  return (
    <p class="quiet loading" role="status">
      <Icon name="spinner" class="spin" /> {what ?? t('state.loading')}
    </p>
  );
}

// An on/off setting: a checkbox shown as a switch, with its label and an optional line that
// explains it. The word beside the switch says the state, so it is not shown by colour alone.
export function Switch({
  label,
  hint,
  checked,
  busy,
  disabled,
  onChange,
  testid,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  busy?: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  testid?: string;
}) {
  return (
    <label class="switch-field">
      <span class="switch-text">
        <span>{label}</span>
        {hint ? <span class="quiet switch-hint">{hint}</span> : null}
      </span>
      <span class="switch-control">
        {busy ? <Icon name="spinner" class="spin" /> : null}
        <span class="quiet">{checked ? t('state.on') : t('state.off')}</span>
        {/* While its change runs the switch stays focusable and ignores presses: a disabled
            one would drop the focus to the page, and the next key press would go nowhere. */}
        <input
          type="checkbox"
          role="switch"
          class="switch"
          checked={checked}
          disabled={disabled}
          aria-disabled={busy ? 'true' : undefined}
          aria-busy={busy ? 'true' : undefined}
          aria-checked={checked}
          data-testid={testid}
          onClick={(event) => {
            if (busy) event.preventDefault();
          }}
          onChange={(event) => {
            const input = event.target as HTMLInputElement;
            if (busy) {
              input.checked = checked;
              return;
            }
            onChange(input.checked);
          }}
        />
      </span>
    </label>
  );
}
