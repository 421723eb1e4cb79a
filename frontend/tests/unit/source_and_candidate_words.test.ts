// What the sources, discovery, subagent and extension screens tell a user: a GitHub source is
// added under its own name with the addresses it takes; a folder that is gone is named once,
// with nothing offered to choose from it; finished operations give way to later ones; the
// discovery detail follows the list; a member skill an agent lacks is said once, with the way
// to apply it; counts read as the rest of the page.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type {
  AgentDescriptor,
  DiscoverySnapshot,
  OperationProgress,
  SkillsView,
  SourceProviderDescriptor,
  SourceRecord,
  StoredItem,
  SubagentEntry,
  SubagentsView,
} from '../../src/client/types';
import { discoveryView, operations, type LiveOperation } from '../../src/state/discovery';
import { skillsView } from '../../src/state/skills';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { OperationPanel } from '../../src/areas/sources/OperationPanel';
import { k_kept_finished, shownOperations } from '../../src/areas/sources/sourceState';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { UnmanageDialog } from '../../src/areas/discovery/UnmanageDialog';
import { confirmation } from '../../src/areas/discovery/decisions';
import { shownSource } from '../../src/areas/discovery/place';
import { SubagentDetail } from '../../src/areas/subagents/SubagentDetail';
import { Tabs } from '../../src/ui/common';
import { formatNumber, language, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, testDocument, typeInto } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { memberLacking, subagentsView } from './skills_fixtures';

// The built-in GitHub provider as its extension describes it.
const github = {
  id: 'github', displayName: 'GitHub', displayNameKey: 'discovery.github', tabVisible: true, tabOrder: 2,
  availability: { state: 'available' }, discoveryMode: 'configured', discoveryScopes: [], refreshScopes: ['provider', 'source'],
  removable: true, supportedKinds: ['skill'],
  addForm: { fields: [{ key: 'url', label: 'Repository URL', labelKey: 'discovery.repository', kind: 'url', required: true, defaultValue: null, options: [], cardinality: 'multiple' }] },
  presentation: {
    icon: 'github', refreshLabelKey: 'discovery.updateSource', refreshAllLabelKey: 'discovery.updateAllSources', addLabelKey: 'discovery.addRepository',
    addDescriptionKey: 'discovery.addRepositoryHelp', noteKey: 'discovery.repositoryNote', emptySourceVisibility: 'visible', refreshAllSources: false,
  },
  managementCapabilities: ['local_directory', 'description_input', 'remote_address', 'member_versions'],
} as SourceProviderDescriptor;

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as SourceProviderDescriptor;

const item = (sourceId: string, name: string, extra: Partial<StoredItem> = {}) =>
  ({
    id: `${sourceId}-${name}`, name, decision: 'pending', kind: 'skill', relative_path: name, source_id: sourceId,
    source_provider_id: 'local-directory', source_name: sourceId, name_conflict: false, content_hash: null, read_token: {}, ...extra,
  }) as unknown as StoredItem;

const source = (id: string, items: StoredItem[], extra: Partial<SourceRecord> = {}) =>
  ({
    id, provider_id: 'local-directory', provider_key: id, name: id, locator: `/home/u/${id}`, revision: 'r',
    provider_state: {}, metadata: {}, status: 'ready', last_error_code: null, last_error_message: null, items, ...extra,
  }) as SourceRecord;

function show(providers: SourceProviderDescriptor[], sources: SourceRecord[]) {
  discoveryView.data.value = { providers, operations: [], descriptionTranslations: [], sourceDescriptions: [], sources } as unknown as DiscoverySnapshot;
}

const live = (id: string, scope: { providerId: string; sourceId?: string }, finished: boolean, extra: Partial<OperationProgress> = {}): LiveOperation => ({
  progress: {
    id, kind: 'refresh_sources', state: finished ? 'completed' : 'running', message: null, diagnostics: [], targets: [],
    sourceScope: scope, cancellable: false, cancelRequested: false, ...extra,
  },
  previews: new Map(),
  sequence: 0,
  finished,
});

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  skillsView.data.value = null;
  operations.value = new Map();
  shownSource.value = null;
  confirmation.value = null;
});

