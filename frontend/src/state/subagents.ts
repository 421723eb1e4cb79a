// The subagents as the back end last reported them, the list's search and selection, the
// draft being edited, and the changes. A save or a delete is first previewed and then sent
// again with the same request id and the preview's confirmation; a create, an install and
// an uninstall are sent at once.
import { computed, signal } from '@preact/signals';
import { client, events, invalidationQuery } from '../client';
import type {
  SubagentAction,
  SubagentCommandResult,
  SubagentEntry,
  SubagentPreview,
  SubagentRequest,
} from '../client/types';
import { newRequestId, resource } from './resource';
import { searchForm } from '../ui/search';

export const subagentsView = resource(() => client.subagents_snapshot());
export const subagentSearch = signal('');
export const selectedSubagentId = signal<string | null>(null);

// What the editor holds: a new subagent (no id) or the edit of a stored one at its revision.
export interface SubagentDraft {
  subagentId: string | null;
  revision: number | null;
  name: string;
  description: string;
  rolePrompt: string;
  memberNames: string[];
}

export const draft = signal<SubagentDraft | null>(null);

export function emptyDraft(): SubagentDraft {
  return { subagentId: null, revision: null, name: '', description: '', rolePrompt: '', memberNames: [] };
}

export function draftOf(entry: SubagentEntry): SubagentDraft {
  return {
    subagentId: entry.subagent.id,
    revision: entry.subagent.revision,
    name: entry.subagent.name,
    description: entry.subagent.description,
    rolePrompt: entry.subagent.rolePrompt,
    memberNames: entry.members.map((member) => member.name),
  };
}

export function draftChanged(current: SubagentDraft, original: SubagentDraft): boolean {
  return (
    current.name !== original.name ||
    current.description !== original.description ||
    current.rolePrompt !== original.rolePrompt ||
    current.memberNames.length !== original.memberNames.length ||
    current.memberNames.some((name, index) => name !== original.memberNames[index])
  );
}

export function actionOf(value: SubagentDraft): SubagentAction {
  const fields = {
    name: value.name,
    description: value.description,
    rolePrompt: value.rolePrompt,
    memberNames: [...value.memberNames],
  };
  if (value.subagentId === null || value.revision === null) return { kind: 'create', ...fields };
  return { kind: 'save', subagentId: value.subagentId, revision: value.revision, ...fields };
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export function filterSubagents(entries: readonly SubagentEntry[], text: string): SubagentEntry[] {
  const needle = searchForm(text.trim());
  return entries
    .filter(
      (entry) =>
        !needle ||
        searchForm(entry.subagent.name).includes(needle) ||
        searchForm(entry.subagent.description).includes(needle) ||
        entry.members.some((member) => searchForm(member.name).includes(needle)),
    )
    .sort((a, b) => collator.compare(a.subagent.name, b.subagent.name));
}

export const visibleSubagents = computed(() =>
  filterSubagents(subagentsView.data.value?.subagents ?? [], subagentSearch.value),
);

export const selectedSubagent = computed(
  () => subagentsView.data.value?.subagents.find((entry) => entry.subagent.id === selectedSubagentId.value) ?? null,
);

// A change that needs the user's yes: what the preview says it will do, and the request
// that carries the confirmation when the user agrees.
export interface PendingChange {
  preview: SubagentPreview;
  request: SubagentRequest;
}

export type ChangeOutcome =
  | { kind: 'done'; result: SubagentCommandResult; subagentId: string | null }
  | { kind: 'unchanged' }
  | { kind: 'confirm'; pending: PendingChange };

// Sends a change. Create, install and uninstall go at once. A save or a delete is previewed
// first: when it changes nothing the user is told so, when it changes no agent it goes on
// with the preview's confirmation, and otherwise the user is asked.
export async function requestChange(action: SubagentAction): Promise<ChangeOutcome> {
  const requestId = newRequestId();
  if (action.kind === 'create' || action.kind === 'install' || action.kind === 'uninstall') {
    const result = await client.command_subagent({ request: { requestId, action, confirmation: null } });
    // A subagent made by a request carries the request's id.
    const subagentId = action.kind === 'create' ? requestId : action.subagentId;
    return { kind: 'done', result, subagentId };
  }
  const preview = await client.preview_subagent({ request: { requestId, action, confirmation: null } });
  if (preview.unchanged) return { kind: 'unchanged' };
  const request: SubagentRequest = { requestId, action, confirmation: preview.confirmation };
  if (action.kind === 'save' && preview.agents.length === 0) {
    return confirmChange({ preview, request });
  }
  return { kind: 'confirm', pending: { preview, request } };
}

export async function confirmChange(pending: PendingChange): Promise<ChangeOutcome> {
  const result = await client.command_subagent({ request: pending.request });
  const action = pending.request.action;
  return { kind: 'done', result, subagentId: action.kind === 'save' ? action.subagentId : null };
}

// The files a change would touch on one agent, without changing anything: what an install
// would write, or what an uninstall would take away.
export async function previewOnAgent(action: 'install' | 'uninstall', subagentId: string, agentId: string) {
  return client.preview_subagent({
    request: { requestId: newRequestId(), action: { kind: action, subagentId, agentId }, confirmation: null },
  });
}

// The files each installation was last seen kept in, as its uninstall preview named them, by
// subagent, agent and the revision the installation wrote. A file changed outside Corvane stops
// that preview, and the snapshot does not name the files: these still say which file it is.
const keptFiles = new Map<string, readonly string[]>();
const keptKey = (subagentId: string, agentId: string, revision: number | null) => `${subagentId}\u0000${agentId}\u0000${revision ?? ''}`;

export function rememberKeptFiles(subagentId: string, agentId: string, revision: number | null, paths: readonly string[]) {
  if (paths.length > 0) keptFiles.set(keptKey(subagentId, agentId, revision), [...paths]);
}

export function keptFilesOf(subagentId: string, agentId: string, revision: number | null): readonly string[] {
  return keptFiles.get(keptKey(subagentId, agentId, revision)) ?? [];
}

export function listenToSubagents() {
  events['subagents://invalidated']((payload) => {
    const query = invalidationQuery(payload);
    if (query !== null && query !== 'subagents_snapshot') return;
    void subagentsView.reload();
  });
}
