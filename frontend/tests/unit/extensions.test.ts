// The extension registry as the page handles it: which permissions complete a grant, the
// order of the list, answers that arrive out of order, and installing with the preview as
// it was answered.
import { afterEach, describe, expect, it } from 'vitest';
import type { ExtensionRecord, ExtensionRegistryView, InstallPreview, Permission } from '../../src/client/types';
import {
  commitInstall,
  extensionKind,
  extensionsView,
  filterExtensions,
  grantIsComplete,
  orderedPermissions,
  setExtensionEnabled,
  applyRegistry,
} from '../../src/state/extensions';
import { fakeShell, stopShell } from './fake_shell';
import { extensionRecord } from './extension_fixtures';

const record = (id: string, change: Partial<ExtensionRecord> = {}) => extensionRecord(id, { agentId: id, ...change });

function registry(revision: number, records: ExtensionRecord[] = []): ExtensionRegistryView {
  return { revision, records, activeIds: [], pendingIds: [], relationshipCounts: {}, sourceRelationshipCounts: {} };
}

afterEach(() => {
  stopShell();
  extensionsView.data.value = null;
});

describe('extension permissions', () => {
  const requested: Permission[] = ['git_sources', 'file_sources'];
  it.each<[string, 'agent' | 'source', Permission[], boolean]>([
    ['an agent with fewer than it asks', 'agent', ['file_sources'], true],
    ['an agent with none', 'agent', [], true],
    ['a source with fewer than it asks', 'source', ['git_sources'], false],
    ['a source with all it asks', 'source', ['file_sources', 'git_sources'], true],
  ])('a grant to %s is complete: %s', (_what, kind, granted, complete) => {
    expect(grantIsComplete(kind, requested, new Set(granted))).toBe(complete);
  });

  it('lists each permission once, in the fixed order', () => {
    expect(orderedPermissions(['cli_invoke', 'file_sources', 'cli_invoke', 'history_sqlite'])).toEqual([
      'file_sources',
      'history_sqlite',
      'cli_invoke',
    ]);
  });

  it('reads an absent capability as an agent extension', () => {
    expect(extensionKind(undefined)).toBe('agent');
    expect(extensionKind('agent.v1')).toBe('agent');
    expect(extensionKind('source-provider.v1')).toBe('source');
    expect(extensionKind('Agent.v1')).toBe('other');
  });
});

describe('extension list', () => {
  it('puts removed extensions last and agents before sources, by name', () => {
    const records = [
      record('source.github', { name: 'GitHub', capability: 'source-provider.v1' }),
      record('agent.zed', { name: 'Zed', removed: true }),
      record('agent.codex', { name: 'codex' }),
      record('agent.claude', { name: 'Claude Code' }),
    ];
    expect(filterExtensions(records, '').map((entry) => entry.id)).toEqual([
      'agent.claude',
      'agent.codex',
      'source.github',
      'agent.zed',
    ]);
    expect(filterExtensions(records, 'corvane')).toHaveLength(4);
    expect(filterExtensions(records, 'GIT').map((entry) => entry.id)).toEqual(['source.github']);
  });

  it('keeps the newer registry when an older answer arrives after it', () => {
    applyRegistry(registry(5, [record('a')]));
    applyRegistry(registry(4));
    expect(extensionsView.data.value?.revision).toBe(5);
    applyRegistry(registry(6));
    expect(extensionsView.data.value?.records).toEqual([]);
  });
});

describe('extension changes', () => {
  it('sends the shown revision and shows the registry the change answers', async () => {
    const shell = fakeShell({ set_extension_enabled: (args) => registry(Number(args.revision) + 1, [record('a', { enabled: false })]) });
    applyRegistry(registry(7, [record('a')]));
    await setExtensionEnabled('a', false);
    expect(shell.calls[0].args).toEqual({ id: 'a', enabled: false, revision: 7 });
    expect(extensionsView.data.value?.revision).toBe(8);
  });

  it('reads the registry again when a change is refused', async () => {
    const shell = fakeShell({
      set_extension_enabled: () => {
        throw { code: 'extension_stale_revision', message: 'stale', retryable: false };
      },
      extension_snapshot: () => registry(9, [record('a')]),
    });
    applyRegistry(registry(7, [record('a')]));
    await expect(setExtensionEnabled('a', false)).rejects.toMatchObject({ code: 'extension_stale_revision' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.named('extension_snapshot')).toHaveLength(1);
    expect(extensionsView.data.value?.revision).toBe(9);
  });

  it('installs with the preview exactly as it was answered and the permissions in order', async () => {
    const preview = {
      manifest: { id: 'agent.x', name: 'X', description: null, permissions: ['cli_probe', 'file_sources'] },
      packageHash: 'p',
      wasmHash: 'w',
      verifiedPublisher: false,
      token: 't',
      registryRevision: 3,
      extra: 'kept as answered',
    } as unknown as InstallPreview;
    const shell = fakeShell({ commit_extension_install: () => registry(4, [record('agent.x')]) });
    await commitInstall('/tmp/x.cvnx', preview, new Set<Permission>(['cli_probe', 'file_sources']));
    expect(shell.calls[0].args).toEqual({ path: '/tmp/x.cvnx', preview, granted: ['file_sources', 'cli_probe'] });
    expect(extensionsView.data.value?.revision).toBe(4);
  });
});
