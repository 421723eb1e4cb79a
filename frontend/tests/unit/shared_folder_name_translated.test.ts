// The folder all agents share is named by the back end with a catalogue key: Discovery (its
// list, its detail, the clash dialog) and Sources (the row, a scan's line) show it in the
// interface language, while a source without a key, or with one the catalogue lacks, keeps the
// name it was saved with. A Chinese notice joins its sentences without a space.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, DiscoverySnapshot, SkillsView, SourceProviderDescriptor, SourceRecord, StoredItem } from '../../src/client/types';
import { discoveryView, leaveDecisions, type LiveOperation } from '../../src/state/discovery';
import { skillsView } from '../../src/state/skills';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { OperationPanel } from '../../src/areas/sources/OperationPanel';
import { LeftOutAgents } from '../../src/areas/shared/LeftOutAgents';
import { unavailableText } from '../../src/areas/sources/providers';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, choose, click, MiniElement, typeInto } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const agentsProvider = {
  id: 'agent-filesystem', displayName: 'Agent', displayNameKey: 'discovery.agent', tabVisible: true, tabOrder: 0,
  availability: { state: 'available' }, discoveryMode: 'enumerated', refreshScopes: ['provider', 'source'], removable: false,
  supportedKinds: ['skill'], addForm: null,
} as unknown as SourceProviderDescriptor;

// The shared folder as the agents' provider saves it, an agent's own folder (named by the agent,
// without a key) and a source whose key this catalogue does not hold.
const sharedMetadata = { agentSourceKind: 'shared', icon: 'folder', nameKey: 'discovery.sharedSkillsDirectory', version: 1 };
const kinds = [
  { id: 's-shared', name: 'Shared skills directory', locator: '/home/u/.agents/skills', metadata: sharedMetadata, skill: 'pdf' },
  { id: 's-claude', name: 'Claude Code', locator: '/home/u/.claude', metadata: { agentSourceKind: 'user', agentId: 'claude-code', version: 1 }, skill: 'Pdf' },
  { id: 's-other', name: 'Team shelf', locator: '/home/u/.shelf', metadata: { agentSourceKind: 'shared', nameKey: 'discovery.noSuchName', version: 1 }, skill: 'notes' },
];

const record = ({ id, name, locator, metadata, skill }: (typeof kinds)[number]): SourceRecord =>
  ({
    id, provider_id: 'agent-filesystem', provider_key: locator, name, locator, revision: 'r', provider_state: null, metadata,
    status: 'ready', last_error_code: null, last_error_message: null,
    items: [
      {
        id: `i-${skill}`, source_id: id, source_provider_id: 'agent-filesystem', source_provider_key: locator, source_name: name,
        source_locator: locator, source_metadata: metadata, name: skill, kind: 'skill', relative_path: skill, content_hash: `h-${skill}`,
        read_token: { contentPath: skill, relativePath: skill, version: 1 }, decision: 'pending', name_conflict: false,
      } as unknown as StoredItem,
    ],
  }) as unknown as SourceRecord;

function show() {
  discoveryView.data.value = {
    providers: [agentsProvider], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: kinds.map(record),
  } as unknown as DiscoverySnapshot;
}

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  restoreLists = () => {};
  stopShell();
  leaveDecisions();
  discoveryView.data.value = null;
  skillsView.data.value = null;
  language.value = 'en';
});

const shownNames = (language_: 'en' | 'zh-CN') =>
  language_ === 'en' ? ['Shared skills directory', 'Claude Code', 'Team shelf'] : ['共享技能文件夹', 'Claude Code', 'Team shelf'];

