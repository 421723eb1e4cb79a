// The skill's detail against what is on disk and in the source: read again after whatever an
// update from the source came to (the library copy may have changed through an agent's link),
// and a list of differing files that comes from an older read of a repository than the check
// saw is said to be one, with the source's refresh offered, never taken for "nothing differs".
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { keptLibraryCopies, selectSkill } from '../../src/state/skills';
import { t } from '../../src/i18n';
import { stopShell, type Handler } from './fake_shell';
import { byTestId, click, testDocument, type MiniElement } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { openSkillDetail } from './skills_fixtures';

const item = (extra: Partial<StoredItem> = {}) =>
  ({
    id: 'team-pdf', name: 'pdf', decision: 'managed', source_id: 'team', source_provider_id: 'git', kind: 'skill',
    relative_path: 'pdf', content_hash: 'c1', source_revision: 'r1', ...extra,
  }) as unknown as StoredItem;

const provider = (id: string, refreshScopes: string[], capabilities: string[] = []) => ({
  id, displayName: id, tabOrder: 0, refreshScopes, managementCapabilities: capabilities, availability: { state: 'available' },
});

const snapshot = (items: StoredItem[], providers: unknown[] = [provider('git', ['source', 'provider'], ['remote_address'])]) =>
  ({ providers, operations: [], sources: [{ id: 'team', name: 'team', provider_id: items[0]?.source_provider_id ?? 'git', items }] }) as unknown as DiscoverySnapshot;

type Source = Record<string, unknown>;
const skillWith = (source: Source, extra: Record<string, unknown> = {}) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'a', contentHealth: 'ready', applications: [], originalContents: [],
  versions: { state: 'available', versions: [] }, document: { contentHash: 'a', description: null, body: null, bodyTruncated: false },
  source: {
    state: 'unchanged', sourceId: 'team', sourceName: 'team', sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null, ...source,
  },
  ...extra,
});

const compared = (incoming: string, ...paths: [string, string][]) => ({
  library: { contentHash: 'a' }, incoming: { contentHash: incoming },
  changes: paths.map(([path, change]) => ({ path, change })), totalChanges: paths.length,
});

// The detail beside a skills list, as the skills screen draws it.
const open = (handlers: Record<string, Handler>, discovery: () => DiscoverySnapshot) =>
  openSkillDetail(
    handlers,
    discovery,
    h('main', {}, [h('div', { class: 'vlist', tabIndex: 0, 'data-testid': 'skills-list' }), h(SkillDetailPanel, { onAttention: () => {} })]),
  );

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  selectSkill(null);
  // What the user chose to keep lasts the window's session; each case is a session of its own.
  keptLibraryCopies.value = new Set();
  testDocument.activeElement = testDocument.body;
});

