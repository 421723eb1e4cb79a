// A newer package installed over an extension whose load failed at this start has not been
// tried yet: its row and detail say it is used from the next start, and that the version it
// replaced could not be loaded, with the recorded text still behind Details. "Not loaded" stays
// for one that is pending for any other reason, since the problem is then its own.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { ExtensionRecord, ExtensionRegistryView, InstallPreview } from '../../src/client/types';
import { ExtensionsArea } from '../../src/areas/extensions/ExtensionsArea';
import { commitInstall, extensionSearch, extensionsView, failedToLoad, selectedExtensionId } from '../../src/state/extensions';
import { language, t } from '../../src/i18n';
import { allByTestId, byTestId, MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';
import { extensionRecord } from './extension_fixtures';

const k_raw = 'extension_component: invalid Agent identity';
const hash = (c: string) => c.repeat(64);

// Installed at 1.0.0, which failed to load at this start.
const failed = (id: string, change: Partial<ExtensionRecord> = {}) =>
  extensionRecord(id, { name: 'Journey Agent', publisher: 'Journey Labs', bundled: false, packageHash: hash('a'), diagnostic: k_raw, ...change });

// The record the install answers: the new package, the one before remembered as the previous
// version, the problem of this start still recorded for the id.
const updated = (id: string, version: string, packageHash: string, previous: string) =>
  failed(id, { version, packageHash, wasmHash: hash('w'), lastGoodVersion: previous, lastGoodHash: hash('v'), lastGoodPackageHash: hash('a') });

const registry = (revision: number, records: ExtensionRecord[], activeIds: string[], pendingIds: string[]): ExtensionRegistryView => ({
  revision,
  records,
  activeIds,
  pendingIds,
  relationshipCounts: {},
  sourceRelationshipCounts: {},
});

const preview = (id: string, version: string, packageHash: string) =>
  ({
    manifest: { id, name: 'Journey Agent', description: null, version, publisher: 'Journey Labs', permissions: [], capabilities: ['agent.v1'] },
    packageHash,
    wasmHash: hash('w'),
    verifiedPublisher: false,
    token: 't',
    registryRevision: 1,
  }) as unknown as InstallPreview;

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

afterEach(() => {
  stopShell();
  language.value = 'en';
  extensionsView.data.value = null;
  selectedExtensionId.value = null;
  extensionSearch.value = '';
});

async function show(before: ExtensionRegistryView, after: ExtensionRegistryView, id: string) {
  fakeShell({
    extension_snapshot: () => extensionsView.data.value ?? before,
    commit_extension_install: () => after,
    skills_snapshot: () => ({ agents: [], leftOutAgents: [], total: 0, skills: [], storageIssues: [] }),
    discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
  });
  selectedExtensionId.value = id;
  const restore = stillLists();
  const root = await mount(h(ExtensionsArea, {}));
  return { root, done: async () => (await unmount(root), restore()) };
}

const row = (root: MiniElement, id: string) => allByTestId('extension-row', root).find((entry) => entry.getAttribute('data-id') === id)!;
const state = (within: MiniElement) => byTestId('extension-state', within)!.textContent;

describe('a newer version installed over one that failed to load', () => {
  it.each(['en', 'zh-CN'] as const)('waits for the next start, and names the version that could not be loaded (%s)', async (shown) => {
    language.value = shown;
    const id = `agent.journey-${shown}`;
    const { root, done } = await show(registry(1, [failed(id)], [], []), registry(2, [updated(id, '1.1.0', hash('b'), '1.0.0')], [], [id]), id);
    expect(state(row(root, id))).toBe(t('extensions.notLoaded'));
    expect(byTestId('extension-diagnostic', root)!.textContent).toContain(t('extensions.notLoadedText'));

    await act_(() => commitInstall('/tmp/journey-1.1.0.cvnx', preview(id, '1.1.0', hash('b')), []));

    const listed = row(root, id);
    expect(state(listed)).toBe(t('extensions.enabled'));
    expect(listed.textContent).toContain(t('extensions.afterRestart'));
    expect(listed.textContent, 'no problem of its own yet').not.toContain(t('extensions.hasProblem'));
    const detail = byTestId('extension-detail', root)!;
    expect(state(detail)).toBe(t('extensions.enabled'));
    expect(byTestId('extension-pending', detail)).not.toBeNull();
    const notice = byTestId('extension-diagnostic', detail)!;
    expect(notice.getAttribute('role')).toBe('status');
    expect(notice.querySelector('p')!.textContent).toBe(t('extensions.replacedFailed', { previous: '1.0.0', version: '1.1.0' }));
    expect(detail.textContent).not.toContain(t('extensions.notLoadedText'));
    expect(detail.textContent).not.toContain(t('extensions.notLoaded'));
    const raw = byTestId('extension-diagnostic-text', notice)!;
    expect(raw.textContent).toBe(k_raw);
    expect(raw.parentNode!.localName).toBe('details');
    await done();
  });

  it('that fell back to the version before says which version runs until the next start', async () => {
    const id = 'agent.notes';
    // 2.0.0 failed at this start and 1.0.0 was loaded in its place; then 3.0.0 was installed.
    const fellBack = failed(id, { version: '1.0.0', diagnostic: 'trap' });
    const { root, done } = await show(registry(1, [fellBack], [id], []), registry(2, [{ ...updated(id, '3.0.0', hash('c'), '1.0.0'), diagnostic: 'trap' }], [id], [id]), id);
    await act_(() => commitInstall('/tmp/notes-3.0.0.cvnx', preview(id, '3.0.0', hash('c')), []));
    const notice = byTestId('extension-diagnostic', root)!;
    expect(notice.querySelector('p')!.textContent).toBe(t('extensions.replacedFellBack', { previous: '1.0.0', version: '3.0.0' }));
    expect(notice.textContent).not.toContain(t('extensions.fellBack', { version: '3.0.0' }));
    expect(row(root, id).textContent).not.toContain(t('extensions.hasProblem'));
    await done();
  });
});

describe('a pending extension whose problem is its own', () => {
  it.each<[string, (id: string) => ExtensionRecord]>([
    // A permission granted since the start: the failed package itself is tried again.
    ['pending for another change', (id) => failed(id, { permissions: ['cli_probe'] })],
    // A package other than the one installed from here.
    ['another package than the one installed here', (id) => updated(id, '1.2.0', hash('d'), '1.0.0')],
  ])('%s still reads Not loaded', async (_, make) => {
    const id = 'agent.own';
    const record = make(id);
    const { root, done } = await show(registry(1, [record], [], [id]), registry(2, [record], [], [id]), id);
    expect(failedToLoad(record, extensionsView.data.value!)).toBe(true);
    expect(state(row(root, id))).toBe(t('extensions.notLoaded'));
    expect(byTestId('extension-diagnostic', root)!.querySelector('p')!.textContent).toBe(t('extensions.notLoadedText'));
    await done();
  });

  it('installed here but not pending (the start already tried it) reads Not loaded', async () => {
    const id = 'agent.tried';
    const record = updated(id, '1.1.0', hash('e'), '1.0.0');
    const { root, done } = await show(registry(1, [failed(id)], [], []), registry(2, [record], [], [id]), id);
    await act_(() => commitInstall('/tmp/tried.cvnx', preview(id, '1.1.0', hash('e')), []));
    expect(state(row(root, id))).toBe(t('extensions.enabled'));
    // The registry as a later start would list it: the package is no longer pending.
    await act_(() => {
      extensionsView.data.value = registry(3, [record], [], []);
    });
    expect(state(row(root, id))).toBe(t('extensions.notLoaded'));
    await done();
  });
});
