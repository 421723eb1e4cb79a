// The agents of this device as the other views describe them: the skills view (availability,
// skill folder, the skills' state in each agent), the extension registry (the extension that
// describes the agent), the subagents view (what the agent supports for subagents) and the
// agents whose programs can run work. Also the saved originals, which only a skill's detail
// lists: they are read from the details of the skills applied to the agent.
import { computed, signal } from '@preact/signals';
import { client } from '../client';
import type {
  AgentChoice,
  AgentDescriptor,
  AgentOriginal,
  ExtensionRecord,
  SkillApplication,
  SkillSummary,
  SourceRecord,
  StoredItem,
  SubagentCapability,
} from '../client/types';
import { agentExtensionOf, agentExtensionRunning, extensionKind, extensionsView } from './extensions';
import { k_agent_provider, lastPart, nameKey } from './ownSkills';
import { awaitsRefresh } from './sourceRecords';
import { agents, heldByOther, isOwnFolder, occupiedWhereLinked, readSkillDetails, skillsView } from './skills';
import { subagentsView } from './subagents';
import { agentName } from '../ui/AgentToggles';

export const selectedAgentId = signal<string | null>(null);

export interface AgentConflict {
  skill: SkillSummary;
  application: SkillApplication;
}

export type AgentExtensionOff = 'disabled' | 'removed' | 'not_running';

export interface AgentSummary {
  agent: AgentDescriptor;
  // Found, but not managed: a folder on the way to its skills is a link, or not a folder.
  leftOut: boolean;
  // Described by a running extension, and known to the library from before (skills applied
  // there, its own folder read as a source), but its program is not found now.
  missing: boolean;
  // Known to the library from before, but no extension of it runs: why, for the way back. Such
  // an agent is also `missing`, since nothing of it is read now.
  extensionOff: AgentExtensionOff | null;
  applied: number;
  conflicts: AgentConflict[];
  // The library's links in its folder that are missing or out of date: applying again repairs them.
  repairs: number;
  // The library's links in its folder that something of the agent's own took the place of:
  // withdrawn first, then decided on.
  replaced: number;
  extension: ExtensionRecord | null;
  capability: SubagentCapability | null;
  program: AgentChoice | null;
  references: number | null;
}

function applicationFor(skill: SkillSummary, agentId: string): SkillApplication | undefined {
  return skill.applications.find((entry) => entry.agent.id === agentId);
}

// The skills whose place in the agent's folder is taken by a folder the agent had itself.
export function conflictsOf(skills: readonly SkillSummary[], agentId: string): AgentConflict[] {
  const found: AgentConflict[] = [];
  for (const skill of skills) {
    const application = applicationFor(skill, agentId);
    if (application && isOwnFolder(application.application)) found.push({ skill, application });
  }
  return found;
}

// The skills whose place in the agent's folder holds something Corvane did not make and does
// not replace (another tool's link, a file), in name order: nothing to decide on, only to be
// found, with where it is.
export function heldPlacesOf(skills: readonly SkillSummary[], agentId: string): AgentConflict[] {
  const found: AgentConflict[] = [];
  for (const skill of skills) {
    const application = applicationFor(skill, agentId);
    if (application && heldByOther(application.application)) found.push({ skill, application });
  }
  return found.sort((a, b) => a.skill.name.localeCompare(b.skill.name));
}

// A library skill's link in the agent's folder that is missing, out of date or pointing at
// nothing: the skill is still applied there, and applying it again puts the link right.
export function needsRepair(application: SkillApplication): boolean {
  return application.application.state === 'needs_attention';
}

export function summarizeAgent(
  agent: AgentDescriptor,
  skills: readonly SkillSummary[],
  records: readonly ExtensionRecord[],
  capabilities: readonly { agent: AgentDescriptor; capability: SubagentCapability }[],
  programs: readonly AgentChoice[],
  counts: Readonly<Record<string, number>> | null,
): AgentSummary {
  let applied = 0;
  let repairs = 0;
  let replaced = 0;
  for (const skill of skills) {
    const application = applicationFor(skill, agent.id);
    if (application?.application.state === 'enabled') applied += 1;
    else if (application && needsRepair(application)) repairs += 1;
    else if (application && occupiedWhereLinked(application.application)) replaced += 1;
  }
  // The enabled, present agent extension of this agent, else whichever record names it.
  const named = records.filter((record) => extensionKind(record.capability) === 'agent' && record.agentId === agent.id);
  const extension = named.find((record) => record.enabled && !record.removed) ?? named[0] ?? null;
  return {
    agent,
    leftOut: false,
    missing: false,
    extensionOff: null,
    applied,
    conflicts: conflictsOf(skills, agent.id),
    repairs,
    replaced,
    extension,
    capability: capabilities.find((entry) => entry.agent.id === agent.id)?.capability ?? null,
    program: programs.find((entry) => entry.agentId === agent.id) ?? null,
    references: counts ? (counts[agent.id] ?? 0) : null,
  };
}

