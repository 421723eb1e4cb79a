// The extension registry as the back end last answered it. The extension commands send no
// event: every change answers the registry as it is after the change, which replaces the
// shown one; the view is also read again whenever the area opens.
import { computed, signal } from '@preact/signals';
import { client } from '../client';
import type { ExtensionRecord, ExtensionRegistryView, InstallPreview, Permission } from '../client/types';
import { resource } from './resource';
import { searchForm } from '../ui/search';

export const extensionsView = resource(() => client.extension_snapshot());
export const selectedExtensionId = signal<string | null>(null);
export const extensionSearch = signal('');

export const k_permissions: readonly Permission[] = [
  'file_sources',
  'git_sources',
  'history_files',
  'history_sqlite',
  'cli_probe',
  'cli_invoke',
];

export type ExtensionKind = 'agent' | 'source' | 'other';

// The record leaves `capability` out when it is an agent extension.
export function extensionKind(capability: string | undefined): ExtensionKind {
  if (capability === undefined || capability === 'agent.v1') return 'agent';
  if (capability === 'source-provider.v1') return 'source';
  return 'other';
}

export function manifestKind(capabilities: readonly string[]): ExtensionKind {
  if (capabilities.includes('source-provider.v1')) return 'source';
  if (capabilities.includes('agent.v1')) return 'agent';
  return 'other';
}

// A source provider works only with every permission it asks for; an agent extension may be
// given fewer.
export function grantIsComplete(kind: ExtensionKind, requested: readonly Permission[], granted: ReadonlySet<Permission>) {
  return kind !== 'source' || requested.every((permission) => granted.has(permission));
}

export function sameGrant(a: readonly Permission[], b: ReadonlySet<Permission>): boolean {
  return a.length === b.size && a.every((permission) => b.has(permission));
}

