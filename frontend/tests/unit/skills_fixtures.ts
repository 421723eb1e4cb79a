// Skills, agents and found skills in the forms the back end sends, and the few steps that put
// them on a screen over the fake shell.
import { afterAll, afterEach, beforeAll } from 'vitest';
import type { ComponentChild } from 'preact';
import type { AgentDescriptor, DiscoverySnapshot, SkillSummary, SkillsView, StoredItem, SubagentEntry, SubagentsView } from '../../src/client/types';
import { confirmation, confirmFailure } from '../../src/areas/discovery/decisions';
import { decisionTab } from '../../src/areas/discovery/place';
import { language } from '../../src/i18n';
import { discoveryView, leaveDecisions } from '../../src/state/discovery';
import { selectedAgentId } from '../../src/state/agents';
import { batchApplied, batchDecisions, batchFailures, detail, selectSkill, setChecked, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell, type Handler } from './fake_shell';
import { MiniElement } from './mini_dom';
import { mount, settle, unmount } from './screen';

// The library's lines: an agent as a skill's application names it, and the library of skills
// that claude and codex can take.
export const agent = (id: string) => ({ id, displayName: id, displayNameKey: id, order: id === 'claude' ? 0 : 1, availability: { state: 'available' } });

export const line = (agentId: string, state: string, extra: Record<string, unknown> = {}) => ({
  agent: agent(agentId),
  application: { state, relationExists: false, reasonCode: null, actions: state === 'disabled' ? ['enable'] : [], entryPath: null, ...extra },
  revision: `rev-${agentId}`,
});

// The toggle of Codex on the Skills row of the skill named `name`.
export const codexToggle = (root: MiniElement, name: string) =>
  root.querySelector(`[data-testid="skill-row"][data-name="${name}"] [data-testid="toggle-codex"]`);

// The agent's own folder holds a different skill of the name.
export const occupied = (agentId: string) => line(agentId, 'unavailable', { reasonCode: 'target_occupied', contentRelation: 'different' });

export function library(skills: { id: string; applications: unknown[] }[]): SkillsView {
  return {
    skills: skills.map(({ id, applications }) => ({ id, name: id, artifactHash: 'h', master: { revision: `rev-${id}` }, applications })),
    agents: [agent('claude'), agent('codex')],
    total: skills.length,
    storageIssues: [],
  } as unknown as SkillsView;
}

// Claude Code with its user folder, and the skills found in that folder.
export const claude: AgentDescriptor = {
  id: 'claude',
  displayName: 'Claude Code',
  displayNameKey: 'agent.claude.none',
  order: 0,
  availability: { state: 'available' },
  userSkillsPath: '/home/u/.claude/skills',
  canCreateRoot: true,
};

export const ownItem = (name: string, change: Partial<StoredItem> = {}): StoredItem =>
  ({
    id: `i-${name}`,
    name,
    kind: 'skill',
    relative_path: name,
    decision: 'pending',
    source_id: 's-claude',
    source_provider_id: 'agent-filesystem',
    source_name: 'Claude Code',
    name_conflict: false,
    content_hash: `own-${name}`,
    read_token: {},
    ...change,
  }) as StoredItem;

// The library with Claude Code as its one agent, and Claude Code's folder as a source holding
// `items` (no source at all for null).
export function showLibrary(skills: SkillSummary[], items: StoredItem[] | null) {
  skillsView.data.value = { agents: [claude], total: skills.length, skills, storageIssues: [] } as SkillsView;
  discoveryView.data.value = {
    providers: [],
    operations: [],
    sources:
      items === null
        ? []
        : [{ id: 's-claude', provider_id: 'agent-filesystem', metadata: { agentId: 'claude', agentSourceKind: 'user' }, items }],
  } as unknown as DiscoverySnapshot;
}