export const programs = signal<AgentChoice[]>([]);

// The agents listed since the page started, by id: one whose program is no longer found keeps
// its name and folder where it is still named.
const lastListed = new Map<string, AgentDescriptor>();

// An agent's name wherever it is named by id: as listed (now or earlier), else by the extension
// that describes it, else the id itself.
export function agentNameById(id: string): string {
  const view = skillsView.data.value;
  const agent = view?.agents?.find((entry) => entry.id === id) ?? view?.leftOutAgents?.find((entry) => entry.id === id) ?? lastListed.get(id);
  if (agent) return agentName(agent);
  const named = (extensionsView.data.value?.records ?? []).filter((entry) => extensionKind(entry.capability) === 'agent' && entry.agentId === id);
  return (named.find((entry) => !entry.removed) ?? named[0])?.name ?? id;
}

// An agent the back end does not list now, as it was last listed (its name and folder), else
// by its extension's name, out of use for `code`.
function unlistedAgent(id: string, extensionName: string, code: string): AgentDescriptor {
  const seen = lastListed.get(id);
  return {
    id,
    displayName: seen?.displayName ?? extensionName,
    displayNameKey: seen?.displayNameKey ?? '',
    order: seen?.order ?? Number.MAX_SAFE_INTEGER,
    userSkillsPath: seen?.userSkillsPath ?? '',
    canCreateRoot: seen?.canCreateRoot ?? false,
    availability: { state: 'unavailable', code, message: '' },
  };
}

// The agents the library knows (skills applied there, its own folder read as a source) whose
// extension runs, yet which are not listed: their programs are not found now.
function missingAgents(listed: ReadonlySet<string>): AgentDescriptor[] {
  const registry = extensionsView.data.value;
  if (!registry) return [];
  const found = new Map<string, AgentDescriptor>();
  for (const record of registry.records) {
    const id = record.agentId;
    if (!id || extensionKind(record.capability) !== 'agent' || !record.enabled || record.removed) continue;
    if (!registry.activeIds.includes(record.id) || listed.has(id) || found.has(id)) continue;
    if ((registry.relationshipCounts[id] ?? 0) === 0) continue;
    found.set(id, unlistedAgent(id, record.name, 'agent_not_found'));
  }
  return [...found.values()];
}

// The agents the library knows whose extension does not run (disabled, removed, or not loaded
// at this start): their links stay in their folders, and their rows say how to bring them back.
function agentsOutOfUse(listed: ReadonlySet<string>): { agent: AgentDescriptor; off: AgentExtensionOff }[] {
  const registry = extensionsView.data.value;
  if (!registry) return [];
  const found = new Map<string, { agent: AgentDescriptor; off: AgentExtensionOff }>();
  const ids = new Set(registry.records.filter((record) => extensionKind(record.capability) === 'agent' && record.agentId).map((record) => record.agentId));
  for (const id of ids) {
    if (listed.has(id) || agentExtensionRunning(registry, id)) continue;
    if ((registry.relationshipCounts[id] ?? 0) === 0) continue;
    const record = agentExtensionOf(registry.records, id)!;
    found.set(id, {
      agent: unlistedAgent(id, record.name, 'agent_extension_off'),
      off: record.removed ? 'removed' : !record.enabled ? 'disabled' : 'not_running',
    });
  }
  return [...found.values()];
}

// The agents Corvane manages, then those it found and left out, which keep their row so that
// the reason and what they hold are seen where the user looks for them, then those whose
// programs went missing, then those whose extensions do not run.
export const agentSummaries = computed<AgentSummary[]>(() => {
  const skills = skillsView.data.value?.skills ?? [];
  const registry = extensionsView.data.value;
  const summarize = (agent: AgentDescriptor) =>
    summarizeAgent(
      agent,
      skills,
      registry?.records ?? [],
      subagentsView.data.value?.agents ?? [],
      programs.value,
      registry ? registry.relationshipCounts : null,
    );
  const managed = agents.value.map(summarize);
  const known = new Set(agents.value.map((agent) => agent.id));
  const leftOutAgents = (skillsView.data.value?.leftOutAgents ?? []).filter((agent) => !known.has(agent.id));
  for (const agent of [...agents.value, ...leftOutAgents]) lastListed.set(agent.id, agent);
  const leftOut = leftOutAgents.map((agent) => ({ ...summarize(agent), leftOut: true, applied: 0, conflicts: [], repairs: 0, replaced: 0 }));
  const listed = new Set([...known, ...leftOutAgents.map((agent) => agent.id)]);
  const missing = skillsView.data.value
    ? missingAgents(listed).map((agent) => ({ ...summarize(agent), missing: true, applied: 0, conflicts: [], repairs: 0, replaced: 0 }))
    : [];
  const missingIds = new Set(missing.map((summary) => summary.agent.id));
  const off = skillsView.data.value
    ? agentsOutOfUse(new Set([...listed, ...missingIds])).map(({ agent, off }) => ({
        ...summarize(agent),
        missing: true,
        extensionOff: off,
        applied: 0,
        conflicts: [],
        repairs: 0,
        replaced: 0,
      }))
    : [];
  return [...managed, ...leftOut, ...missing, ...off];
});