describe('a GitHub repository', () => {
  it('is added under the name the provider gives, with the addresses it takes and its note', async () => {
    show([github], []);
    fakeShell({});
    const root = await mount(h(SourcesArea, {}));
    expect(byTestId('add-github', root)!.textContent.trim()).toBe(t('discovery.addRepository'));
    expect(byTestId('provider-note', root)!.textContent).toBe(t('discovery.repositoryNote'));
    expect(byTestId('refresh-provider', root)!.textContent.trim()).toBe(t('discovery.updateAllSources'));
    await act_(() => click(byTestId('add-github', root)!));
    const dialog = byTestId('add-source-dialog')!;
    expect(dialog.getAttribute('aria-label')).toBe(t('discovery.addRepository'));
    expect(dialog.textContent).toContain(t('discovery.repository'));
    expect(byTestId('add-source-hint', dialog)!.textContent).toBe(t('discovery.addRepositoryHelp'));
    await unmount(root);
  });

  it('refused as an address it does not take says what an accepted address looks like, once', async () => {
    show([github], []);
    const shell = fakeShell({
      add_source: () => {
        throw { code: 'invalid_input', message: 'internal text', retryable: false };
      },
    });
    const root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('add-github', root)!));
    await act_(() => typeInto(byTestId('field-url')!, 'https://git.example.test/team/skills'));
    await act_(() => click(byTestId('add-source-submit')!));
    expect(shell.named('add_source')).toHaveLength(1);
    const dialog = byTestId('add-source-dialog')!;
    expect(byTestId('add-failed', dialog)!.textContent).toContain(
      t('sources.addFailed.invalidAddress', { input: 'https://git.example.test/team/skills', hint: t('discovery.addRepositoryHelp') }),
    );
    // The hint is not said a second time beside the failure that ends with it.
    expect(byTestId('add-source-hint', dialog)).toBeNull();
    expect(dialog.textContent.split(t('discovery.addRepositoryHelp')).length - 1).toBe(1);
    await unmount(root);
  });

  it.each(['en', 'zh-CN'] as const)('in %s, refused with a token in it says why and never says the token back', async (shown) => {
    language.value = shown;
    show([github], []);
    fakeShell({
      add_source: () => {
        throw { code: 'invalid_input', message: 'https://github.com/team/private-skills', retryable: false };
      },
    });
    const root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('add-github', root)!));
    await act_(() => typeInto(byTestId('field-url')!, 'https://x-access-token:ghp_SECRET123@github.com/team/private-skills'));
    await act_(() => click(byTestId('add-source-submit')!));
    const failed = byTestId('add-failed', byTestId('add-source-dialog')!)!.textContent;
    expect(failed).toContain(t('sources.addFailed.userPart', { input: 'https://github.com/team/private-skills' }));
    expect(failed).not.toContain('ghp_SECRET123');
    expect(failed).not.toContain('x-access-token');
    await unmount(root);
    language.value = 'en';
  });
});

// A project found in an agent's history: a folder too, found rather than added.
const projects = {
  ...folders, id: 'project-history', displayName: 'Historical projects', discoveryMode: 'enumerated',
} as SourceProviderDescriptor;

describe('a folder source whose folder was replaced by a link', () => {
  it('names the folder, says it is not read, and what to do, once', async () => {
    show([folders], [source('linked', [item('linked', 'alpha')], {
      status: 'failed', last_error_code: 'unsafe_source', last_error_message: 'local source must be a real directory',
    })]);
    fakeShell({});
    const root = await mount(h(SourcesArea, {}));
    const row = root.querySelector('[data-testid="source-row"][data-name="linked"]')!;
    expect(byTestId('source-folder-gone', row)!.textContent).toContain(t('sources.folderIsLink', { path: '/home/u/linked' }));
    expect(root.textContent.split(t('error.unsafe_source')).length - 1).toBe(0);
    await unmount(root);
  });
});

describe('a folder source whose folder is gone', () => {
  const gone = (providerId: string) =>
    source('doomed', [item('doomed', 'alpha'), item('doomed', 'beta')], {
      provider_id: providerId, status: 'failed', last_error_code: 'source_io', last_error_message: 'No such file or directory',
    });

  it.each([folders, projects])('names the folder and what to do, once, and offers nothing to choose from it ($id)', async (provider) => {
    show([provider], [gone(provider.id)]);
    fakeShell({});
    operations.value = new Map([
      ['op-1', live('op-1', { providerId: provider.id, sourceId: 'doomed' }, true, {
        state: 'failed', diagnostics: [{ code: 'source_io', message: 'The source could not be read.', retryable: true }],
      })],
    ]);
    const root = await mount(h(SourcesArea, {}));
    const row = root.querySelector('[data-testid="source-row"][data-name="doomed"]')!;
    expect(byTestId('source-folder-gone', row)!.textContent).toContain(t('sources.folderGone', { path: '/home/u/doomed' }));
    expect(byTestId('source-take-in', row)).toBeNull();
    expect(root.textContent.split(t('error.source_io')).length - 1).toBe(0);
    expect(allByTestId('operation-diagnostic', root)).toHaveLength(0);
    expect(byTestId('operation-next', root)).toBeNull();
    await unmount(root);
  });
});

