// The extensions area says what each extension's state means: one that did not load at this
// start reads "Not loaded" with a sentence of what to do, its recorded text kept behind
// Details; one that fell back to its earlier version says so; the previous version is called
// that; what uses an agent or a kind of source is named from the skills and sources; and the
// removed ones stand apart under a heading of their own, each saying what removed means.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, DiscoverySnapshot, ExtensionRecord, ExtensionRegistryView, SkillsView, SubagentsView } from '../../src/client/types';
import { ExtensionsArea } from '../../src/areas/extensions/ExtensionsArea';
import { discoveryView } from '../../src/state/discovery';
import { extensionSearch, extensionsView, selectedExtensionId } from '../../src/state/extensions';
import { skillsView } from '../../src/state/skills';
import { language, t, tn } from '../../src/i18n';
import { allByTestId, byTestId, choose, click, MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';
import { extensionRecord } from './extension_fixtures';

const record = (id: string, change: Partial<ExtensionRecord> = {}) =>
  extensionRecord(id, {
    version: '0.2.51',
    packageHash: 'p'.repeat(64),
    wasmHash: 'w'.repeat(64),
    lastGoodVersion: '0.2.51',
    ...change,
  });

const k_raw = 'extension_component: invalid Agent identity';

const codex = record('agent.codex', { name: 'Codex' });
const claude = record('agent.claude', { name: 'Claude Code' });
// Installed at 1.0.0, updated to 1.1.0 before a restart; 1.1.0 failed at this start.
const journey = record('agent.journey', {
  name: 'Journey Agent',
  publisher: 'Journey Labs',
  bundled: false,
  version: '1.1.0',
  lastGoodVersion: '1.0.0',
  diagnostic: k_raw,
});
// A built-in that failed to load.
const github = record('source.github', { name: 'GitHub', capability: 'source-provider.v1', agentId: '', providerId: 'github', diagnostic: 'bundled Wasm hash mismatch' });
// An update that failed, and the version before it that loaded in its place.
const notes = record('agent.notes', { name: 'Notes Agent', bundled: false, version: '2.0.0', lastGoodVersion: null, diagnostic: 'trap' });
// Enabled since the start: waits for the next one.
const opencode = record('agent.opencode', { name: 'OpenCode' });
const removedInstalled = record('agent.old', { name: 'Old Agent', bundled: false, enabled: false, removed: true });
const removedBuiltin = record('agent.openclaw', { name: 'OpenClaw', enabled: false, removed: true });

const view = (): ExtensionRegistryView => ({
  revision: 4,
  records: [codex, claude, journey, github, notes, opencode, removedInstalled, removedBuiltin],
  activeIds: ['agent.codex', 'agent.claude', 'agent.notes'],
  pendingIds: ['agent.opencode'],
  relationshipCounts: { codex: 6, claude: 2 },
  sourceRelationshipCounts: { github: 5 },
});

const agentOf = (id: string, name: string, path: string, order: number): AgentDescriptor => ({
  id,
  displayName: name,
  displayNameKey: `agent.${id}.none`,
  order,
  availability: { state: 'available' },
  userSkillsPath: path,
  canCreateRoot: true,
});

const applied = (agentId: string) => ({
  agent: agentOf(agentId, agentId, '', 0),
  application: { state: 'enabled', relationExists: true, reasonCode: null, actions: ['disable'], entryPath: null },
});

// Three skills applied to Codex; Claude Code holds only things the page cannot name.
const skills = {
  agents: [agentOf('claude', 'Claude Code', '/home/u/.claude/skills', 0), agentOf('codex', 'Codex', '/home/u/.codex/skills', 1)],
  leftOutAgents: [],
  total: 3,
  skills: ['a', 'b', 'c'].map((name) => ({ id: `c-${name}`, name, artifactHash: 'h', master: null, applications: [applied('codex')] })),
  storageIssues: [],
} as unknown as SkillsView;

const discovery = {
  providers: [],
  operations: [],
  sources: [1, 2].map((n) => ({ id: `s-${n}`, provider_id: 'github', name: `repo-${n}`, items: [] })),
} as unknown as DiscoverySnapshot;

// One library subagent installed on Codex and on the Notes agent.
const subagents = {
  subagents: [
    {
      subagent: { id: 'sub-1', name: 'critic', description: 'x', rolePrompt: 'y', revision: 1, members: [] },
      members: [],
      agentIds: ['codex', 'notes'],
      reasonCode: null,
      installations: ['codex', 'notes'].map((agentId) => ({ agentId, installed: true, revision: 1, configurationState: 'installed', dependencyIssues: [], loadState: 'unverified', diagnostics: [] })),
    },
  ],
  agents: [],
  agentReferences: [],
  members: [],
  storageIssues: [],
} as unknown as SubagentsView;

function shell() {
  return fakeShell({
    extension_snapshot: () => view(),
    skills_snapshot: () => skills,
    discovery_snapshot: () => discovery,
    subagents_snapshot: () => subagents,
  });
}

async function open(id: string) {
  stopShell();
  shell();
  selectedExtensionId.value = id;
  const restore = stillLists();
  const root = await mount(h(ExtensionsArea, {}));
  return { root, done: async () => (await unmount(root), restore()) };
}

const detail = (root: MiniElement) => byTestId('extension-detail', root)!;
const state = (within: MiniElement) => byTestId('extension-state', within)!.textContent;
const row = (root: MiniElement, id: string) => allByTestId('extension-row', root).find((entry) => entry.getAttribute('data-id') === id)!;

// The list shows every row of this short registry.
beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

afterEach(() => {
  stopShell();
  language.value = 'en';
  extensionsView.data.value = null;
  skillsView.data.value = null;
  discoveryView.data.value = null;
  selectedExtensionId.value = null;
  extensionSearch.value = '';
});

describe('an extension that did not load', () => {
  it.each([
    ['an installed one', journey.id, 'extensions.notLoadedText', k_raw],
    ['a built-in one', github.id, 'extensions.notLoadedBuiltinText', 'bundled Wasm hash mismatch'],
  ] as const)('%s reads Not loaded, says what to do, and keeps the recorded text behind Details', async (_what, id, sentence, raw) => {
    for (const shown of ['en', 'zh-CN'] as const) {
      language.value = shown;
      const { root, done } = await open(id);
      expect(state(detail(root)), shown).toBe(t('extensions.notLoaded'));
      expect(state(row(root, id)), shown).toBe(t('extensions.notLoaded'));
      const notice = byTestId('extension-diagnostic', root)!;
      const lines = notice.querySelectorAll('p');
      expect(lines[0].textContent, shown).toBe(t(sentence as 'extensions.notLoadedText'));
      const text = byTestId('extension-diagnostic-text', notice)!;
      expect(text.textContent).toBe(raw);
      expect(text.parentNode!.localName, 'the recorded text is inside the disclosure').toBe('details');
      expect(byTestId('extension-diagnostic-text', notice)!.parentNode!.querySelector('summary')!.textContent).toBe(t('error.details'));
      expect(root.textContent).not.toContain(t('extensions.running'));
      await done();
    }
  });

  it('is told apart from one in use, one waiting for the next start and one switched off', async () => {
    const { root, done } = await open(codex.id);
    expect(state(row(root, codex.id))).toBe(t('extensions.enabled'));
    expect(state(row(root, opencode.id)), 'enabled since the start').toBe(t('extensions.enabled'));
    expect(state(row(root, removedInstalled.id))).toBe(t('extensions.removed'));
    expect(byTestId('extension-diagnostic', root)).toBeNull();
    await done();

    const waiting = await open(opencode.id);
    expect(byTestId('extension-diagnostic', waiting.root)).toBeNull();
    expect(byTestId('extension-pending', waiting.root)).not.toBeNull();
    await waiting.done();
  });

  it('that fell back to the version before says it is in use at that version', async () => {
    const { root, done } = await open(notes.id);
    expect(state(detail(root))).toBe(t('extensions.enabled'));
    const notice = byTestId('extension-diagnostic', root)!;
    expect(notice.querySelectorAll('p')[0].textContent).toBe(t('extensions.fellBack', { version: '2.0.0' }));
    expect(byTestId('extension-diagnostic-text', notice)!.textContent).toBe('trap');
    expect(row(root, notes.id).textContent).toContain(t('extensions.hasProblem'));
    expect(row(root, journey.id).textContent, 'a failed one reads Not loaded, not a second mark').not.toContain(t('extensions.hasProblem'));
    await done();
  });
});

describe('the facts of an extension', () => {
  it.each(['en', 'zh-CN'] as const)('in %s, call the earlier record the previous version', async (shown) => {
    language.value = shown;
    const { root, done } = await open(journey.id);
    const facts = detail(root).querySelectorAll('dt').map((term) => term.textContent);
    expect(facts).toContain(t('extensions.lastGood'));
    expect(t('extensions.lastGood')).toBe(shown === 'en' ? 'Previous version' : '上一个版本');
    await done();
  });

  it.each([
    [
      'skills applied to an agent, with the folder their links stay in, and its subagents',
      codex.id,
      () => `${tn('extensions.usageSkills', 3, { agent: 'Codex', path: '/home/u/.codex/skills' })} ${tn('extensions.usageSubagents', 1, { agent: 'Codex' })}`,
    ],
    ['only subagents installed there', notes.id, () => tn('extensions.usageSubagents', 1, { agent: 'Notes Agent' })],
    ['an agent that only holds what the page cannot name', claude.id, () => t('extensions.usageAgent', { agent: 'Claude Code' })],
    ['the sources of a kind', github.id, () => tn('extensions.usageSources', 2)],
    ['nothing', opencode.id, () => t('extensions.usageNone')],

  ])('name what uses it: %s', async (_what, id, words) => {
    const { root, done } = await open(id);
    expect(byTestId('extension-usage', root)!.textContent).toBe(words());
    expect(root.textContent).not.toMatch(/stored record/);
    await done();
  });

  it('and the removal says the same of what stays', async () => {
    const { root, done } = await open(codex.id);
    await act_(() => click(byTestId('remove-extension', root)!));
    expect(byTestId('remove-extension-usage')!.textContent).toBe(
      `${tn('extensions.usageSkills', 3, { agent: 'Codex', path: '/home/u/.codex/skills' })} ${tn('extensions.usageSubagents', 1, { agent: 'Codex' })}`,
    );
    await done();
  });
});

describe('removed extensions', () => {
  it('stand apart under their heading, last, with a sentence of what removed means', async () => {
    const { root, done } = await open(codex.id);
    const list = byTestId('extensions-list', root)!;
    const order = list
      .querySelectorAll('[data-testid]')
      .filter((node) => ['extension-row', 'extensions-removed-heading'].includes(node.getAttribute('data-testid')!))
      .map((node) => node.getAttribute('data-id') ?? 'heading');
    expect(order.slice(-3)).toEqual(['heading', 'agent.old', 'agent.openclaw']);
    expect(order.filter((entry) => entry === 'heading')).toHaveLength(1);
    const heading = byTestId('extensions-removed-heading', root)!;
    // Removed before this start: out of use now.
    expect(heading.textContent).toBe(t('extensions.removedHeading') + t('extensions.removedHeadingOutText'));
    expect(byTestId('extensions-total', root)!.textContent).toBe(`${tn('extensions.total', 6)} · ${tn('extensions.totalRemoved', 2)}`);

    // Choosing the heading chooses the first removed extension after it.
    await act_(() => click(heading));
    expect(selectedExtensionId.value).toBe('agent.old');
    expect(byTestId('extension-removed-note', root)!.textContent).toBe(t('extensions.removedNote'));
    expect(byTestId('restore-extension', root)).toBeNull();
    await act_(() => click(row(root, 'agent.openclaw')));
    expect(byTestId('extension-removed-note', root)!.textContent).toBe(t('extensions.removedBuiltinNote'));
    expect(byTestId('restore-extension', root)).not.toBeNull();
    await done();
  });

  it('say that one removed since the start still runs until the next', async () => {
    stopShell();
    fakeShell({
      extension_snapshot: () => ({ ...view(), activeIds: [...view().activeIds, 'agent.openclaw', 'agent.old'] }),
      skills_snapshot: () => skills,
      discovery_snapshot: () => discovery,
    });
    selectedExtensionId.value = 'agent.openclaw';
    const restore = stillLists();
    const root = await mount(h(ExtensionsArea, {}));
    expect(byTestId('extension-removed-note', root)!.textContent).toBe(t('extensions.removedBuiltinRunningNote'));
    expect(byTestId('extensions-removed-heading', root)!.textContent).toBe(t('extensions.removedHeading') + t('extensions.removedHeadingText'));
    await act_(() => click(row(root, 'agent.old')));
    expect(byTestId('extension-removed-note', root)!.textContent).toBe(t('extensions.removedRunningNote'));
    await unmount(root);
    restore();
  });

  it('leave no heading when none is listed', async () => {
    const { root, done } = await open(codex.id);
    await act_(() => {
      extensionSearch.value = 'codex';
    });
    expect(byTestId('extensions-removed-heading', root)).toBeNull();
    expect(allByTestId('extension-row', root).map((entry) => entry.getAttribute('data-id'))).toEqual(['agent.codex']);
    await done();
  });
});

describe("an agent's permission to check its program", () => {
  it.each(['en', 'zh-CN'] as const)('is said, once withheld, to keep the agent out of use (%s)', async (shown) => {
    language.value = shown;
    const { root, done } = await open(codex.id);
    const asking = { ...codex, requestedPermissions: ['file_sources', 'cli_probe'], permissions: ['file_sources', 'cli_probe'] } as ExtensionRecord;
    await act_(() => (extensionsView.data.value = { ...view(), records: view().records.map((entry) => (entry.id === codex.id ? asking : entry)) }));
    expect(byTestId('extension-probe-needed', root)).toBeNull();
    await act_(() => choose(byTestId('permission-cli_probe', root)!));
    expect(byTestId('extension-probe-needed', root)!.textContent).toBe(t('extensions.agentNeedsProbe', { permission: t('permission.cli_probe'), agent: 'Codex' }));
    await done();
  });
});

// The agent's identifier and the package's fingerprint are codes, not words: their labels say
// what the code is, so "Agent journey" does not read as an agent named "journey" and a row of
// hex digits is not called only "Package".
describe("an extension's codes in its detail", () => {
  it.each([
    ['en', 'Agent identifier', 'Package fingerprint'],
    ['zh-CN', '智能体标识', '扩展包指纹'],
  ] as const)('are labelled as the codes they are (%s)', async (shown, agentLabel, packageLabel) => {
    language.value = shown;
    const { root, done } = await open(codex.id);
    const facts = detail(root).querySelectorAll('dt').map((entry) => entry.textContent);
    const values = detail(root).querySelectorAll('dd').map((entry) => entry.textContent);
    expect(values[facts.indexOf(agentLabel)]).toBe('codex');
    expect(values[facts.indexOf(packageLabel)]).toBe('p'.repeat(16));
    await done();
  });
});
