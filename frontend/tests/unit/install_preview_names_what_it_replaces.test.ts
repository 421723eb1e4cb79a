// Reading a package of an extension that is already listed says which version it replaces,
// and warns when the package is older; a package that clashes with an identity the page
// cannot replace (a built-in's) is refused in words that say so, not with advice that cannot
// work.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { ExtensionManifest, ExtensionRecord, ExtensionRegistryView, InstallPreview } from '../../src/client/types';
import { InstallExtensionDialog } from '../../src/areas/extensions/InstallExtensionDialog';
import { compareVersions, extensionsView } from '../../src/state/extensions';
import { language, t } from '../../src/i18n';
import { byTestId, click, typeInto } from './mini_dom';
import { act_, mount, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';
import { extensionRecord } from './extension_fixtures';

const installed = (change: Partial<ExtensionRecord> = {}) =>
  extensionRecord('agent.journey', {
    agentId: 'journey',
    name: 'Journey Agent',
    publisher: 'Journey Labs',
    version: '1.1.0',
    bundled: false,
    lastGoodVersion: '1.0.0',
    ...change,
  });

const registry = (records: ExtensionRecord[]): ExtensionRegistryView => ({
  revision: 3,
  records,
  activeIds: [],
  pendingIds: [],
  relationshipCounts: {},
  sourceRelationshipCounts: {},
});

const manifest = (id: string, version: string): ExtensionManifest => ({
  id,
  name: 'Journey Agent',
  description: null,
  version,
  publisher: 'Journey Labs',
  api_major: 1,
  platforms: [],
  capabilities: ['agent.v1'],
  permissions: [],
  agent_id: 'journey',
  cli_program: 'journey-agent',
  skill_root: '.journey/skills',
  subagent_roots: [],
  subagent_shared_config: {},
  provider_id: null,
  source_descriptor_json: null,
  file_source_roots: [],
  history_file_roots: [],
  history_sqlite_roots: [],
});

const preview = (id: string, version: string): InstallPreview => ({
  manifest: manifest(id, version),
  packageHash: 'q',
  wasmHash: 'v',
  verifiedPublisher: false,
  token: 't',
  registryRevision: 3,
});

// The dialog over a registry, with the package at the path answered as `answer`.
async function readPackage(records: ExtensionRecord[], answer: () => unknown) {
  fakeShell({ preview_extension_install: answer, extension_snapshot: () => registry(records) });
  extensionsView.data.value = registry(records);
  const root = await mount(h(InstallExtensionDialog, { onClose: () => {}, onInstalled: () => {} }));
  await act_(() => typeInto(byTestId('extension-path')!, '/home/u/journey.cvnx'));
  await act_(() => click(byTestId('read-extension')!));
  return root;
}

afterEach(() => {
  stopShell();
  language.value = 'en';
  extensionsView.data.value = null;
});

describe('the install preview', () => {
  it.each([
    ['a newer version of an installed one', [installed()], '1.2.0', 'extensions.replaces', false],
    ['the same version again', [installed()], '1.1.0', 'extensions.replaces', false],
    ['an older version', [installed()], '0.9.0', 'extensions.replaces', true],
    ['a pre-release of the installed version', [installed()], '1.1.0-rc.1', 'extensions.replaces', true],
    ['an older version of a removed one', [installed({ removed: true, enabled: false })], '0.9.0', 'extensions.replacesRemoved', true],
    // The package the preview reads ('q') is the one installed.
    ['the very package installed now', [installed({ packageHash: 'q' })], '1.1.0', 'extensions.replacesSame', false],
    ['the package of a removed one', [installed({ packageHash: 'q', removed: true, enabled: false })], '1.1.0', 'extensions.replacesRemoved', false],
  ] as const)('for %s says what it replaces', async (_what, records, version, words, older) => {
    for (const shown of ['en', 'zh-CN'] as const) {
      language.value = shown;
      const root = await readPackage([...records], () => preview('agent.journey', version));
      const notice = byTestId('install-replaces')!;
      const params = { name: 'Journey Agent', version: '1.1.0', package: version };
      expect(notice.querySelectorAll('p')[0].textContent, shown).toBe(t(words, params));
      expect(byTestId('install-older')?.textContent ?? null, shown).toBe(older ? t('extensions.replacesNewer', params) : null);
      expect(notice.classList.contains('notice-warn')).toBe(older);
      await unmount(root);
    }
  });

  it('starts an update from what the installed version was granted, of what the package still asks for', async () => {
    const asking = (version: string): InstallPreview => {
      const answer = preview('agent.journey', version);
      answer.manifest.permissions = ['file_sources', 'cli_probe', 'cli_invoke'];
      return answer;
    };
    let committed: unknown = null;
    const granted = installed({ permissions: ['cli_probe', 'file_sources', 'git_sources'] });
    const root = await readPackage([granted], () => asking('1.2.0'));
    const ticked = (permission: string) => (byTestId(`permission-${permission}`) as unknown as { checked: boolean }).checked;
    expect([ticked('file_sources'), ticked('cli_probe'), ticked('cli_invoke')]).toEqual([true, true, false]);
    expect(byTestId('install-grants-kept')!.textContent).toBe(t('extensions.grantsKept', { version: '1.1.0' }));
    fakeShell({
      extension_snapshot: () => registry([granted]),
      commit_extension_install: (args) => {
        committed = [...(args.granted as string[])].sort();
        return registry([granted]);
      },
    });
    await act_(() => click(byTestId('install-extension-submit')!));
    expect(committed).toEqual(['cli_probe', 'file_sources']);
    await unmount(root);

    // A removed one is brought back with nothing granted until the user ticks it.
    const back = await readPackage([installed({ removed: true, enabled: false, permissions: ['cli_probe'] })], () => asking('1.2.0'));
    expect(ticked('cli_probe')).toBe(false);
    expect(byTestId('install-grants-kept')).toBeNull();
    await unmount(back);
  });

  it('lists the folders it may write subagents in apart from those it reads', async () => {
    const root = await readPackage([], () => {
      const answer = preview('agent.other', '0.1.0');
      answer.manifest.file_source_roots = ['.other/skills'];
      answer.manifest.history_file_roots = ['.other/history'];
      answer.manifest.subagent_roots = ['.other/agents'];
      return answer;
    });
    const listed = (id: string) => [...byTestId(id)!.querySelectorAll('li')].map((entry) => entry.textContent);
    expect(listed('install-reads')).toEqual(['.other/skills', '.other/history']);
    expect(listed('install-writes')).toEqual(['.other/agents']);
    await unmount(root);
  });

  it('says nothing of a replacement for a new extension', async () => {
    const root = await readPackage([installed()], () => preview('agent.other', '0.1.0'));
    expect(byTestId('install-preview')).not.toBeNull();
    expect(byTestId('install-replaces')).toBeNull();
    await unmount(root);
  });

  it('refuses an identity it cannot take over without advising to remove or update the other one', async () => {
    for (const shown of ['en', 'zh-CN'] as const) {
      language.value = shown;
      const root = await readPackage([installed()], () => {
        throw { code: 'extension_id_conflict', message: 'The operation could not be completed.', retryable: false };
      });
      const notice = byTestId('error-notice')!;
      expect(notice.querySelector('p')!.textContent).toBe(t('error.extension_id_conflict'));
      expect(byTestId('install-preview')).toBeNull();
      await unmount(root);
    }
    language.value = 'en';
    expect(t('error.extension_id_conflict')).toMatch(/built-in/);
    expect(t('error.extension_id_conflict')).not.toMatch(/Remove that one first/);
  });
});

describe('version order', () => {
  it.each([
    ['1.0.0', '1.0.0', 0],
    ['0.9.0', '1.1.0', -1],
    ['1.10.0', '1.9.0', 1],
    ['2.0.0', '10.0.0', -1],
    ['1.0.0-alpha', '1.0.0', -1],
    ['1.0.0-alpha', '1.0.0-alpha.1', -1],
    ['1.0.0-alpha.beta', '1.0.0-alpha.1', 1],
    ['1.0.0-beta.2', '1.0.0-beta.11', -1],
    ['1.0.0-rc.1', '1.0.0-beta.11', 1],
    ['1.0.0+build.5', '1.0.0+build.1', 0],
  ] as const)('%s against %s is %d', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(order === 0 ? 0 : -order);
  });
});
