// The detail of a found skill says where the skill is so that a user can find it: the whole path
// of its folder for a source that is a folder on this computer (a folder added, an agent's
// folder, a project), its path inside the repository for a repository, and the source's own
// path for any other kind of source.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, Json, SourceProviderDescriptor, StoredItem } from '../../src/client/types';
import { discoveryView } from '../../src/state/discovery';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const descriptor = (id: string, managementCapabilities?: string[]) =>
  ({
    id, displayName: id, tabVisible: true, tabOrder: 0, availability: { state: 'available' }, discoveryMode: 'configured',
    refreshScopes: ['source'], removable: true, supportedKinds: ['skill'], addForm: null, ...(managementCapabilities ? { managementCapabilities } : {}),
  }) as unknown as SourceProviderDescriptor;

// The providers as they describe themselves: the built-in ones without capabilities, the GitHub
// extension with a checkout on this computer behind an address, and another extension's kind.
const providers = [
  descriptor('agent-filesystem'),
  descriptor('local-directory'),
  descriptor('project-history'),
  descriptor('github', ['local_directory', 'description_input', 'remote_address', 'member_versions']),
  descriptor('catalog'),
];

const token = (contentPath: string, relativePath: string): Json => ({ contentPath, relativePath, version: 1 });

interface Case {
  what: string;
  name: string;
  provider: string;
  locator: string;
  relative: string;
  readToken: Json;
  label: 'discovery.folder' | 'discovery.inRepository' | 'discovery.path';
  shown: string;
}

const cases: Case[] = [
  { what: 'in the folder all agents share', name: 'pdf', provider: 'agent-filesystem', locator: '/home/u/.agents/skills', relative: 'pdf', readToken: token('pdf', 'pdf'), label: 'discovery.folder', shown: '/home/u/.agents/skills/pdf' },
  { what: "in an agent's whole folder", name: 'node-tool', provider: 'agent-filesystem', locator: '/home/u/.claude', relative: 'skills/node-tool', readToken: token('skills/node-tool', 'skills/node-tool'), label: 'discovery.folder', shown: '/home/u/.claude/skills/node-tool' },
  { what: 'that is the folder added', name: 'solo', provider: 'local-directory', locator: '/home/u/solo/', relative: 'solo', readToken: token('', 'solo'), label: 'discovery.folder', shown: '/home/u/solo' },
  { what: 'in a folder, read before the scan noted where', name: 'review', provider: 'local-directory', locator: '/home/u/team', relative: 'review', readToken: {}, label: 'discovery.folder', shown: '/home/u/team/review' },
  { what: 'that is the folder, read before the scan noted where', name: 'alone', provider: 'local-directory', locator: '/home/u/alone', relative: 'alone', readToken: {}, label: 'discovery.folder', shown: '/home/u/alone' },
  { what: 'in a project', name: 'lint', provider: 'project-history', locator: '/home/u/work/app', relative: '.claude/skills/lint', readToken: token('.claude/skills/lint', '.claude/skills/lint'), label: 'discovery.folder', shown: '/home/u/work/app/.claude/skills/lint' },
  { what: 'in a folder of a repository', name: 'web', provider: 'github', locator: 'https://github.com/team/skills', relative: 'web', readToken: token('skills/web', 'web'), label: 'discovery.inRepository', shown: 'skills/web' },
  { what: 'at the top of a repository', name: 'skills', provider: 'github', locator: 'https://github.com/team/skills', relative: 'skills', readToken: token('', 'skills'), label: 'discovery.inRepository', shown: "The repository's top folder" },
  { what: 'in a source of another kind', name: 'styles', provider: 'catalog', locator: 'catalog:main', relative: 'ui/styles', readToken: {}, label: 'discovery.path', shown: 'ui/styles' },
];

const item = (entry: Case): StoredItem =>
  ({
    id: `i-${entry.name}`, source_id: `s-${entry.name}`, source_provider_id: entry.provider, source_provider_key: entry.locator,
    source_name: entry.name, source_locator: entry.locator, source_metadata: null, name: entry.name, kind: 'skill',
    relative_path: entry.relative, content_hash: `h-${entry.name}`, read_token: entry.readToken, decision: 'pending', name_conflict: false,
  }) as unknown as StoredItem;

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  stopShell();
  discoveryView.data.value = null;
  language.value = 'en';
});

async function detailOf(entry: Case) {
  discoveryView.data.value = {
    providers, operations: [], descriptionTranslations: [], sourceDescriptions: [],
    sources: cases.map((each) => ({ id: `s-${each.name}`, provider_id: each.provider, name: each.name, locator: each.locator, metadata: null, status: 'ready', items: [item(each)] })),
  } as unknown as DiscoverySnapshot;
  fakeShell({ discovery_snapshot: () => discoveryView.data.value });
  restoreLists = stillLists();
  root = await mount(h(DiscoveryArea, {}));
  const row = allByTestId('candidate-row', root).find((each) => each.getAttribute('data-name') === entry.name)!;
  await act_(() => click(row.querySelector('.skill-name')!));
  const detail = byTestId('candidate-detail', root)!;
  const path = byTestId('candidate-path', detail)!;
  const facts = path.parentNode!.childNodes;
  return { path, label: facts[facts.indexOf(path) - 1] as MiniElement };
}

describe('the detail of a found skill', () => {
  it.each(cases.map((entry) => [entry.what, entry] as const))('%s says where it is', async (_, entry) => {
    const { path, label } = await detailOf(entry);
    expect(label.textContent).toBe(t(entry.label));
    expect(path.textContent).toBe(entry.shown);
    // A repository's path is told as inside it, with the repository's address at hand.
    expect(path.getAttribute('title')).toBe(entry.label === 'discovery.inRepository' ? entry.locator : null);
  });

  it('in Chinese names the folder and a place inside a repository in its own words', async () => {
    language.value = 'zh-CN';
    const folder = await detailOf(cases[1]!);
    expect([folder.label.textContent, folder.path.textContent]).toEqual(['文件夹', '/home/u/.claude/skills/node-tool']);
    await unmount(root!);
    root = null;
    restoreLists();
    const top = await detailOf(cases[7]!);
    expect([top.label.textContent, top.path.textContent]).toEqual(['仓库中的位置', '仓库的顶层文件夹']);
  });
});
