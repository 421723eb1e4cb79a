// Sources → an agent's own folder, after Corvane applied or withdrew a skill there: the counts
// it read before are said to be out of date until the folder is read again, without any read of
// its own; a change elsewhere, or a read after the change, marks nothing.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SkillsView, SourceProviderDescriptor, SourceRecord, StoredItem } from '../../src/client/types';
import { discoveryView } from '../../src/state/discovery';
import { skillsView } from '../../src/state/skills';
import { forgetSeen, readBeforeChange } from '../../src/state/sources';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click } from './mini_dom';
import { act_, mount, unmount } from './screen';
import { agent, line, ownItem } from './skills_fixtures';

const agentsProvider = {
  id: 'agent-filesystem', displayName: 'Agent', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'enumerated', refreshScopes: ['provider', 'source'], removable: false, supportedKinds: ['skill'], addForm: null,
} as unknown as SourceProviderDescriptor;

const agentSource = (agentId: string, items: StoredItem[], revision = 'r1') =>
  ({
    id: `s-${agentId}`, provider_id: 'agent-filesystem', provider_key: `/h/.${agentId}/skills`, name: agentId, locator: `/h/.${agentId}/skills`,
    revision, provider_state: {}, metadata: { agentId, agentSourceKind: 'user' }, status: 'ready', last_error_code: null,
    last_error_message: null, items: items.map((item) => ({ ...item, source_id: `s-${agentId}` })),
  }) as SourceRecord;

function showSources(sources: SourceRecord[]) {
  discoveryView.data.value = {
    providers: [agentsProvider], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources,
  } as unknown as DiscoverySnapshot;
}

// The library: each skill with the agents it is linked into.
function showLibrary(skills: Record<string, string[]>) {
  skillsView.data.value = {
    agents: [agent('claude'), agent('codex')],
    total: Object.keys(skills).length,
    storageIssues: [],
    skills: Object.entries(skills).map(([id, linked]) => ({
      id, name: id, artifactHash: 'h', master: null,
      applications: ['claude', 'codex'].map((agentId) => line(agentId, linked.includes(agentId) ? 'enabled' : 'disabled', { relationExists: linked.includes(agentId) })),
    })),
  } as unknown as SkillsView;
}

const claudeOwn = () => agentSource('claude', [ownItem('shared-tool', { decision: 'managed' }), ownItem('pdf', { decision: 'managed' })]);

beforeEach(() => {
  forgetSeen();
});

afterEach(() => {
  stopShell();
  skillsView.data.value = null;
  discoveryView.data.value = null;
});

describe("an agent's own folder after Corvane changed it", () => {
  it.each<[string, Record<string, string[]>, Record<string, string[]>, boolean, boolean]>([
    // before, after, claude marked, codex marked
    ['an apply into that agent', { 'shared-tool': [], pdf: [] }, { 'shared-tool': ['claude'], pdf: [] }, true, false],
    ['a withdraw from that agent', { 'shared-tool': ['claude'], pdf: [] }, { 'shared-tool': [], pdf: [] }, true, false],
    ['an apply into another agent', { 'shared-tool': [], pdf: [] }, { 'shared-tool': ['codex'], pdf: [] }, false, true],
    ['a skill taken in, applied nowhere', { pdf: [] }, { pdf: [], 'shared-tool': [] }, false, false],
    ['a skill linked there leaving the library', { pdf: ['claude'] }, {}, true, false],
  ])('%s', (_name, before, after, claudeMarked, codexMarked) => {
    showSources([claudeOwn(), agentSource('codex', [])]);
    showLibrary(before);
    showLibrary(after);
    const [claude, codex] = discoveryView.data.value!.sources;
    expect(readBeforeChange(claude)).toBe(claudeMarked);
    expect(readBeforeChange(codex)).toBe(codexMarked);
  });

  it('marks nothing when the library is first read, and no more once the folder was read again', () => {
    showSources([claudeOwn()]);
    showLibrary({ 'shared-tool': ['claude'] });
    expect(readBeforeChange(discoveryView.data.value!.sources[0])).toBe(false);
    showLibrary({ 'shared-tool': [] });
    expect(readBeforeChange(discoveryView.data.value!.sources[0])).toBe(true);
    // The folder read again lists what it holds now.
    showSources([agentSource('claude', [ownItem('pdf', { decision: 'managed' })], 'r2')]);
    expect(readBeforeChange(discoveryView.data.value!.sources[0])).toBe(false);
  });

  it('says so on the row with no read of its own, and a refresh of the row takes the mark away', async () => {
    const shell = fakeShell({ refresh_sources: () => ({ processed: 1, diagnostics: [], cancelled: false }) });
    showSources([claudeOwn()]);
    showLibrary({ 'shared-tool': [], pdf: [] });
    const root = await mount(h(SourcesArea, {}));
    expect(byTestId('source-agent-changed', root)).toBeNull();
    await act_(() => showLibrary({ 'shared-tool': ['claude'], pdf: [] }));
    expect(byTestId('source-agent-changed', root)!.textContent).toContain(t('sources.agentFolderChanged'));
    expect(byTestId('source-status', root)!.textContent).toBe(t('sourceStatus.needsRefresh'));
    expect(shell.named('refresh_sources')).toHaveLength(0);
    expect(shell.named('discovery_snapshot')).toHaveLength(0);
    // A second change before any read is still one mark, and asks for nothing.
    await act_(() => showLibrary({ 'shared-tool': ['claude'], pdf: ['claude'] }));
    expect(shell.named('refresh_sources')).toHaveLength(0);
    await act_(() => click(byTestId('refresh-source', root)!));
    expect(shell.named('refresh_sources')).toHaveLength(1);
    expect(byTestId('source-agent-changed', root)).toBeNull();
    await unmount(root);
  });
});

describe('an agent the library leaves out', () => {
  it('is not called ready in its own folder\'s row, and the tab says why', async () => {
    fakeShell({});
    showSources([claudeOwn(), agentSource('codex', [])]);
    showLibrary({ pdf: [] });
    skillsView.data.value = {
      ...skillsView.data.value!,
      agents: [agent('codex')],
      leftOutAgents: [{ ...agent('claude'), availability: { state: 'unavailable', code: 'unsafe_root' }, userSkillsPath: '/h/.claude/skills' }],
    } as unknown as SkillsView;
    const root = await mount(h(SourcesArea, {}));
    const status = (name: string) => root.querySelector(`[data-testid="source-row"][data-name="${name}"] [data-testid="source-status"]`)!.textContent;
    expect(status('claude')).toBe(t('sourceStatus.agentLeftOut'));
    expect(status('codex')).toBe(t('sourceStatus.ready'));
    const notice = byTestId('left-out-agents', root)!;
    expect(byTestId('left-out-agent', notice)!.getAttribute('data-agent')).toBe('claude');
    expect(byTestId('left-out-path', notice)!.textContent).toBe('/h/.claude/skills');
    await unmount(root);
  });
});