describe.each(['en', 'zh-CN'] as const)('the shared folder, in %s', (shown) => {
  it('is named in the interface language in the list, the detail and the clash dialog', async () => {
    language.value = shown;
    show();
    fakeShell({ discovery_snapshot: () => discoveryView.data.value });
    restoreLists = stillLists();
    root = await mount(h(DiscoveryArea, {}));
    const [shared, claude, other] = shownNames(shown);
    const sourceOf = (skill: string) =>
      allByTestId('candidate-row', root!).find((row) => row.getAttribute('data-name') === skill)!;
    expect(['pdf', 'Pdf', 'notes'].map((skill) => byTestId('candidate-row-source', sourceOf(skill))!.textContent)).toEqual([shared, claude, other]);
    // The cut-short column's tooltip names it the same way, with its folder.
    expect(byTestId('candidate-row-source', sourceOf('pdf'))!.getAttribute('title')).toBe(`${shared}\n/home/u/.agents/skills`);

    await act_(() => click(sourceOf('pdf').querySelector('.skill-name')!));
    expect(byTestId('candidate-source', byTestId('candidate-detail', root!)!)!.textContent).toBe(shared);

    // Searching finds it by the name shown.
    await act_(() => typeInto(byTestId('candidates-search', root!)!, shared.slice(0, 4)));
    expect(allByTestId('candidate-row', root!).map((row) => row.getAttribute('data-name'))).toEqual(['pdf']);
    await act_(() => typeInto(byTestId('candidates-search', root!)!, ''));

    // Pdf and pdf clash: each side of the dialog names its source.
    await act_(() => choose(byTestId('candidates-check-all', root!)!));
    await act_(() => click(byTestId('batch-manage', root!)!));
    const dialog = byTestId('batch-clash-dialog')!;
    const label = (itemId: string) =>
      allByTestId('clash-keep-item', dialog).find((entry) => entry.getAttribute('data-item') === itemId)!.parentNode!.textContent;
    expect(label('i-pdf')).toBe(t('batchClash.take', { source: shared, path: '/home/u/.agents/skills/pdf' }));
    expect(label('i-Pdf')).toBe(t('batchClash.take', { source: claude, path: '/home/u/.claude/Pdf' }));
    expect(dialog.textContent).not.toContain(shown === 'en' ? '共享' : 'Shared skills directory');
  });

  it('is named in the interface language on its row in Sources and on a scan\'s line', async () => {
    language.value = shown;
    show();
    fakeShell({ discovery_snapshot: () => discoveryView.data.value });
    root = await mount(h(SourcesArea, {}));
    const rows = allByTestId('source-row', root);
    // The row keeps the saved name as its data attribute; it shows the catalogue's.
    expect(rows.map((row) => row.getAttribute('data-name'))).toEqual(kinds.map((kind) => kind.name));
    expect(rows.map((row) => row.querySelector('.source-name')!.textContent)).toEqual(shownNames(shown));
    await unmount(root);

    const scan: LiveOperation = {
      progress: {
        id: 'op', kind: 'refresh_sources', state: 'running', message: null, diagnostics: [], targets: [],
        sourceScope: { providerId: 'agent-filesystem' }, cancellable: false, cancelRequested: false,
      },
      previews: new Map([
        ['s-shared', { sourceId: 's-shared', providerKey: 'k', name: 'Shared skills directory', locator: '/home/u/.agents/skills', phase: 'scanning', discovered: 1, items: [], diagnostics: [] }],
      ]),
      sequence: 1,
      finished: false,
    } as unknown as LiveOperation;
    root = await mount(h(OperationPanel, { operation: scan }));
    expect(root.textContent).toContain(`${shownNames(shown)[0]} · ${t('scan.scanning')}`);
  });
});

describe('an agent left out through a link', () => {
  const left = {
    id: 'codex', displayName: 'Codex', displayNameKey: 'codex', order: 0, userSkillsPath: '/home/u/.codex/skills', canCreateRoot: true,
    availability: { state: 'unavailable', code: 'unsafe_root', message: '' },
  } as AgentDescriptor;

  it.each([
    ['en', ' '],
    ['zh-CN', ''],
  ] as const)('is told in sentences joined as %s joins them', async (shown, gap) => {
    language.value = shown;
    skillsView.data.value = { agents: [], total: 0, skills: [], storageIssues: [], leftOutAgents: [left] } as unknown as SkillsView;
    root = await mount(h(LeftOutAgents, {}));
    const said = byTestId('left-out-agent', root)!.querySelector('p')!.textContent;
    expect(said).toBe(`${t('agents.leftOut', { agent: 'Codex' })}${gap}${t('leftOut.unsafe_root', { agent: 'Codex' })}`);
  });
});

describe('a kind of source out of use', () => {
  it.each([
    ['en', ' '],
    ['zh-CN', ''],
  ] as const)('is told in sentences joined as %s joins them', (shown, gap) => {
    language.value = shown;
    const off = { ...agentsProvider, displayNameKey: undefined, displayName: 'Git', availability: { state: 'unavailable', code: 'git_unavailable', message: '' } } as SourceProviderDescriptor;
    expect(unavailableText(off)).toBe(`${t('sources.providerUnavailable', { name: 'Git' })}${gap}${t('error.git_unavailable')}`);
  });
});
