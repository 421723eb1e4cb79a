// The discovery snapshot (providers, sources, candidates, operations and drafts) and the
// live state of running source operations, fed by the progress and preview events.
import { computed, signal } from '@preact/signals';
import { client, events, invalidationQuery } from '../client';
import type {
  Decision,
  DecisionChange,
  DiscoveryConflict,
  FrontMatterIssue,
  OperationProgress,
  SourcePreview,
  SourceProviderDescriptor,
  SourceRecord,
  StoredItem,
} from '../client/types';
import { resource } from './resource';
import { offeredItems } from './sourceRecords';

export const discoveryView = resource(() => client.discovery_snapshot());

// A skill's removal, or its update from its source, changes what the found skills show ("in the
// library", the content taken) while only the library is announced: a view read before is read
// again.
export function readDiscoveryAgain() {
  if (discoveryView.data.value !== null || discoveryView.loading.value) void discoveryView.reload();
}

export interface LiveOperation {
  progress: OperationProgress;
  previews: Map<string, SourcePreview>;
  sequence: number;
  finished: boolean;
}

export const operations = signal<ReadonlyMap<string, LiveOperation>>(new Map());

function update(id: string, change: (current: LiveOperation | undefined) => LiveOperation | null) {
  const next = new Map(operations.value);
  const value = change(next.get(id));
  if (value) next.set(id, value);
  else next.delete(id);
  operations.value = next;
}

export function forgetOperation(id: string) {
  update(id, () => null);
}

// After the library here was replaced by a snapshot, the ended operations' cards tell of
// sources as they were before it; the ones still running stay.
export function forgetEndedOperations() {
  const running = [...operations.value].filter(([, operation]) => !operation.finished);
  if (running.length !== operations.value.size) operations.value = new Map(running);
}

// The batch of decisions under way (what it decides, how many candidates were chosen and how many
// skills it takes in) and what the last one came to: the taken-in count, the failure, the
// same-name conflict it stopped at. They live here rather than in the screen, so that leaving
// Discovery while a batch runs and coming back finds it still running, then its outcome.
export interface DecisionBatch {
  decision: Decision;
  chosen: number;
  total: number;
}
export const decisionBatch = signal<DecisionBatch | null>(null);
// How much of a batch sent in pieces is carried out (skills taken in, or candidates decided on),
// after each piece; null for a batch that goes as one command. A signal of its own, so that a
// piece done redraws the count alone.
export const decisionsDone = signal<number | null>(null);
export const takenIn = signal<number | null>(null);
// How many skills the last confirmed batch took out of the library.
export const takenOut = signal<number | null>(null);
// `took`: how many skills a take-in carried out before it stopped.
export const decisionFailure = signal<{ error: unknown; decision: Decision; took?: number } | null>(null);
export const nameConflict = signal<DiscoveryConflict | null>(null);
// The skills the last take-in left out because the library cannot take their content, with
// the refusal of each, and whether it stopped there, leaving the rest of the batch unsent.
export interface TakeInLeftOut {
  items: { itemId: string; name: string; error: unknown }[];
  stopped: boolean;
  // How many skills it took in all the same.
  took: number;
}
export const takeInLeftOut = signal<TakeInLeftOut | null>(null);
// The user asked the running batch to stop: no further piece of it is sent.
export const decisionStopRequested = signal(false);
// What the last batch that was stopped between its pieces came to: how many skills it took in
// (or candidates it decided on, or, with `out`, skills it took out of the library), of how many;
// the rest were never sent.
export const decisionsStopped = signal<{ decision: Decision; done: number; total: number; out?: boolean } | null>(null);

export function stopDecisions() {
  if (decisionBatch.value !== null) decisionStopRequested.value = true;
}

// What a batch came to is shown until the user leaves the area; a batch still running then
// sets its outcome when it ends, which the return shows.
export function leaveDecisions() {
  takenIn.value = null;
  takenOut.value = null;
  decisionFailure.value = null;
  nameConflict.value = null;
  takeInLeftOut.value = null;
  decisionsStopped.value = null;
}

export const providers = computed<SourceProviderDescriptor[]>(() =>
  [...(discoveryView.data.value?.providers ?? [])].sort((a, b) => a.tabOrder - b.tabOrder),
);

// The built-in provider of local folders is the one most people start with: it gets a tab of
// its own, first, rather than sitting in the tab of historical projects.
const k_folder_provider = 'local-directory';
const hasOwnTab = (provider: SourceProviderDescriptor) => provider.tabVisible || provider.id === k_folder_provider;

// The tabs: providers with a tab of their own; a provider without one is shown in the tab
// of the provider its display group names.
export const providerTabs = computed(() => {
  const all = [...providers.value].sort(
    (a, b) => Number(b.id === k_folder_provider) - Number(a.id === k_folder_provider),
  );
  const visible = all.filter(hasOwnTab);
  return visible.map((provider) => ({
    provider,
    members: [provider, ...all.filter((other) => !hasOwnTab(other) && other.displayGroup === provider.id)],
  }));
});

