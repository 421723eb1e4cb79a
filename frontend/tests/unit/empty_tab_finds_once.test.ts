// A tab whose sources are found, while it holds none, offers finding them once: as the main
// button of its empty state, not again in its toolbar. Once it lists a source, the toolbar's
// button is the way to find more. Its other ways in (finding in a folder, adding by hand) stay.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SourceProviderDescriptor, SourceRecord } from '../../src/client/types';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { discoveryView } from '../../src/state/discovery';
import { addRequest } from '../../src/state/navigation';
import { t } from '../../src/i18n';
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
});

async function openHistory(sources: SourceRecord[]) {
  discoveryView.data.value = {
    providers: [folders, history, github], sources, operations: [], descriptionTranslations: [], sourceDescriptions: [],
  } as unknown as DiscoverySnapshot;
  const shell = fakeShell({ discovery_snapshot: () => discoveryView.data.value, discover_sources: () => ({ succeeded: [], failed: [] }) });
  root = await mount(h(SourcesArea, {}));
  await act_(() => click(byTestId('tab-project-history', root!)!));
  return shell;
}

// The buttons that find every project, wherever on the tab they are.
const finders = () =>
  testDocument.querySelectorAll('button').filter((button) => button.textContent?.trim() === t('sources.findAll'));

describe('the find action of the tab of historical projects', () => {
  it('is offered once while the tab is empty, as its main button', async () => {
    const shell = await openHistory([]);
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
    const shell = await openHistory([webshop]);
    expect(byTestId('sources-empty', root!)).toBeNull();
    const find = byTestId('discover-project-history', root!)!;
    expect(finders()).toEqual([find]);
    await act_(() => click(find));
    expect(shell.named('discover_sources').map((call) => call.args)).toEqual([{ providerId: 'project-history' }]);
  });
});