describe('the detail after an update from the source', () => {
  // The check found new content; then the library copy was changed through an agent's link
  // (an edit and MINE.md), which the detail on screen does not know of yet.
  const checked = { state: 'update_available', sourceRevision: 'r2', observedContentHash: 'c2', confirmation: 'go', checkedAt: 100 };
  const edited = skillWith(
    { ...checked, reasonCode: 'source_sync_conflict', confirmation: null },
    { contentHealth: 'modified', document: { contentHash: 'a-edited', description: null, body: null, bodyTruncated: false } },
  );
  const preview = {
    keepCenterConfirmation: 'k', saveCenterThenSyncConfirmation: 'save', centerId: 'pdf', savedArtifactHash: 'a',
    actualContentHash: 'a-edited', sourceRevision: 'r2', sourceContentHash: 'c2', affectedCenters: [], gitAvailable: true,
  };

  it.each([
    ['keep-library', true],
    ['conflict-decide-later', false],
  ])('shows the changed library copy again after "%s", and compares its files again', async (button, kept) => {
    let diskChanged = false;
    const { shell, root } = await open(
      {
        skill_detail: () => (diskChanged ? edited : skillWith(checked)),
        sync_skill_source: () => {
          diskChanged = true;
          throw { code: 'source_sync_conflict', message: 'changed', retryable: false };
        },
        preview_source_conflict: () => preview,
        compare_discovery_content: () =>
          diskChanged
            ? compared('c2', ['MINE.md', 'removed'], ['SKILL.md', 'modified'], ['scripts/new.sh', 'added'])
            : compared('c2', ['SKILL.md', 'modified'], ['scripts/new.sh', 'added']),
      },
      () => snapshot([item({ source_revision: 'r2', content_hash: 'c2' })]),
    );
    expect(root.textContent).not.toContain('MINE.md');
    await act_(() => click(byTestId('sync-source', root)!));
    await settle(10);
    expect(byTestId('source-conflict-dialog')).not.toBeNull();
    await act_(() => click(byTestId(button)!));
    await settle(10);
    expect(byTestId('source-conflict-dialog')).toBeNull();
    expect(shell.named('sync_skill_source')).toHaveLength(1);
    // The detail tells of the library copy as it is now, without choosing the skill again.
    expect(root.textContent).toContain(t('skills.modified'));
    expect(byTestId('settle-source-conflict', root)).not.toBeNull();
    expect(byTestId('sync-source', root)).toBeNull();
    expect(byTestId('library-kept', root) !== null).toBe(kept);
    const files = byTestId('changed-files', root)!;
    expect(files.textContent).toContain('MINE.md');
    // A file only in the library is not drawn as a loss.
    const mine = files.querySelectorAll('li').find((entry) => entry.textContent.includes('MINE.md'))!;
    expect(mine.getAttribute('data-change')).toBe('removed');
    expect(mine.classList.contains('change-removed')).toBe(false);
    // The opener went with the update it offered: the focus is not left on the page.
    expect(testDocument.activeElement).not.toBe(testDocument.body);
    expect(testDocument.body.contains(testDocument.activeElement)).toBe(true);
    await unmount(root);
  });

  it('puts the focus on the list once the update the conflict waited on is made and its button is gone', async () => {
    let updated = false;
    const { root } = await open(
      {
        skill_detail: () => (updated ? skillWith({ state: 'unchanged', sourceRevision: 'r2', observedContentHash: 'c2', checkedAt: 100 }) : edited),
        preview_source_conflict: () => preview,
        sync_skill_source: () => {
          updated = true;
          return { operationId: 'op', affected: ['pdf'], value: null };
        },
        compare_discovery_content: () => compared('c2', ['SKILL.md', 'modified']),
      },
      () => snapshot([item({ source_revision: 'r2', content_hash: 'c2' })]),
    );
    const settleButton = byTestId('settle-source-conflict', root)! as MiniElement;
    settleButton.focus();
    await act_(() => click(settleButton));
    await settle(8);
    await act_(() => click(byTestId('save-then-update')!));
    await settle(10);
    expect(byTestId('source-conflict-dialog')).toBeNull();
    expect(byTestId('settle-source-conflict', root)).toBeNull();
    expect(testDocument.activeElement).toBe(byTestId('skills-list', root));
    await unmount(root);
  });
});

