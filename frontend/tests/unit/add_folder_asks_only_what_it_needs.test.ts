// Adding a folder keeps the close guard up without a gap from the typed path until the add has
// answered (its search is running work from the moment it is sent), and opening Sources reads
// the extension registry only when a source or a kind of source on it depends on an extension.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SourceProviderDescriptor, SourceRecord } from '../../src/client/types';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { discoveryView } from '../../src/state/discovery';
import { holdRunning, runningWork, started } from '../../src/state/app';
import { extensionsView } from '../../src/state/extensions';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, typeInto, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as unknown as SourceProviderDescriptor;

const agentFolders = { ...folders, id: 'agent-filesystem', displayName: 'Agents', tabOrder: 1 } as unknown as SourceProviderDescriptor;
const githubOff = {
  ...folders, id: 'github', displayName: 'GitHub', tabOrder: 2,
  availability: { state: 'unavailable', code: 'provider_unavailable', message: 'Source extension is disabled' },
} as unknown as SourceProviderDescriptor;

const folderSource = { id: 's-team', provider_id: 'local-directory', metadata: {}, status: 'ready', last_error_code: null, items: [] } as unknown as SourceRecord;
const claudeFolder = {
  id: 's-claude', provider_id: 'agent-filesystem', metadata: { agentId: 'claude', agentSourceKind: 'user' }, status: 'ready', last_error_code: null, items: [],
} as unknown as SourceRecord;

const snapshotOf = (providers: SourceProviderDescriptor[], sources: SourceRecord[]) =>
  ({ providers, sources, operations: [], descriptionTranslations: [], sourceDescriptions: [] }) as unknown as DiscoverySnapshot;
const registry = { revision: 1, records: [], activeIds: [], pendingIds: [], relationshipCounts: {}, sourceRelationshipCounts: {} };

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  for (const key of runningWork.value) holdRunning(key, false);
  started.value = false;
  discoveryView.data.value = null;
  extensionsView.data.value = null;
});

describe('adding a folder', () => {
  it('keeps the close guard up from the typed path until the add has answered', async () => {
    let answer: (id: string) => void = () => {};
    const shell = fakeShell({
      set_navigation_guard: () => null,
      add_source: () => new Promise<string>((resolve) => (answer = resolve)),
    });
    discoveryView.data.value = snapshotOf([folders], []);
    started.value = true;
    root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('add-local-directory', root!)!));
    // What the guard was told from here on (the page's start tells it that nothing is held).
    const from = shell.named('set_navigation_guard').length;
    const guard = () => shell.named('set_navigation_guard').slice(from).map((call) => call.args.enabled);
    await act_(() => typeInto(byTestId('field-path')!, '/home/u/team'));
    expect(guard()).toEqual([true]);

    await act_(() => click(byTestId('add-source-submit')!));
    expect(byTestId('add-source-dialog')).toBeNull();
    expect(shell.named('add_source')).toHaveLength(1);
    // The dialog has let go of what was typed; the add it sent still holds the guard.
    expect(guard()).toEqual([true]);

    await act_(() => answer('s-team'));
    await settle();
    expect(guard()).toEqual([true, false]);
  });
});

describe('opening Sources', () => {
  it.each<[string, SourceProviderDescriptor[], SourceRecord[], number]>([
    ['only folders of skills (no read)', [folders, agentFolders], [folderSource], 0],
    ["an agent's own folder (read: is its agent's extension running?)", [folders, agentFolders], [folderSource, claudeFolder], 1],
    ['a kind of source out of use because of its extension (read: which one?)', [folders, githubOff], [folderSource], 1],
  ])('with %s', async (_, providers, sources, reads) => {
    const shell = fakeShell({ extension_snapshot: () => registry });
    discoveryView.data.value = snapshotOf(providers, sources);
    root = await mount(h(SourcesArea, {}));
    expect(shell.named('extension_snapshot')).toHaveLength(reads);
  });
});
