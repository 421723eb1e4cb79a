// The empty tab of the projects found in the agents' histories offers its own way in: finding
// them is the main button, with a sentence on where they come from, in either language; adding
// a folder or a repository stays there as the second choice. Finding is offered once: while the
// tab holds none, not again in its toolbar; once it lists a source, the toolbar's button finds more.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SourceProviderDescriptor, SourceRecord } from '../../src/client/types';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { discoveryView } from '../../src/state/discovery';
import { addRequest } from '../../src/state/navigation';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, testDocument, type MiniElement } from './mini_dom';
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

const snapshot = (providers: SourceProviderDescriptor[], sources: SourceRecord[] = []) =>
  ({ providers, sources, operations: [], descriptionTranslations: [], sourceDescriptions: [] }) as unknown as DiscoverySnapshot;

const webshop = {
  id: 's-webshop', provider_id: 'project-history', provider_key: 'webshop', name: 'webshop', locator: '/home/u/projects/webshop',
  revision: 'r', provider_state: {}, metadata: {}, status: 'ready', last_error_code: null, last_error_message: null, items: [],
} as unknown as SourceRecord;

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
  addRequest.value = null;
  language.value = 'en';
});

async function openTab(providers: SourceProviderDescriptor[], tab: string, sources: SourceRecord[] = []) {
  discoveryView.data.value = snapshot(providers, sources);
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

// The buttons that find every project, wherever on the tab they are.
const finders = () =>
  testDocument.querySelectorAll('button').filter((button) => button.textContent?.trim() === t('sources.findAll'));

describe('the find action of the tab of historical projects', () => {
  it('is offered once while the tab is empty, as its main button', async () => {
    const shell = await openTab([folders, history, github], 'project-history');
    const empty = byTestId('sources-empty', root!)!;
    expect(finders()).toEqual([byTestId('sources-empty-find', empty)]);
    expect(byTestId('discover-project-history', root!)).toBeNull();
    // The other ways in stay: finding in a folder, and adding a folder or a repository.
    expect(testDocument.querySelectorAll('button').some((button) => button.textContent?.trim() === t('sources.findIn'))).toBe(true);
    expect(byTestId('sources-empty-add-folder', empty)).not.toBeNull();
    expect(byTestId('sources-empty-add-git', empty)).not.toBeNull();
    // The three ways in of the empty tab are one row of buttons.
    expect(byTestId('sources-empty-add-git', empty)!.parentNode).toBe(byTestId('sources-empty-find', empty)!.parentNode);

    await act_(() => click(finders()[0]));
    expect(shell.named('discover_sources').map((call) => call.args)).toEqual([{ providerId: 'project-history' }]);
  });

  it('is in the toolbar once the tab lists a project', async () => {
    const shell = await openTab([folders, history, github], 'project-history', [webshop]);
    expect(byTestId('sources-empty', root!)).toBeNull();
    const find = byTestId('discover-project-history', root!)!;
    expect(finders()).toEqual([find]);
    await act_(() => click(find));
    expect(shell.named('discover_sources').map((call) => call.args)).toEqual([{ providerId: 'project-history' }]);
  });
});
