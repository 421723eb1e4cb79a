// The agents' own folders as sources, after Corvane itself changed them: an apply or a withdraw
// puts the library's link into an agent's folder or takes it out, which the source's counts,
// read from the folder before, do not show until the folder is read again. Such a source is
// marked until it is read again; no folder is read for it.
import { effect, signal } from '@preact/signals';
import type { SkillsView, SourceRecord } from '../client/types';
import { sources } from './discovery';
import { k_agent_provider } from './ownSkills';
import { skillsView } from './skills';

function metadataText(metadata: unknown, key: string): string | null {
  if (typeof metadata !== 'object' || metadata === null) return null;
  const value = (metadata as Record<string, unknown>)[key];
  return typeof value === 'string' ? value : null;
}

// The agent whose own user folder the source is.
export function agentOfSource(source: SourceRecord): string | null {
  if (source.provider_id !== k_agent_provider) return null;
  if (metadataText(source.metadata, 'agentSourceKind') !== 'user') return null;
  return metadataText(source.metadata, 'agentId');
}

// What the source last read, so that a mark made before a later read no longer holds.
const readOf = (source: SourceRecord) =>
  [source.revision, source.status, ...source.items.map((item) => `${item.id}=${item.decision}`)].join('\u0000');

// Per agent, what its source had read when Corvane changed the agent's folder. A source read
// for the first time after the change counts the folder as it is, and is not marked.
const changedSince = signal<ReadonlyMap<string, string>>(new Map());

// Per agent, the skills linked into its folder, as the library view says.
function linkedByAgent(view: SkillsView): Map<string, string> {
  const linked = new Map<string, string[]>();
  for (const agent of view.agents) linked.set(agent.id, []);
  for (const skill of view.skills) {
    for (const { agent, application } of skill.applications) {
      if (application.relationExists) linked.get(agent.id)?.push(skill.id);
    }
  }
  return new Map([...linked].map(([agentId, ids]) => [agentId, ids.sort().join('\u0000')]));
}

let linkedBefore: Map<string, string> | null = null;

// Compares each new library view with the one before: the agents whose linked skills differ
// had their folders changed.
export function noteLibraryView(view: SkillsView | null) {
  if (!view) return;
  const linked = linkedByAgent(view);
  const before = linkedBefore;
  linkedBefore = linked;
  if (!before) return;
  const changed = [...linked].filter(([agentId, ids]) => before.has(agentId) && before.get(agentId) !== ids).map(([agentId]) => agentId);
  if (changed.length === 0) return;
  const next = new Map(changedSince.peek());
  for (const agentId of changed) {
    if (next.has(agentId)) continue;
    const source = sources.peek().find((entry) => agentOfSource(entry) === agentId);
    if (source) next.set(agentId, readOf(source));
  }
  if (next.size !== changedSince.peek().size) changedSince.value = next;
}

effect(() => noteLibraryView(skillsView.data.value));

// Whether the source's counts may be out of date: Corvane changed the agent's folder after the
// source last read it.
export function readBeforeChange(source: SourceRecord): boolean {
  const agentId = agentOfSource(source);
  const marked = agentId === null ? undefined : changedSince.value.get(agentId);
  return marked !== undefined && marked === readOf(source);
}

// A read of these sources was asked for: what they count is read again, whatever it finds.
export function readAgain(sources: readonly SourceRecord[]) {
  const agents = sources.map(agentOfSource).filter((agentId): agentId is string => agentId !== null);
  if (!agents.some((agentId) => changedSince.peek().has(agentId))) return;
  const next = new Map(changedSince.peek());
  for (const agentId of agents) next.delete(agentId);
  changedSince.value = next;
}

// For tests: forget what was seen.
export function forgetSeen() {
  linkedBefore = null;
  changedSince.value = new Map();
}