describe('finished operations', () => {
  const scopeA = { providerId: 'p', sourceId: 'a' };
  const scopeB = { providerId: 'p', sourceId: 'b' };
  it.each<[string, LiveOperation[], string[]]>([
    ['a later one on the same source replaces a finished one', [live('1', scopeA, true), live('2', scopeA, true)], ['2']],
    ['a running one on the same source replaces a finished one', [live('1', scopeA, true), live('2', scopeA, false)], ['2']],
    ['another source keeps its own', [live('1', scopeA, true), live('2', scopeB, true)], ['1', '2']],
    ['a running one always shows', [live('1', scopeA, false), live('2', scopeA, true)], ['1', '2']],
    [
      'only the latest few stay',
      Array.from({ length: k_kept_finished + 2 }, (_, index) => live(String(index), { providerId: 'p', sourceId: `s${index}` }, true)),
      Array.from({ length: k_kept_finished }, (_, index) => String(index + 2)),
    ],
  ])('%s', (_, all, shown) => {
    const result = shownOperations(all);
    expect(result.shown.map((operation) => operation.progress.id)).toEqual(shown);
    expect(result.dropped.sort()).toEqual(all.map((operation) => operation.progress.id).filter((id) => !shown.includes(id)).sort());
  });

  it('name what they found without "so far", and a removal gives no count', async () => {
    show([folders], [source('team', [])]);
    const done = live('op', { providerId: 'local-directory', sourceId: 'team' }, true);
    done.previews.set('team', { sourceId: 'team', providerKey: 'team', name: 'team', locator: '/home/u/team', phase: 'completed', discovered: 1, items: [{ id: 'x', name: 'alpha', kind: 'skill', relativePath: 'alpha' }], diagnostics: [] });
    const root = await mount(h(OperationPanel, { operation: done }));
    expect(root.textContent).toContain(t('operation.foundNames'));
    expect(root.textContent).not.toContain(t('operation.foundSoFar'));
    await unmount(root);
    const removal = await mount(h(OperationPanel, { operation: live('rm', { providerId: 'local-directory' }, true, { kind: 'remove_source' }) }));
    expect(byTestId('operation-found', removal)).toBeNull();
    await unmount(removal);
  });
});

describe('the discovery detail', () => {
  it('shows only a skill the list shows, and a row without a description says so', async () => {
    show([folders], [
      source('team', [item('team', 'skill-author', { read_token: { frontMatterIssue: { file: 'SKILL.md', line: 3 } } as never })]),
      source('big', [item('big', 'bulk-1', { description: 'One of many' } as Partial<StoredItem>)]),
    ]);
    fakeShell({});
    const restore = stillLists();
    // The list draws the rows that fit its height: the small document is given one.
    const element = Object.getPrototypeOf(testDocument.createElement('div'));
    Object.defineProperty(element, 'clientHeight', { get: () => 600, configurable: true });
    const root = await mount(h(DiscoveryArea, {}));
    const row = root.querySelector('[data-testid="candidate-row"][data-name="skill-author"]')!;
    expect(row.textContent.split('skill-author').length - 1).toBe(1);
    expect(row.textContent).toContain(t('discovery.noDescription'));
    await act_(() => click(row.querySelector('.skill-name')!));
    expect(byTestId('candidate-detail', root)!.textContent).toContain('skill-author');
    // Filtered to another source, the list no longer holds it, and neither does the detail.
    await act_(() => (shownSource.value = 'big'));
    expect(byTestId('candidate-detail', root)).toBeNull();
    await unmount(root);
    delete element.clientHeight;
    restore();
  });

  it('asks to take one skill out in the words for one, naming only what goes with it', async () => {
    const removal = {
      itemId: 'i-1', centerId: 'c-1', name: 'pdf', kind: 'skill', sourceId: 's', sourceLocation: '/team', relativePath: 'pdf', decision: 'ignored',
      references: { centerId: 'c-1', name: 'pdf', artifactHash: 'a', directAgentIds: [], managedEntryPaths: [], sourceId: null, sourceItemId: null, versionCount: 2, subagents: [] },
    };
    confirmation.value = { preview: { confirmation: 'c', removals: [removal] } } as never;
    const root = await mount(h(UnmanageDialog, {}));
    const dialog = byTestId('unmanage-dialog')!;
    expect(dialog.textContent).toContain(tn('discovery.unmanageIntro', 1));
    expect(byTestId('confirm-unmanage', dialog)!.textContent).toContain(tn('discovery.unmanageConfirm', 1));
    expect(dialog.textContent).toContain(tn('discovery.removalVersions', 2));
    expect(dialog.textContent).not.toContain(tn('discovery.removalAgents', 0));
    expect(dialog.textContent).not.toContain(tn('discovery.removalEntries', 0));
    await unmount(root);
  });
});