export const selectedAgent = computed(
  () => agentSummaries.value.find((summary) => summary.agent.id === selectedAgentId.value) ?? null,
);

// ---------------------------------------------------------------------------------------
// The skills in the agent's folder

export interface AppliedSkill {
  skill: SkillSummary;
  application: SkillApplication;
}

// The library skills linked into the agent's folder (applied, or linked and in need of a
// repair), in name order.
export function appliedSkillsOf(skills: readonly SkillSummary[], agentId: string): AppliedSkill[] {
  const found: AppliedSkill[] = [];
  for (const skill of skills) {
    const application = applicationFor(skill, agentId);
    if (application?.application.relationExists) found.push({ skill, application });
  }
  return found.sort((a, b) => a.skill.name.localeCompare(b.skill.name));
}


// What the agent's own folder holds that is not one of the library's links: the folders the
// agent had itself, whether or not the library has since taken them in.
export function ownFoldersOf(items: readonly StoredItem[], applied: readonly AppliedSkill[]): StoredItem[] {
  const linked = new Set<string>();
  for (const { skill, application } of applied) {
    linked.add(nameKey(skill.name));
    if (application.application.entryPath) linked.add(nameKey(lastPart(application.application.entryPath)));
  }
  return items.filter((item) => !linked.has(nameKey(item.name)) && !linked.has(nameKey(lastPart(item.relative_path))));
}

// Whether the agents' kind of source has read the agent's own folder as it is on this
// computer. A source written again with a library taken from a backup or the cloud lists
// nothing until it is read again, whatever the folder holds.
export function ownFolderRead(sources: readonly SourceRecord[], agentId: string): boolean {
  const own = sources.filter((source) => ownFolderAgent(source) === agentId);
  return own.length > 0 && !own.some(awaitsRefresh);
}

// The agent whose own user folder the source is, if it is one.
export function ownFolderAgent(source: SourceRecord): string | null {
  if (source.provider_id !== k_agent_provider) return null;
  const metadata = (typeof source.metadata === 'object' && source.metadata !== null ? source.metadata : {}) as Record<string, unknown>;
  return metadata.agentSourceKind === 'user' && typeof metadata.agentId === 'string' ? metadata.agentId : null;
}

export async function loadPrograms() {
  try {
    programs.value = await client.description_translation_agents();
  } catch {
    // Shown as not known; the other facts of the agent still stand.
  }
}

// ---------------------------------------------------------------------------------------
// Saved originals

interface ReadOriginals {
  key: string;
  originals: AgentOriginal[];
}

const read = new Map<string, ReadOriginals>();
const slotOf = (agentId: string, id: string) => `${agentId}\u0000${id}`;

// An original is saved when the library skill takes the place of the agent's own folder, so
// only skills applied to the agent (or still linked there) can have one for it, and those
// withdrawn since whose detail listed one: withdrawing keeps the original. The detail of each
// is read once per state of its application: the application's revision changes with the
// agent's entry.
// `everything`: every skill with a place in the agent, those withdrawn before the page read them
// too.
export function originalCandidates(skills: readonly SkillSummary[], agentId: string, everything = false): { id: string; key: string }[] {
  const found: { id: string; key: string }[] = [];
  for (const skill of skills) {
    const application = applicationFor(skill, agentId);
    if (!application) continue;
    const linked = application.application.state === 'enabled' || application.application.relationExists;
    if (everything || linked || (read.get(slotOf(agentId, skill.id))?.originals.length ?? 0) > 0) {
      found.push({ id: skill.id, key: `${application.revision}\u0000${skill.artifactHash}` });
    }
  }
  return found;
}

// Whether a skill's detail must be read for the agent: not read for this state of its
// application, or it listed an original, which exporting leaves in place.
function unknownFor(agentId: string, id: string, key: string): boolean {
  const known = read.get(slotOf(agentId, id));
  return !known || known.key !== key || known.originals.length > 0;
}
export const originals = signal<ReadonlyMap<string, AgentOriginal[]>>(new Map());
export const originalsScan = signal<{ done: number; total: number } | null>(null);
export const originalsError = signal<unknown>(null);