describe('the files that differ from a repository checked without reading it again', () => {
  // The check saw revision r2 (content c2); the found skill was read at r1 (content c1).
  const checked = skillWith({ state: 'update_available', sourceRevision: 'r2', observedContentHash: 'c2', confirmation: 'go', checkedAt: 100 });

  it.each<[string, () => DiscoverySnapshot, boolean]>([
    ['a repository read before the check', () => snapshot([item()]), true],
    ['a repository read at the revision the check saw', () => snapshot([item({ source_revision: 'r2', content_hash: 'c2' })]), false],
    [
      'a folder, which is compared where it stands',
      () => snapshot([item({ source_provider_id: 'local-directory' })], [provider('local-directory', ['source'], ['local_directory'])]),
      false,
    ],
  ])('for %s', async (_case, discovery, stale) => {
    const { root } = await open(
      { skill_detail: () => checked, compare_discovery_content: () => compared(discovery().sources[0].items[0].content_hash === 'c2' ? 'c2' : 'c1') },
      discovery,
    );
    expect(byTestId('compared-before-check', root) !== null).toBe(stale);
    // Said to be the last read's list, it is never "No file differs".
    expect(root.textContent.includes(t('compare.same'))).toBe(!stale);
    await unmount(root);
  });

  it('just updated from what the check saw, lists nothing as differing from an older read', async () => {
    // Updated from revision r2: the library copy is c2, what the check saw; the found skill is
    // still the read at r1.
    const updated = skillWith(
      { state: 'unchanged', sourceRevision: 'r2', observedContentHash: 'c2', checkedAt: 200 },
      { artifactHash: 'c2', document: { contentHash: 'c2', description: null, body: null, bodyTruncated: false } },
    );
    const { root } = await open(
      { skill_detail: () => updated, compare_discovery_content: () => compared('c1', ['SKILL.md', 'modified']) },
      () => snapshot([item()]),
    );
    expect(byTestId('compared-before-check', root)).toBeNull();
    expect(byTestId('changed-files', root)).toBeNull();
    expect(root.textContent).toContain(t('compare.same'));
    await unmount(root);
  });

  it('offers refreshing the source, and then lists what the update changes', async () => {
    let refreshed = false;
    const { shell, root } = await open(
      {
        skill_detail: () => checked,
        refresh_sources: () => {
          refreshed = true;
          return { processed: 1, diagnostics: [], cancelled: false };
        },
        compare_discovery_content: () => (refreshed ? compared('c2', ['SKILL.md', 'modified'], ['scripts/new.sh', 'added']) : compared('c1')),
      },
      () => snapshot([refreshed ? item({ source_revision: 'r2', content_hash: 'c2' }) : item()]),
    );
    const notice = byTestId('compared-before-check', root)!;
    expect(notice.textContent).toContain(t('skills.comparedBeforeCheck'));
    await act_(() => click(byTestId('refresh-compared-source', root)!));
    await settle(10);
    expect(shell.named('refresh_sources').map((call) => call.args.sourceId)).toEqual(['team']);
    expect(byTestId('compared-before-check', root)).toBeNull();
    expect(byTestId('changed-files', root)!.textContent).toContain('scripts/new.sh');
    await unmount(root);
  });

  it('says why when the source could not be read again, and keeps the warning', async () => {
    const { root } = await open(
      {
        skill_detail: () => checked,
        refresh_sources: () => ({
          processed: 0, cancelled: false,
          diagnostics: [{ code: 'source_unavailable', message: 'could not fetch', field: null, retryable: true }],
        }),
        compare_discovery_content: () => compared('c1'),
      },
      () => snapshot([item()]),
    );
    await act_(() => click(byTestId('refresh-compared-source', root)!));
    await settle(10);
    const notice = byTestId('compared-before-check', root)! as MiniElement;
    expect(byTestId('error-notice', notice)).not.toBeNull();
    expect(root.textContent).not.toContain(t('compare.same'));
    await unmount(root);
  });

  it('gives the conflict dialog the same warning instead of a list taken as complete', async () => {
    const pending = skillWith({ state: 'update_available', sourceRevision: 'r2', observedContentHash: 'c2', reasonCode: 'source_sync_conflict', checkedAt: 100 }, { contentHealth: 'modified' });
    const { root } = await open(
      {
        skill_detail: () => pending,
        preview_source_conflict: () => ({
          keepCenterConfirmation: 'k', saveCenterThenSyncConfirmation: 's', centerId: 'pdf', savedArtifactHash: 'a', actualContentHash: 'b',
          sourceRevision: 'r2', sourceContentHash: 'c2', affectedCenters: [], gitAvailable: true,
        }),
        compare_discovery_content: () => compared('c1', ['SKILL.md', 'modified']),
      },
      () => snapshot([item()]),
    );
    await act_(() => click(byTestId('settle-source-conflict', root)!));
    await settle(8);
    const dialog = byTestId('source-conflict-dialog')! as MiniElement;
    expect(byTestId('compared-before-check', dialog)).not.toBeNull();
    expect(byTestId('changed-files', dialog)!.textContent).toContain('SKILL.md');
    await unmount(root);
  });
});