describe('a subagent whose member skill the agent lacks', () => {
  const agent = (id: string): AgentDescriptor => ({
    id, displayName: id, displayNameKey: id, order: 0, availability: { state: 'available' }, userSkillsPath: `/h/.${id}/skills`, canCreateRoot: true,
  });
  const entry = memberLacking;
  const view = subagentsView(agent('codex'));

  it('says why once, offers applying the skill in place of an install, and applies it', async () => {
    skillsView.data.value = { agents: [agent('codex')], total: 1, skills: [{ id: 'c-team', name: 'team-review', artifactHash: 'a', applications: [], master: null }], storageIssues: [] } as SkillsView;
    const shell = fakeShell({
      preview_subagent: () => {
        throw { code: 'subagent_dependencies_not_enabled', message: 'deps', retryable: false };
      },
      command_skill_application: () => ({ operationId: 'o', state: 'completed' }),
      subagents_snapshot: () => view,
      skills_snapshot: () => skillsView.data.value,
    });
    const root = await mount(h(SubagentDetail, { entry, view, onEdit: () => {}, onDelete: () => {}, onOutcome: () => {}, deleting: false, error: null }));
    const card = byTestId('installation-codex', root)!;
    expect(card.textContent.split(t('error.subagent_dependencies_not_enabled')).length - 1).toBe(1);
    expect(byTestId('install-codex', card)).toBeNull();
    const apply = byTestId('apply-member-codex', card)!;
    expect(apply.textContent).toContain(t('subagents.applyMember', { skill: 'team-review', agent: 'codex' }));
    await act_(() => click(apply));
    expect(shell.named('command_skill_application').map((call) => call.args)).toEqual([{ centerId: 'c-team', agentId: 'codex', command: 'enable' }]);
    expect(shell.named('subagents_snapshot')).toHaveLength(1);
    await unmount(root);
  });

  it('names a note of the agent once, not again among what installing notes', async () => {
    const claude = { ...entry, installations: [{ ...entry.installations[0], agentId: 'claude', dependencyIssues: [], diagnostics: ['subagent_claude_skills_preloaded'] }] } as SubagentEntry;
    fakeShell({
      preview_subagent: () => ({
        confirmation: 'c', unchanged: false,
        agents: [{ agent: agent('claude'), subagentId: 's-1', action: 'install', paths: ['/h/.claude/agents/reviewer.md'], diagnostics: ['subagent_claude_skills_preloaded'] }],
      }),
    });
    const claudeView = { ...view, agents: [{ ...view.agents[0], agent: agent('claude') }] } as SubagentsView;
    const root = await mount(h(SubagentDetail, { entry: claude, view: claudeView, onEdit: () => {}, onDelete: () => {}, onOutcome: () => {}, deleting: false, error: null }));
    const card = byTestId('installation-claude', root)!;
    expect(card.textContent.split(t('subagentDiagnostic.subagent_claude_skills_preloaded')).length - 1).toBe(1);
    expect(byTestId('install-claude', card)).not.toBeNull();
    await unmount(root);
  });
});

describe('counts', () => {
  it('on a tab read as numbers elsewhere on the page', async () => {
    const root = await mount(h(Tabs, { label: 'x', current: 'a', onSelect: () => {}, tabs: [{ key: 'a', label: 'A', count: 3000 }] }));
    expect(root.querySelector('.tab-count')!.textContent).toBe(formatNumber(3000));
    expect(formatNumber(3000)).not.toBe('3000');
    await unmount(root);
  });
});
