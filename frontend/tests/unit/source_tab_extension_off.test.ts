// A kind of source whose extension is out of use (disabled, removed, not loaded, without its
// permission) says so in one sentence on its tab, in either language, and leads to that
// extension in Extensions.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, ExtensionRegistryView, SourceProviderDescriptor } from '../../src/client/types';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { discoveryView } from '../../src/state/discovery';
import { area } from '../../src/state/app';
import { extensionsView, selectedExtensionId } from '../../src/state/extensions';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, mount, unmount } from './screen';

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as SourceProviderDescriptor;

const github = {
  id: 'github', displayName: 'GitHub', displayNameKey: 'discovery.github', tabVisible: true, tabOrder: 1,
  availability: { state: 'unavailable', code: 'provider_unavailable', message: 'Source extension is disabled' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'],
  managementCapabilities: ['local_directory', 'description_input', 'remote_address'],
  presentation: { addLabelKey: 'discovery.addRepository', refreshAllSources: true },
  addForm: { fields: [{ key: 'url', label: 'Repository address', kind: 'url', cardinality: 'multiple', required: true, defaultValue: null, options: [] }] },
} as SourceProviderDescriptor;

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
  extensionsView.data.value = null;
  selectedExtensionId.value = null;
  area.value = 'skills';
  language.value = 'en';
});

describe('the tab of a kind of source whose extension is out of use', () => {
  for (const lang of ['en', 'zh-CN'] as const) {
    it(`says why in one sentence and opens its extension in Extensions (${lang})`, async () => {
      language.value = lang;
      discoveryView.data.value = { providers: [folders, github], sources: [], operations: [], descriptionTranslations: [], sourceDescriptions: [] } as unknown as DiscoverySnapshot;
      extensionsView.data.value = {
        revision: 1,
        records: [{ id: 'source.github', providerId: 'github', capability: 'source-provider.v1', enabled: false, removed: false }],
        activeIds: [],
        pendingIds: [],
        relationshipCounts: {},
        sourceRelationshipCounts: {},
      } as unknown as ExtensionRegistryView;
      fakeShell({ discovery_snapshot: () => discoveryView.data.value });
      root = await mount(h(SourcesArea, {}));
      await act_(() => click(byTestId('tab-github', root!)!));

      const banner = byTestId('provider-unavailable', root)!;
      const sentence = banner.querySelector('p')!.textContent;
      expect(sentence).toBe(t('sources.providerOff', { name: t('discovery.github') }));
      expect(banner.textContent).not.toContain(t('error.provider_unavailable'));
      expect(banner.textContent).not.toContain('Source extension is disabled');

      await act_(() => click(byTestId('sources-open-extensions', banner)!));
      expect(area.value).toBe('extensions');
      expect(selectedExtensionId.value).toBe('source.github');
    });
  }
});
