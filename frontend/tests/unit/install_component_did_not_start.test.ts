// A package the preview read, refused at the install: its component runs for the first time
// there and did not start. The dialog says so, not that no package could be read at a path it
// has just read; any other failure keeps its own sentence, and reading a package again clears it.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { ExtensionRegistryView, InstallPreview } from '../../src/client/types';
import { InstallExtensionDialog } from '../../src/areas/extensions/InstallExtensionDialog';
import { extensionsView } from '../../src/state/extensions';
import { language, t } from '../../src/i18n';
import { byTestId, click, typeInto } from './mini_dom';
import { act_, mount, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';

const registry: ExtensionRegistryView = {
  revision: 3,
  records: [],
  activeIds: [],
  pendingIds: [],
  relationshipCounts: {},
  sourceRelationshipCounts: {},
};

const preview: InstallPreview = {
  manifest: {
    id: 'source.xhub',
    name: 'X Hub',
    description: null,
    version: '1.0.0',
    publisher: 'X',
    api_major: 1,
    platforms: [],
    capabilities: ['source-provider.v1'],
    permissions: [],
    agent_id: '',
    cli_program: '',
    skill_root: '',
    subagent_roots: [],
    subagent_shared_config: {},
    provider_id: 'xhub',
    source_descriptor_json: null,
    file_source_roots: [],
    history_file_roots: [],
    history_sqlite_roots: [],
  },
  packageHash: 'q',
  wasmHash: 'v',
  verifiedPublisher: false,
  token: 't',
  registryRevision: 3,
};

afterEach(() => {
  stopShell();
  language.value = 'en';
  extensionsView.data.value = null;
});

async function installRefusedWith(code: string) {
  fakeShell({
    preview_extension_install: () => preview,
    extension_snapshot: () => registry,
    commit_extension_install: () => {
      throw { code, message: 'The operation could not be completed.', retryable: false };
    },
  });
  extensionsView.data.value = registry;
  const root = await mount(h(InstallExtensionDialog, { onClose: () => {}, onInstalled: () => {} }));
  await act_(() => typeInto(byTestId('extension-path')!, '/home/u/xhub.cvnx'));
  await act_(() => click(byTestId('read-extension')!));
  await act_(() => click(byTestId('install-extension-submit')!));
  return root;
}

describe('an install refused after the preview', () => {
  it('says the component did not start, in both languages, and a new read clears it', async () => {
    for (const shown of ['en', 'zh-CN'] as const) {
      language.value = shown;
      const root = await installRefusedWith('extension_package_invalid');
      expect(byTestId('install-did-not-start')!.querySelector('p')!.textContent).toBe(t('extensions.didNotStart'));
      expect(byTestId('error-notice')).toBeNull();
      await act_(() => click(byTestId('read-extension')!));
      expect(byTestId('install-did-not-start')).toBeNull();
      await unmount(root);
    }
  });

  it('keeps the sentence of any other failure', async () => {
    const root = await installRefusedWith('extension_stale_revision');
    expect(byTestId('install-did-not-start')).toBeNull();
    expect(byTestId('error-notice')!.getAttribute('data-code')).toBe('extension_stale_revision');
    await unmount(root);
  });
});