let scanGeneration = 0;

// Reads the details that are not known for their current state, a few at a time; details
// that listed an original are always read again, since exporting one leaves the entry as it
// was.
// The skills an agent's scan passes over (not linked there now, not read with an original since
// the page started): a skill withdrawn from it before keeps its original, which only reading
// them all finds.
export function unreadForOriginals(agentId: string): string[] {
  const linked = new Set(originalCandidates(skillsView.data.value?.skills ?? [], agentId).map(({ id }) => id));
  return (skillsView.data.value?.skills ?? [])
    .filter((skill) => !linked.has(skill.id) && applicationFor(skill, agentId) !== undefined && !read.has(slotOf(agentId, skill.id)))
    .map((skill) => skill.id);
}

// `everything`: every skill with a place in the agent, the withdrawn ones too.
export async function scanOriginals(agentId: string, parallel = 4, everything = false) {
  const mine = ++scanGeneration;
  const candidates = originalCandidates(skillsView.data.value?.skills ?? [], agentId, everything);
  const keys = new Map(candidates.map(({ id, key }) => [id, key]));
  const wanted = candidates.filter(({ id, key }) => unknownFor(agentId, id, key)).map(({ id }) => id);
  originalsError.value = null;
  originalsScan.value = { done: 0, total: wanted.length };
  let done = 0;
  const counted = () => {
    done += 1;
    if (mine === scanGeneration) originalsScan.value = { done, total: wanted.length };
  };
  const byId = new Map((skillsView.data.value?.skills ?? []).map((skill) => [skill.id, skill]));
  await readSkillDetails(
    wanted,
    (detail, id) => {
      read.set(slotOf(agentId, id), { key: keys.get(id)!, originals: detail.originalContents });
      // A detail lists the originals of every agent: the other agents' pages need not read it
      // again for the same state of their applications.
      const skill = byId.get(id);
      for (const { agent } of skill?.applications ?? []) {
        if (agent.id === agentId) continue;
        const [candidate] = originalCandidates([skill!], agent.id);
        if (candidate) read.set(slotOf(agent.id, id), { key: candidate.key, originals: detail.originalContents });
      }
      counted();
    },
    {
      parallel,
      going: () => mine === scanGeneration,
      failed: (id, error) => {
        read.delete(slotOf(agentId, id));
        originalsError.value = error;
        counted();
      },
    },
  );
  if (mine !== scanGeneration) return;
  const found = new Map<string, AgentOriginal[]>();
  for (const { id } of candidates) {
    const value = read.get(slotOf(agentId, id));
    if (value && value.originals.length > 0) found.set(id, value.originals);
  }
  originals.value = found;
  originalsScan.value = null;
}

// Every saved original of the library, for a screen that must name them all (a backup holds
// none of them). Each skill's detail lists its originals for every agent; it is read once for
// all the agents it is applied to, through the same memory of details as an agent's scan.
export async function readAllOriginals(skills: readonly SkillSummary[], parallel = 4): Promise<AgentOriginal[]> {
  const bySkill = new Map<string, { agentId: string; key: string }[]>();
  for (const skill of skills) {
    for (const { agent } of skill.applications) {
      for (const { id, key } of originalCandidates([skill], agent.id)) {
        const slots = bySkill.get(id) ?? [];
        slots.push({ agentId: agent.id, key });
        bySkill.set(id, slots);
      }
    }
  }
  const wanted = [...bySkill].filter(([id, slots]) => slots.some(({ agentId, key }) => unknownFor(agentId, id, key))).map(([id]) => id);
  await readSkillDetails(
    wanted,
    (detail, id) => {
      for (const { agentId, key } of bySkill.get(id)!) read.set(slotOf(agentId, id), { key, originals: detail.originalContents });
    },
    {
      parallel,
      // A detail that cannot be read now leaves its originals unnamed until the next reading.
      failed: (id) => {
        for (const { agentId } of bySkill.get(id)!) read.delete(slotOf(agentId, id));
      },
    },
  );
  const found = new Map<string, AgentOriginal>();
  for (const [id, slots] of bySkill) {
    for (const { agentId } of slots) {
      for (const original of read.get(slotOf(agentId, id))?.originals ?? []) found.set(original.id, original);
    }
  }
  return [...found.values()];
}

// The saved originals of one agent, with the skill they belong to.
export function originalsOf(agentId: string, byCenter: ReadonlyMap<string, AgentOriginal[]>) {
  const list: AgentOriginal[] = [];
  for (const entries of byCenter.values()) for (const original of entries) if (original.agentId === agentId) list.push(original);
  return list.sort((a, b) => b.createdAt - a.createdAt);
}
