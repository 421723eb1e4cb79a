// A source's name is a disclosure only where choosing it opens something (a repository's
// description): a folder's name does not tell a screen reader it expanded when nothing did.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SourceProviderDescriptor, SourceRecord } from '../../src/client/types';
import { discoveryView } from '../../src/state/discovery';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { fakeShell, stopShell } from './fake_shell';
import { click, type MiniElement } from './mini_dom';
import { act_, mount, unmount } from './screen';

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
});

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as unknown as SourceProviderDescriptor;

describe("a folder source's name", () => {
  it('chosen, says nothing opened', async () => {
    const source = {
      id: 's-1', provider_id: 'local-directory', provider_key: 'k', name: 'team', locator: '/home/u/team', revision: 'r',
      provider_state: null, metadata: null, status: 'ready', last_error_code: null, last_error_message: null, items: [],
    } as unknown as SourceRecord;
    fakeShell({ discovery_snapshot: () => discoveryView.data.value });
    discoveryView.data.value = { providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [source] } as unknown as DiscoverySnapshot;
    root = await mount(h(SourcesArea, {}));
    const name = root.querySelector('.source-name')!;
    expect(name.hasAttribute('aria-expanded')).toBe(false);
    await act_(() => click(name));
    expect(root.querySelector('.source-selected')).not.toBeNull();
    expect(root.querySelector('.source-name')!.hasAttribute('aria-expanded')).toBe(false);
  });
});