export const sources = computed<SourceRecord[]>(() => discoveryView.data.value?.sources ?? []);

export const candidates = computed<StoredItem[]>(() => sources.value.flatMap((source) => source.items));

// The candidates Discovery lists: what each source offers, as its row in Sources counts it.
export const offeredCandidates = computed<StoredItem[]>(() => sources.value.flatMap(offeredItems));

// A decision batch answers the candidates it carried out: they show their new decisions at once
// rather than after the snapshot the back end announced has been read again, which then
// replaces them.
export function showDecided(changes: readonly DecisionChange[], done: readonly string[]) {
  const view = discoveryView.data.value;
  if (!view || done.length === 0) return;
  const carried = new Set(done);
  const wanted = new Map(changes.filter((change) => carried.has(change.item_id)).map((change) => [change.item_id, change.decision]));
  let changed = false;
  const next = view.sources.map((source) => {
    if (!source.items.some((item) => wanted.has(item.id) && wanted.get(item.id) !== item.decision)) return source;
    changed = true;
    return { ...source, items: source.items.map((item) => (wanted.has(item.id) ? { ...item, decision: wanted.get(item.id)! } : item)) };
  });
  if (changed) discoveryView.data.value = { ...view, sources: next };
}

// While a batch of decisions goes to the back end one command after another, each command's
// announcement would read every source's candidates again: they are read once, when the batch
// has ended, and only if something was announced meanwhile.
let readsHeld = 0;
let readOwed = false;

export async function holdingDiscoveryReads<T>(work: () => Promise<T>): Promise<T> {
  readsHeld += 1;
  try {
    return await work();
  } finally {
    readsHeld -= 1;
    if (readsHeld === 0 && readOwed) {
      readOwed = false;
      void discoveryView.reload();
    }
  }
}

export function listenToDiscovery() {
  events['discovery://invalidated']((payload) => {
    const query = invalidationQuery(payload);
    if (query !== null && query !== 'discovery_snapshot') return;
    if (readsHeld > 0) readOwed = true;
    else void discoveryView.reload();
  });
  events['discovery://progress']((payload) => {
    const progress = payload?.operation;
    if (!progress?.id) return;
    update(progress.id, (current) => ({
      progress,
      previews: current?.previews ?? new Map(),
      sequence: current?.sequence ?? 0,
      finished: false,
    }));
  });
  events['discovery://completed']((progress) => {
    if (!progress?.id) return;
    update(progress.id, (current) => ({
      progress,
      previews: current?.previews ?? new Map(),
      sequence: current?.sequence ?? 0,
      finished: true,
    }));
  });
  events['discovery://preview']((event) => {
    if (!event?.operationId || !event.source) return;
    update(event.operationId, (current) => {
      if (current && event.sequence < current.sequence) return current;
      // The previews stand in the order their sources last found something, so that the skills
      // found last are those of the last ones.
      const previews = new Map(current?.previews ?? []);
      const before = previews.get(event.source.sourceId);
      const merged = mergePreview(before, event.source);
      if (before && merged.items.length > before.items.length) previews.delete(event.source.sourceId);
      previews.set(event.source.sourceId, merged);
      const progress: OperationProgress = current?.progress ?? {
        id: event.operationId,
        kind: 'refresh_sources',
        state: 'running',
        message: null,
        diagnostics: [],
        targets: [],
        sourceScope: { providerId: event.providerId },
        cancellable: false,
        cancelRequested: false,
      };
      return { progress, previews, sequence: event.sequence, finished: current?.finished ?? false };
    });
  });
}

// An event carries only its own batch of items: they join those found before, a failed or
// cancelled scan drops them all.
export function mergePreview(before: SourcePreview | undefined, batch: SourcePreview): SourcePreview {
  if (batch.phase === 'failed' || batch.phase === 'cancelled') return { ...batch, items: [] };
  const items = new Map((before?.items ?? []).map((item) => [item.id, item]));
  for (const item of batch.items) items.set(item.id, item);
  const sorted = [...items.values()].sort((a, b) => (a.relativePath < b.relativePath ? -1 : a.relativePath > b.relativePath ? 1 : 0));
  return { ...batch, items: sorted };
}

export async function cancelOperation(id: string) {
  const operation = await client.cancel_source_operation({ operationId: id });
  update(id, (current) =>
    current ? { ...current, progress: { ...current.progress, cancelRequested: operation.cancelRequested } } : null,
  );
}

// Where a found skill's SKILL.md front matter stopped being readable, as the scan of a folder
// notes it in the candidate's read token; none for a readable one.
export function frontMatterIssueOf(item: StoredItem): FrontMatterIssue | null {
  const token = item.read_token;
  if (typeof token !== 'object' || token === null || Array.isArray(token)) return null;
  const issue = token.frontMatterIssue;
  if (typeof issue !== 'object' || issue === null || Array.isArray(issue)) return null;
  const { file, line } = issue;
  return typeof file === 'string' && typeof line === 'number' ? { file, line } : null;
}
