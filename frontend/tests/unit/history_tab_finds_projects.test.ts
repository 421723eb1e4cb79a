// The empty tab of the projects found in the agents' histories offers its own way in: finding
// them is the main button, with a sentence on where they come from, in either language; adding
// a folder or a repository stays there as the second choice.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SourceProviderDescriptor } from '../../src/client/types';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { discoveryView } from '../../src/state/discovery';
import { addRequest } from '../../src/state/navigation';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, mount, unmount } from './screen';

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as SourceProviderDescriptor;

const history = {
  id: 'project-history', displayName: 'Historical projects', displayNameKey: 'discovery.history', tabVisible: true, tabOrder: 1,
  availability: { state: 'available' }, discoveryMode: 'enumerated', discoveryScopes: ['all', 'directory'],
  refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
  managementCapabilities: ['local_directory', 'description_input'],
} as SourceProviderDescriptor;

const github = {
  id: 'github', displayName: 'GitHub', displayNameKey: 'discovery.github', tabVisible: true, tabOrder: 2, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['source'], removable: true, supportedKinds: ['skill'],
  managementCapabilities: ['local_directory', 'description_input', 'remote_address'],
  addForm: { fields: [{ key: 'url', label: 'Repository address', kind: 'url', cardinality: 'multiple', required: true, defaultValue: null, options: [] }] },
} as SourceProviderDescriptor;

// The agents' own folders are read, not found: their empty tab keeps the general words.
const agentFolders = {
  id: 'agent-filesystem', displayName: 'Agent', displayNameKey: 'discovery.agent', tabVisible: true, tabOrder: 3,
  availability: { state: 'available' }, discoveryMode: 'enumerated', refreshScopes: ['provider', 'source'], removable: false,
  supportedKinds: ['skill'], addForm: null,
} as SourceProviderDescriptor;

const snapshot = (providers: SourceProviderDescriptor[]) =>
  ({ providers, sources: [], operations: [], descriptionTranslations: [], sourceDescriptions: [] }) as unknown as DiscoverySnapshot;

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
  addRequest.value = null;
  language.value = 'en';
});

async function openTab(providers: SourceProviderDescriptor[], tab: string) {
  discoveryView.data.value = snapshot(providers);
  const shell = fakeShell({
    discovery_snapshot: () => discoveryView.data.value,
    discover_sources: () => ({ succeeded: [], failed: [] }),
  });
  root = await mount(h(SourcesArea, {}));
  await act_(() => click(byTestId(`tab-${tab}`, root!)!));
  return shell;
}

describe('the empty tab of historical projects', () => {
  for (const lang of ['en', 'zh-CN'] as const) {
    it(`makes finding the projects its main action and says where they come from (${lang})`, async () => {
      language.value = lang;
      const shell = await openTab([folders, history, github], 'project-history');
      const empty = byTestId('sources-empty', root!)!;

      expect(empty.querySelector('h2')!.textContent).toBe(t('sources.historyEmptyTitle'));
      expect(empty.querySelector('p')!.textContent).toBe(t('sources.historyEmptyText'));
      const find = byTestId('sources-empty-find', empty)!;
      expect(find.textContent).toContain(t('sources.findAll'));
      // The one main button is the tab's own; adding by hand stays, as the second choice.
      expect(empty.querySelectorAll('.button-primary')).toEqual([find]);
      expect(byTestId('sources-empty-add-folder', empty)!.textContent).toBe(t('sources.addFolder'));
      expect(byTestId('sources-empty-add-git', empty)).not.toBeNull();

      await act_(() => click(find));
      expect(shell.named('discover_sources').map((call) => call.args)).toEqual([{ providerId: 'project-history' }]);
      await act_(() => click(byTestId('sources-empty-add-folder', empty)!));
      expect(byTestId('provider-local-directory', root!)).not.toBeNull();
    });
  }

  it('is not offered where nothing is found: other empty tabs keep their words', async () => {
    await openTab([folders, history, github, agentFolders], 'agent-filesystem');
    const empty = byTestId('sources-empty', root!)!;
    expect(empty.querySelector('h2')!.textContent).toBe(t('sources.emptyTitle'));
    expect(byTestId('sources-empty-find', empty)).toBeNull();
    expect(byTestId('sources-empty-add-folder', empty)!.classList.contains('button-primary')).toBe(true);
  });
});
