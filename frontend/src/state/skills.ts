// The skills library as the back end last reported it, the list's filters and selection,
// and the detail of the chosen skill. Every change goes through a command; the views are
// read again when the back end says the library changed.
import { computed, signal } from '@preact/signals';
import { client, events, invalidationQuery } from '../client';
import type {
  AgentApplicationState,
  AgentDescriptor,
  ApplicationStateName,
  SkillApplication,
  SkillSummary,
} from '../client/types';
import { newRequestId, resource } from './resource';

export const skillsView = resource(() => client.skills_snapshot({}));

export type StateFilter = 'all' | 'applied' | 'not_applied' | 'needs_attention' | 'unavailable';

export const search = signal('');
export const agentFilter = signal<string>('all');
export const stateFilter = signal<StateFilter>('all');
export const selectedId = signal<string | null>(null);
export const checked = signal<ReadonlySet<string>>(new Set());

export const agents = computed<AgentDescriptor[]>(() =>
  [...(skillsView.data.value?.agents ?? [])].sort((a, b) => a.order - b.order),
);

function matchesState(applications: SkillApplication[], filter: StateFilter): boolean {
  if (filter === 'all') return true;
  const wanted: Record<Exclude<StateFilter, 'all'>, ApplicationStateName[]> = {
    applied: ['enabled'],
    not_applied: ['disabled'],
    needs_attention: ['needs_attention'],
    unavailable: ['unavailable'],
  };
  return applications.some((entry) => wanted[filter].includes(entry.application.state));
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// The skills the list shows, in name order; the filters are applied on every keystroke.
export function filterSkills(
  skills: readonly SkillSummary[],
  text: string,
  agentId: string,
  state: StateFilter,
): SkillSummary[] {
  const needle = text.trim().toLocaleLowerCase();
  return skills
    .filter((skill) => {
      if (needle && !skill.name.toLocaleLowerCase().includes(needle)) return false;
      const applications =
        agentId === 'all' ? skill.applications : skill.applications.filter((a) => a.agent.id === agentId);
      return matchesState(applications, state);
    })
    .sort((a, b) => collator.compare(a.name, b.name));
}

export const visibleSkills = computed(() =>
  filterSkills(skillsView.data.value?.skills ?? [], search.value, agentFilter.value, stateFilter.value),
);

export const detail = resource(async () => {
  const id = selectedId.value;
  return id ? client.skill_detail({ centerId: id }) : null;
});

export function selectSkill(id: string | null) {
  if (selectedId.value === id) return;
  selectedId.value = id;
  detail.data.value = null;
  void detail.reload();
}

export function toggleChecked(id: string) {
  const next = new Set(checked.value);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  checked.value = next;
}

export function setChecked(ids: Iterable<string>) {
  checked.value = new Set(ids);
}

// Which skill and agent pairs have a change under way, so their toggles show it.
export const pending = signal<ReadonlySet<string>>(new Set());
const pendingKey = (centerId: string, agentId: string) => `${centerId}\u0000${agentId}`;
export const isPending = (centerId: string, agentId: string) =>
  pending.value.has(pendingKey(centerId, agentId));

function markPending(key: string, on: boolean) {
  const next = new Set(pending.value);
  if (on) next.add(key);
  else next.delete(key);
  pending.value = next;
}

export async function commandApplication(
  centerId: string,
  agentId: string,
  command: 'enable' | 'disable',
) {
  const key = pendingKey(centerId, agentId);
  markPending(key, true);
  try {
    return await client.command_skill_application({ centerId, agentId, command });
  } finally {
    markPending(key, false);
  }
}

export interface BatchOutcome {
  done: string[];
  failed: { id: string; error: unknown }[];
}

// While a batch runs, the list is not read again after each of its changes but once when the
// batch ends: a hundred changes would otherwise ask for a hundred lists.
let batchesRunning = 0;
let invalidatedDuringBatch = false;

function reloadSkills() {
  void skillsView.reload();
  if (selectedId.value) void detail.reload();
}

// Applies or withdraws several skills for one agent or every detected agent, one request per
// skill against the revision the list showed.
export async function applyBatch(
  ids: readonly string[],
  target: { kind: 'agent'; agentId: string } | { kind: 'all_detected' },
  command: 'enable' | 'disable',
  onProgress: (done: number) => void,
): Promise<BatchOutcome> {
  const skills = new Map((skillsView.data.value?.skills ?? []).map((skill) => [skill.id, skill]));
  const outcome: BatchOutcome = { done: [], failed: [] };
  batchesRunning += 1;
  try {
    for (const id of ids) {
      const skill = skills.get(id);
      const revision =
        target.kind === 'agent'
          ? skill?.applications.find((entry) => entry.agent.id === target.agentId)?.revision
          : skill?.master?.revision;
      try {
        await client.set_skill_applications({
          request: { centerId: id, target, command, revision: revision ?? '', requestId: newRequestId() },
        });
        outcome.done.push(id);
      } catch (error) {
        outcome.failed.push({ id, error });
      }
      onProgress(outcome.done.length + outcome.failed.length);
    }
  } finally {
    batchesRunning -= 1;
    if (batchesRunning === 0 && invalidatedDuringBatch) {
      invalidatedDuringBatch = false;
      reloadSkills();
    }
  }
  return outcome;
}

// Follows the library's announcements; answers the function that stops following them.
export function listenToSkills(): () => void {
  return events['skills://invalidated']((payload) => {
    const query = invalidationQuery(payload);
    if (query !== null && query !== 'skills_snapshot') return;
    if (batchesRunning > 0) {
      invalidatedDuringBatch = true;
      return;
    }
    reloadSkills();
  });
}

// The agent's own folder, with other content, stands where the skill would go: the user decides
// between them rather than switching the skill on.
export function isAgentConflict(entry: AgentApplicationState): boolean {
  return entry.state === 'needs_attention' || (entry.reasonCode === 'target_occupied' && entry.contentRelation === 'different');
}
