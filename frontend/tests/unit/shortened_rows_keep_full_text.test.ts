// A list row shortens what does not fit (a long name, a description, a source's folder): each
// shortened text carries its whole text as its tooltip, and a found skill's marks sit in its
// text column, so they never take the place of its name.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, DiscoverySnapshot, ExtensionRegistryView, SkillsView, StoredItem } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { ExtensionsArea } from '../../src/areas/extensions/ExtensionsArea';
import { discoveryView } from '../../src/state/discovery';
import { extensionsView, selectedExtensionId } from '../../src/state/extensions';
import { selectedAgentId } from '../../src/state/agents';
import { skillsView } from '../../src/state/skills';
import { t, tn } from '../../src/i18n';
import { allByTestId, byTestId, MiniElement } from './mini_dom';
import { mount, stillLists, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';
import { extensionRecord } from './extension_fixtures';

const k_long_name = 'data-pipeline-orchestration-with-retries-and-backfills-for-teams';
const k_description = 'Guides the user through building a data pipeline that retries, backfills and reports what it did, step by step.';
const k_folder = `/home/me/work/${'shared-'.repeat(12)}agent-skills-maintained-by-platform-team`;

const agent = (id: string, name: string): AgentDescriptor => ({
  id,
  displayName: name,
  displayNameKey: `agent.${id}.none`,
  order: id === 'claude' ? 0 : 1,
  availability: { state: 'available' },
  userSkillsPath: `/home/me/.${id}/skills`,
  canCreateRoot: true,
});

const found = (id: string, name: string, change: Partial<StoredItem> = {}) =>
  ({
    id, name, decision: 'pending', kind: 'skill', relative_path: name, source_id: 's-team', source_provider_id: 'local-directory',
    source_name: 'agent-skills-maintained-by-platform-team', source_locator: k_folder, name_conflict: false, content_hash: 'h',
    read_token: {}, description: k_description, ...change,
  }) as unknown as StoredItem;

const discovery = {
  providers: [], operations: [], descriptionTranslations: [],
  sources: [{
    id: 's-team', provider_id: 'local-directory', name: 'agent-skills-maintained-by-platform-team', locator: k_folder, metadata: {},
    items: [found('i-long', k_long_name, { name_conflict: true }), found('i-short', 'a', { description: 'One-letter skill.' })],
  }],
} as unknown as DiscoverySnapshot;

const skills = {
  agents: [agent('claude', 'Claude Code'), agent('codex', 'Codex')],
  leftOutAgents: [],
  total: 0,
  skills: [],
  storageIssues: [],
} as unknown as SkillsView;

const registry = (): ExtensionRegistryView => ({
  revision: 1,
  records: [extensionRecord('agent.long', { name: 'An agent extension with a name far longer than its row', publisher: 'Platform Team of Example Corp', bundled: false, version: '12.4.0-rc.3' })],
  activeIds: ['agent.long'],
  pendingIds: [],
  relationshipCounts: {},
  sourceRelationshipCounts: {},
});

function answer() {
  fakeShell({
    discovery_snapshot: () => discovery,
    skills_snapshot: () => skills,
    extension_snapshot: () => registry(),
    subagents_snapshot: () => ({ agents: [], subagents: [] }),
    description_translation_agents: () => [],
    skill_detail: () => ({ originalContents: [] }),
  });
}

const textOf = (element: MiniElement) => (element.textContent ?? '').trim();

// The rows' own texts that may be cut short, each with the tooltip it must carry.
const cases: {
  what: string;
  screen: () => ReturnType<typeof h>;
  row: string;
  pick: (rows: MiniElement[]) => MiniElement;
  expected: () => [string, string][];
}[] = [
  {
    what: 'a found skill with a mark',
    screen: () => h(DiscoveryArea, {}),
    row: 'candidate-row',
    pick: (rows) => rows.find((row) => row.getAttribute('data-name') === k_long_name)!,
    expected: () => [
      [k_long_name, k_long_name],
      [k_description, k_description],
      ['agent-skills-maintained-by-platform-team', `agent-skills-maintained-by-platform-team\n${k_folder}`],
    ],
  },
  {
    what: 'an agent',
    screen: () => h(AgentsArea, {}),
    row: 'agent-row',
    pick: (rows) => rows.find((row) => row.getAttribute('data-agent') === 'claude')!,
    expected: () => [
      ['Claude Code', 'Claude Code'],
      [tn('agents.appliedCount', 0), tn('agents.appliedCount', 0)],
    ],
  },
  {
    what: 'an extension',
    screen: () => h(ExtensionsArea, {}),
    row: 'extension-row',
    pick: (rows) => rows[0],
    expected: () => {
      const facts = `${t('extensionKind.agent')} · 12.4.0-rc.3 · Platform Team of Example Corp`;
      return [
        ['An agent extension with a name far longer than its row', 'An agent extension with a name far longer than its row'],
        [facts, facts],
      ];
    },
  },
];

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  skillsView.data.value = null;
  extensionsView.data.value = null;
  selectedAgentId.value = null;
  selectedExtensionId.value = null;
});

describe('a list row that shortens its texts', () => {
  it.each(cases)('$what carries each one whole as its tooltip', async ({ screen, row, pick, expected }) => {
    answer();
    const restore = stillLists();
    const root = await mount(screen());
    const shown = pick(allByTestId(row, root));
    expect(shown, 'the row is listed').toBeTruthy();
    const shortened = shown.querySelectorAll('.ellipsis, .skill-name');
    expect(shortened.map((element) => [textOf(element), element.getAttribute('title')])).toEqual(expected());
    await unmount(root);
    restore();
  });

  it("keeps a found skill's mark in its text column, under its name", async () => {
    answer();
    const restore = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    const shown = allByTestId('candidate-row', root).find((row) => row.getAttribute('data-name') === k_long_name)!;
    const badge = byTestId('conflict-badge', shown)!;
    expect(badge.textContent).toContain(t('discovery.nameConflict'));
    const column = shown.querySelector('.candidate-text')!;
    expect(byTestId('conflict-badge', column), 'the mark is in the text column').toBe(badge);
    expect(textOf(column.querySelector('.skill-name')!)).toBe(k_long_name);
    await unmount(root);
    restore();
  });
});
