// What the agents already have of their own: the skills in each agent's own skill folder, as
// the agents' kind of source lists them. The page reads the agents' folders once when the
// library is empty and they were never read, so a first start shows them; reading a folder
// changes nothing in it.
import { computed, effect } from '@preact/signals';
import { client } from '../client';
import type { StoredItem } from '../client/types';
import { discoveryView, sources } from './discovery';
import { agents, skillsView } from './skills';

export const k_agent_provider = 'agent-filesystem';

export interface OwnSkills {
  agentId: string;
  items: StoredItem[];
}

// How a skill's name is matched with a folder an agent has: the same letters whatever their case
// or their composition.
export const nameKey = (name: string) => name.normalize('NFC').toLocaleLowerCase();
// Whether a name's letters are written decomposed (a letter and its accent apart, as macOS
// writes names): it then reads like its composed twin on screen while differing in its bytes.
export const writtenDecomposed = (name: string) => name !== name.normalize('NFC');
// The last part of a path, the folder's own name.
export const lastPart = (path: string) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? path;

function metadataText(metadata: unknown, key: string): string | null {
  if (typeof metadata !== 'object' || metadata === null) return null;
  const value = (metadata as Record<string, unknown>)[key];
  return typeof value === 'string' ? value : null;
}

// Per detected agent, the skills in its own user folder, leaving out the library's own links
// (a skill applied there is the library's, not the agent's).
export const ownSkills = computed<OwnSkills[]>(() => {
  const applied = new Set<string>();
  for (const skill of skillsView.data.value?.skills ?? []) {
    for (const { agent, application } of skill.applications) {
      if (application.relationExists) applied.add(`${agent.id}\u0000${nameKey(skill.name)}`);
    }
  }
  const byAgent = new Map<string, StoredItem[]>();
  for (const source of sources.value) {
    if (source.provider_id !== k_agent_provider) continue;
    if (metadataText(source.metadata, 'agentSourceKind') !== 'user') continue;
    const agentId = metadataText(source.metadata, 'agentId');
    if (!agentId || !agents.value.some((agent) => agent.id === agentId)) continue;
    const items = source.items.filter((item) => !applied.has(`${agentId}\u0000${nameKey(item.name)}`));
    byAgent.set(agentId, [...(byAgent.get(agentId) ?? []), ...items]);
  }
  return agents.value
    .filter((agent) => (byAgent.get(agent.id) ?? []).length > 0)
    .map((agent) => ({ agentId: agent.id, items: byAgent.get(agent.id)! }));
});

// What the agent's own user folder holds as the agents' kind of source last read it, whether or
// not Corvane manages the agent.
export function ownItemsOf(agentId: string): StoredItem[] {
  return sources.value
    .filter(
      (source) =>
        source.provider_id === k_agent_provider &&
        metadataText(source.metadata, 'agentSourceKind') === 'user' &&
        metadataText(source.metadata, 'agentId') === agentId,
    )
    .flatMap((source) => source.items)
    .sort((a, b) => a.name.localeCompare(b.name));
}

// The agents whose own folder already holds a skill of this name.
export function agentsHolding(name: string): string[] {
  const key = nameKey(name);
  return ownSkills.value.filter((entry) => entry.items.some((item) => nameKey(item.name) === key)).map((entry) => entry.agentId);
}

export const agentSourcesRead = computed(() =>
  sources.value.some((source) => source.provider_id === k_agent_provider),
);

let looked = false;

// Reads the agents' folders once per start when nothing was read of them yet.
export async function lookAtAgentFolders(): Promise<void> {
  if (looked) return;
  const view = discoveryView.data.value;
  if (!view || agentSourcesRead.value) return;
  if (!view.providers.some((provider) => provider.id === k_agent_provider && provider.availability.state === 'available')) return;
  looked = true;
  try {
    await client.refresh_sources({ providerId: k_agent_provider });
  } catch {
    // Nothing is shown of them; the agents' tab of the sources can read them again.
  }
}

// The look does not wait for the empty library's screen to stay up: a user who adds a folder
// at once, before the sources were read, still sees which of its skills the agents hold.
effect(() => {
  const library = skillsView.data.value;
  if (!library || library.skills.length > 0 || !discoveryView.data.value) return;
  void lookAtAgentFolders();
});