// Each permission once, in the fixed order the back end uses.
export function orderedPermissions(permissions: Iterable<Permission>): Permission[] {
  const set = new Set(permissions);
  return k_permissions.filter((permission) => set.has(permission));
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// Extensions in use first, then the removed ones; by name within each, agents before source
// providers. The search looks at the name, id and publisher.
export function filterExtensions(records: readonly ExtensionRecord[], text: string): ExtensionRecord[] {
  const needle = searchForm(text.trim());
  const order: Record<ExtensionKind, number> = { agent: 0, source: 1, other: 2 };
  return records
    .filter(
      (record) =>
        !needle ||
        searchForm(record.name).includes(needle) ||
        searchForm(record.id).includes(needle) ||
        searchForm(record.publisher).includes(needle),
    )
    .sort(
      (a, b) =>
        Number(a.removed) - Number(b.removed) ||
        order[extensionKind(a.capability)] - order[extensionKind(b.capability)] ||
        collator.compare(a.name, b.name) ||
        (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
    );
}

// The packages installed from this page since the start, by extension id: none of them has been
// tried yet. A problem this start recorded for one of these ids belongs to the package it replaced.
const installedSinceStart = new Map<string, string>();

// A package installed since the start waits for the next start, and the problem recorded for its
// id (a load failure at this start) was the version it replaced.
export function replacedSinceProblem(record: ExtensionRecord, view: ExtensionRegistryView): boolean {
  return (
    record.diagnostic !== null &&
    !record.removed &&
    view.pendingIds.includes(record.id) &&
    installedSinceStart.get(record.id) === record.packageHash
  );
}

// An extension that ought to be in use and is not: enabled, yet not among those loaded at this
// start. Either its load failed (the start recorded why), or it was enabled at start and still
// not loaded. One enabled or installed since the start, with no failure of its own, only waits
// for the next start; so does a package installed since whose predecessor's failure is recorded.
export function failedToLoad(record: ExtensionRecord, view: ExtensionRegistryView): boolean {
  if (!record.enabled || record.removed || view.activeIds.includes(record.id)) return false;
  if (replacedSinceProblem(record, view)) return false;
  return record.diagnostic !== null || !view.pendingIds.includes(record.id);
}

// The extension that describes an agent: the one in use, else the one kept, else any.
export function agentExtensionOf(records: readonly ExtensionRecord[], agentId: string): ExtensionRecord | undefined {
  const described = records.filter((record) => extensionKind(record.capability) === 'agent' && record.agentId === agentId);
  return described.find((record) => record.enabled && !record.removed) ?? described.find((record) => !record.removed) ?? described[0];
}

// Whether the agent's extension asked for the check of its program and was refused it: without it the agent's
// program is never looked for, and the agent stays out of use as if it were not installed.
export function agentProbeWithheld(records: readonly ExtensionRecord[], agentId: string): boolean {
  const record = agentExtensionOf(records, agentId);
  return (
    !!record && record.enabled && !record.removed && record.requestedPermissions.includes('cli_probe') && !record.permissions.includes('cli_probe')
  );
}

// Whether an extension that describes the agent runs at this start.
export function agentExtensionRunning(view: ExtensionRegistryView, agentId: string): boolean {
  return view.records.some((record) => record.agentId === agentId && extensionKind(record.capability) === 'agent' && view.activeIds.includes(record.id));
}

// The enabled agent extensions of the registry, by what became of them at this start: loaded,
// failed to load, or waiting for the next start.
export function agentExtensionsAtStart(view: ExtensionRegistryView | null) {
  const enabled = (view?.records ?? []).filter(
    (record) => extensionKind(record.capability) === 'agent' && record.enabled && !record.removed,
  );
  const loaded = view ? enabled.filter((record) => view.activeIds.includes(record.id)) : [];
  const failed = view ? enabled.filter((record) => failedToLoad(record, view)) : [];
  const waiting = enabled.filter((record) => !loaded.includes(record) && !failed.includes(record));
  return { enabled, loaded, failed, waiting };
}

// Semantic-version precedence of two manifest versions: negative when `a` comes before `b`.
// Build metadata does not count; a pre-release comes before its release; pre-release parts
// compare as numbers when both are numeric, else as text, numeric ones first.
export function compareVersions(a: string, b: string): number {
  const split = (version: string) => {
    const core = version.split('+')[0];
    const dash = core.indexOf('-');
    const release = (dash < 0 ? core : core.slice(0, dash)).split('.').map((part) => Number(part));
    const pre = dash < 0 ? [] : core.slice(dash + 1).split('.');
    return { release, pre };
  };
  const left = split(a);
  const right = split(b);
  for (let index = 0; index < Math.max(left.release.length, right.release.length); index += 1) {
    const difference = (left.release[index] ?? 0) - (right.release[index] ?? 0);
    if (difference !== 0 && !Number.isNaN(difference)) return Math.sign(difference);
  }
  if (left.pre.length === 0 && right.pre.length === 0) return 0;
  if (left.pre.length === 0) return 1;
  if (right.pre.length === 0) return -1;
  for (let index = 0; index < Math.max(left.pre.length, right.pre.length); index += 1) {
    const x = left.pre[index];
    const y = right.pre[index];
    if (x === undefined) return -1;
    if (y === undefined) return 1;
    const numeric = /^[0-9]+$/;
    if (numeric.test(x) && numeric.test(y)) {
      const difference = Number(x) - Number(y);
      if (difference !== 0) return Math.sign(difference);
    } else if (numeric.test(x) !== numeric.test(y)) {
      return numeric.test(x) ? -1 : 1;
    } else if (x !== y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

export const visibleExtensions = computed(() =>
  filterExtensions(extensionsView.data.value?.records ?? [], extensionSearch.value),
);

// Every change answers the registry after it; an answer older than the shown one is dropped.
export function applyRegistry(view: ExtensionRegistryView) {
  const current = extensionsView.data.value;
  if (current && view.revision < current.revision) return;
  extensionsView.data.value = view;
  extensionsView.error.value = null;
}

// A change made against a registry that changed meanwhile is refused; the registry is read
// again so the user sees what changed before trying once more. The page's own changes go one
// after another, each against the registry the one before it answered: a removal pressed while
// a switch's change is still on its way would otherwise be made against the revision before
// that change, and refused for it.
let changes: Promise<unknown> = Promise.resolve();

function change(work: (revision: number) => Promise<ExtensionRegistryView>): Promise<void> {
  const next = changes.then(async () => {
    const revision = extensionsView.data.value?.revision ?? 0;
    try {
      applyRegistry(await work(revision));
    } catch (error) {
      await extensionsView.reload().catch(() => {});
      throw error;
    }
  });
  changes = next.catch(() => {});
  return next;
}

export const setExtensionEnabled = (id: string, enabled: boolean) =>
  change((revision) => client.set_extension_enabled({ id, enabled, revision }));

export const grantExtension = (id: string, granted: Iterable<Permission>) =>
  change((revision) => client.grant_extension({ id, granted: orderedPermissions(granted), revision }));

export const removeExtension = (id: string) => change((revision) => client.remove_extension({ id, revision }));

export const restoreBuiltinExtension = (id: string) =>
  change((revision) => client.restore_bundled_extension({ id, revision }));

// The preview goes back exactly as it was answered, with the permissions the user chose.
export async function commitInstall(path: string, preview: InstallPreview, granted: Iterable<Permission>) {
  try {
    const view = await client.commit_extension_install({ path, preview, granted: orderedPermissions(granted) });
    installedSinceStart.set(preview.manifest.id, preview.packageHash);
    applyRegistry(view);
    return view;
  } catch (error) {
    void extensionsView.reload();
    throw error;
  }
}
