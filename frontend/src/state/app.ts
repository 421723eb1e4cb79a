// The application's own state: how start-up went, the settings (language and theme), the
// navigation guard, and what the shell tells the page about closing.
import { computed, effect, signal } from '@preact/signals';
import { CallError, client, events } from '../client';
import type { SettingsChange, SettingsView, Theme } from '../client/types';
import { language, resolveLanguage } from '../i18n';

export type Area =
  | 'skills'
  | 'sources'
  | 'discovery'
  | 'agents'
  | 'subagents'
  | 'extensions'
  | 'account'
  | 'settings';

export const area = signal<Area>('skills');
export const settings = signal<SettingsView | null>(null);
// The failure of the settings start-up: the runtime could not be built, so the areas show it.
export const startupError = signal<unknown>(null);
export const started = signal(false);
export const closing = signal(false);
export const shellNotice = signal<string | null>(null);

const systemDark = signal(false);
if (typeof window !== 'undefined' && window.matchMedia) {
  const query = window.matchMedia('(prefers-color-scheme: dark)');
  systemDark.value = query.matches;
  query.addEventListener('change', (event) => (systemDark.value = event.matches));
}

export const themeSetting = computed<Theme>(() => settings.value?.preferences.theme ?? 'system');
export const resolvedTheme = computed<'light' | 'dark'>(() => {
  const theme = themeSetting.value;
  if (theme === 'light' || theme === 'dark') return theme;
  return systemDark.value ? 'dark' : 'light';
});

// An answer read before a newer one arrived must not undo it.
function applySettings(view: SettingsView) {
  const current = settings.value?.preferences.revision;
  if (current !== undefined && view.preferences.revision < current) return;
  settings.value = view;
  language.value = resolveLanguage(view.preferences.language);
}

// The interface language goes to the shell too, so the tray speaks it.
effect(() => {
  const resolved = language.value;
  const revision = settings.value?.preferences.revision ?? 0;
  if (!started.value) return;
  client.sync_desktop_language({ language: resolved, revision }).catch(() => {});
});

effect(() => {
  if (typeof document === 'undefined') return;
  document.documentElement.dataset.theme = resolvedTheme.value;
  document.documentElement.lang = language.value;
});

export async function reloadSettings() {
  try {
    applySettings(await client.settings_snapshot());
  } catch {
    // The settings stay as they were; the next invalidation tries again.
  }
}

// Changes one setting; the answer is the settings as they are now, so the page (its language
// and theme among them) follows at once. A refused change is read again, since the back end
// may have stored part of it.
export async function changeSetting(change: SettingsChange): Promise<SettingsView> {
  try {
    const view = await client.change_setting({ change });
    applySettings(view);
    return view;
  } catch (error) {
    void reloadSettings();
    throw error;
  }
}

// A start-up that could not open the library stays failed while Corvane runs: the library is
// opened once, and every later command answers a copy of that failure, so only starting
// Corvane again tries once more. A failure of the settings alone, with the library open, can be
// tried again from the page.
export function startupNeedsRestart(error: unknown): boolean {
  return error instanceof CallError && !error.code.startsWith('settings_');
}

// Whether a command's failure is the copy of the start-up failure that says the library is not
// open, which the start-up banner already tells.
export function isStartupFailureCopy(error: unknown): boolean {
  const startup = startupError.value;
  if (!(error instanceof CallError) || !startupNeedsRestart(startup)) return false;
  const first = (startup as CallError).api;
  const copy = error.api;
  return !!first && !!copy && copy.code === first.code && copy.message === first.message && copy.field === first.field;
}

export async function initializeSettings() {
  try {
    applySettings(await client.initialize_settings());
    startupError.value = null;
  } catch (error) {
    startupError.value = error;
  }
}

// ---------------------------------------------------------------------------------------
// Navigation guard: while any part of the page holds unsaved work, leaving asks first, be it
// the window (the shell asks) or the area the work is in, whose screen keeps it no longer.

export const unsaved = signal<ReadonlySet<string>>(new Set());
export const leaveRequest = signal<string | null>(null);
export const areaRequest = signal<Area | null>(null);

export function goToArea(next: Area) {
  if (next === area.value) return;
  if (unsaved.value.size > 0) areaRequest.value = next;
  else area.value = next;
}

export function holdUnsaved(key: string, dirty: boolean) {
  const next = new Set(unsaved.value);
  if (dirty) next.add(key);
  else next.delete(key);
  if (next.size !== unsaved.value.size) unsaved.value = next;
}

// Work the page carries out itself, a piece at a time (a take-in or an apply of many skills), or
// follows while the back end does it (a search of a folder for skills): closing the window would
// stop it part-way, so closing asks first. Switching areas does not: the work goes on.
export const runningWork = signal<ReadonlySet<string>>(new Set());

// Called from the effects that watch the work: it reads the set without depending on it.
export function holdRunning(key: string, running: boolean) {
  const now = runningWork.peek();
  const next = new Set(now);
  if (running) next.add(key);
  else next.delete(key);
  if (next.size !== now.size) runningWork.value = next;
}

let guardSent: boolean | null = null;
effect(() => {
  const wanted = unsaved.value.size > 0 || runningWork.value.size > 0;
  if (!started.value || guardSent === wanted) return;
  guardSent = wanted;
  client.set_navigation_guard({ enabled: wanted }).catch(() => {
    guardSent = null;
  });
});

export async function leaveAnyway() {
  const next = areaRequest.value;
  areaRequest.value = null;
  if (next) area.value = next;
  const id = leaveRequest.value;
  leaveRequest.value = null;
  if (!id) return;
  try {
    await client.complete_navigation_leave({ requestId: id });
  } catch {
    // A newer request replaced this one; the shell asks again.
  }
}

export function stay() {
  leaveRequest.value = null;
  areaRequest.value = null;
}

export function listenToShell() {
  events['navigation://leave-requested']((id) => {
    if (typeof id === 'string') leaveRequest.value = id;
  });
  events['settings://invalidated'](() => void reloadSettings());
  // The tray's settings item.
  events['settings://open'](() => goToArea('settings'));
  events['desktop://closing'](() => (closing.value = true));
  events['settings://runtime-error']((code) => {
    shellNotice.value = typeof code === 'string' ? code : null;
  });
}