// The answers the agents screen asks for as it opens, from what showLibrary put there.
export function agentsShell(extra: Record<string, Handler> = {}) {
  return fakeShell({
    extension_snapshot: () => ({ records: [], relationshipCounts: {} }),
    subagents_snapshot: () => ({ agents: [], subagents: [] }),
    description_translation_agents: () => [],
    skills_snapshot: () => skillsView.data.value,
    discovery_snapshot: () => discoveryView.data.value,
    skill_detail: () => ({ originalContents: [] }),
    compare_discovery_content: () => new Promise(() => {}),
    ...extra,
  });
}

// A subagent whose member skill team-review codex has not got, and the subagents view with the
// one agent that installs it.
export const memberLacking: SubagentEntry = {
  subagent: { id: 's-1', name: 'reviewer', description: 'x', rolePrompt: 'y', revision: 1, members: [{ nameKey: 'team-review' }] },
  members: [{ nameKey: 'team-review', name: 'team-review', description: null, reasonCode: null }],
  agentIds: [],
  reasonCode: null,
  installations: [{
    agentId: 'codex', installed: false, revision: null, configurationState: 'not_installed',
    dependencyIssues: [{ nameKey: 'team-review', reasonCode: 'subagent_dependencies_not_enabled' }], loadState: 'unknown', diagnostics: [],
  }],
} as SubagentEntry;

export const subagentsView = (shown: AgentDescriptor) =>
  ({
    subagents: [], agents: [{ agent: shown, capability: { supported: true, mechanism: 'file', reload: 'restart', emptyPromptMinimumVersion: null } }],
    agentReferences: [], members: [], storageIssues: [],
  }) as SubagentsView;

// Found skills under a source of each source id they name.
export const snapshot = (items: StoredItem[]): DiscoverySnapshot =>
  ({
    providers: [],
    operations: [],
    sources: [...new Set(items.map((item) => item.source_id))].map((id) => ({ id, name: id, items: items.filter((item) => item.source_id === id) })),
  }) as unknown as DiscoverySnapshot;

// The skill pdf selected and its detail read over the fake shell, then `screen` drawn.
export async function openSkillDetail(handlers: Record<string, Handler>, discovery: () => DiscoverySnapshot, screen: ComponentChild) {
  const shell = fakeShell({ skills_snapshot: () => ({ skills: [] }), discovery_snapshot: discovery, ...handlers });
  discoveryView.data.value = discovery();
  selectSkill('pdf');
  await detail.reload();
  const root = await mount(screen);
  await settle(10);
  return { shell, root };
}

// The skills page's state as a fresh page has it: nothing checked, chosen or left by a batch.
export function resetSkillsPage() {
  setChecked([]);
  batchDecisions.value = [];
  batchFailures.value = [];
  batchApplied.value = null;
  selectSkill(null);
  skillsView.data.value = null;
  discoveryView.data.value = null;
  selectedAgentId.value = null;
}

// What a removal from Skills or a take-out from Discovery leaves behind: the chosen skill, the
// found skills read, a confirmation asked or refused, the decisions' tab and the language.
export function resetRemovalScreens() {
  selectSkill(null);
  discoveryView.data.value = null;
  confirmation.value = null;
  confirmFailure.value = null;
  leaveDecisions();
  decisionTab.value = 'pending';
  language.value = 'en';
}

// What a test of the Skills screens sets up and takes down: rows drawn at a fixed height, and
// after each test the screen it mounted unmounted, the lists' stand-in given back, the shell
// stopped and the page's state and language as a fresh page has them. The test keeps its screen
// and its lists' stand-in in the object answered.
export function skillsScreens(): { root: MiniElement | null; restoreLists: () => void } {
  const held = { root: null as MiniElement | null, restoreLists: () => {} };
  beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
  afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);
  afterEach(async () => {
    if (held.root) await unmount(held.root);
    held.root = null;
    held.restoreLists();
    held.restoreLists = () => {};
    stopShell();
    resetSkillsPage();
    language.value = 'en';
  });
  return held;
}
