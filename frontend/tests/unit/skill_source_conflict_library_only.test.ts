// A conflict with the source recorded for a library copy edited through an agent's link: when
// the source still holds the content the skill was taken from, the detail and the conflict
// dialog say that only the library changed and that updating puts the source's content back;
// when the source changed too, they say both changed.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { StoredItem } from '../../src/client/types';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { keptLibraryCopies, selectSkill } from '../../src/state/skills';
import { language, t, type MessageKey } from '../../src/i18n';
import { apiError } from './account_fixtures';
import { stopShell, type Handler } from './fake_shell';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { openSkillDetail, snapshot } from './skills_fixtures';

const k_taken = 'v2-first0000';
const k_edited = 'v2-edited000';

const found = { id: 'few-alpha', name: 'alpha-notes', decision: 'managed', source_id: 'few', kind: 'skill', relative_path: 'alpha-notes', content_hash: k_taken, source_revision: 'r1' } as unknown as StoredItem;

// The check found the library copy edited; the source holds `sourceHash`.
const skill = (sourceHash: string) => ({
  id: 'alpha-notes', name: 'alpha-notes', artifactHash: k_taken, contentHealth: 'modified', applications: [], originalContents: [],
  versions: { state: 'available', versions: [] }, document: { contentHash: k_edited, description: null, body: null, bodyTruncated: false },
  source: {
    state: 'update_available', sourceId: 'few', sourceName: 'few-skills', sourceRevision: 'r1', checkedArtifactHash: k_taken,
    observedContentHash: sourceHash, confirmation: null, reasonCode: 'source_sync_conflict', checkedAt: 100,
  },
});

const preview = (sourceHash: string) => ({
  keepCenterConfirmation: 'keep-token', saveCenterThenSyncConfirmation: 'save-token', centerId: 'alpha-notes',
  savedArtifactHash: k_taken, actualContentHash: k_edited, sourceRevision: 'r1', sourceContentHash: sourceHash,
  affectedCenters: [], gitAvailable: true,
});

interface Words {
  badge: MessageKey;
  pending: MessageKey;
  title: MessageKey;
  text: MessageKey;
  keep: MessageKey;
  update: MessageKey;
  kept: MessageKey;
}

const k_cases: [string, string, Words][] = [
  [
    'still holds what the skill was taken from',
    k_taken,
    {
      badge: 'skills.libraryOnlyBadge', pending: 'skills.conflictPendingLibraryOnly', title: 'conflict.libraryOnlyTitle',
      text: 'conflict.libraryOnlyText', keep: 'conflict.keepLibraryChanges', update: 'conflict.saveThenUseSource',
      kept: 'skills.libraryKeptLibraryOnly',
    },
  ],
  [
    'has new content',
    'v2-newer0000',
    {
      badge: 'source.update_available', pending: 'skills.conflictPending', title: 'conflict.sourceTitle',
      text: 'conflict.sourceText', keep: 'conflict.keepLibrary', update: 'conflict.saveThenUpdate', kept: 'skills.libraryKept',
    },
  ],
];

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  selectSkill(null);
  // What the user chose to keep lasts the window's session; each case is a session of its own.
  keptLibraryCopies.value = new Set();
  language.value = 'en';
});

const dialog = () => byTestId('source-conflict-dialog') as MiniElement;

describe.each(['en', 'zh-CN'] as const)('a library copy edited, in %s, while its source', (shown) => {
  it.each(k_cases)('%s: the detail and the dialog say which side changed', async (_case, sourceHash, words) => {
    language.value = shown;
    const { shell, root } = await openSkillDetail(
      {
        skill_detail: () => skill(sourceHash),
        preview_source_conflict: () => preview(sourceHash),
        compare_discovery_content: () => ({ library: {}, incoming: {}, changes: [{ path: 'SKILL.md', change: 'modified' }], totalChanges: 1 }),
        sync_skill_source: () => ({ operationId: 'op', affected: ['alpha-notes'], value: null }),
      },
      () => snapshot([found]),
      h(SkillDetailPanel, { onAttention: () => {} }),
    );
    const others = k_cases.map(([, , entry]) => entry).find((entry) => entry !== words)!;
    expect(byTestId('source-state', root)!.textContent).toBe(t(words.badge));
    expect(byTestId('source-conflict-pending', root)!.textContent).toBe(t(words.pending));
    expect(root.textContent).not.toContain(t(others.pending));

    await act_(() => click(byTestId('settle-source-conflict', root)!));
    await settle(8);
    expect(dialog().querySelector('h2')!.textContent).toBe(t(words.title));
    expect(dialog().textContent).toContain(t(words.text));
    expect(dialog().textContent).not.toContain(t(others.text));
    expect(byTestId('keep-library', dialog())!.textContent).toBe(t(words.keep));
    expect(byTestId('save-then-update', dialog())!.textContent).toContain(t(words.update));

    // Keeping the library copy is said in the same terms; nothing was sent.
    await act_(() => click(byTestId('keep-library', dialog())!));
    expect(byTestId('library-kept', root)!.textContent).toBe(t(words.kept));
    expect(shell.named('sync_skill_source')).toHaveLength(0);

    // Either way, the update keeps the changes as a version first, with the confirmation that does so.
    await act_(() => click(byTestId('settle-source-conflict', root)!));
    await settle(8);
    await act_(() => click(byTestId('save-then-update', dialog())!));
    expect(shell.named('sync_skill_source').map((call) => call.args)).toEqual([{ centerId: 'alpha-notes', confirmation: 'save-token' }]);
    await unmount(root);
  });
});

// The detail of a library copy edited while its source has new content, the conflict dialog
// opened from it, and "keep the library changes as a version, then update" pressed once.
async function saveThenUpdateOnce(handlers: Record<string, Handler>) {
  const shown = await openSkillDetail(
    {
      skill_detail: () => skill('v2-newer0000'),
      compare_discovery_content: () => ({ library: {}, incoming: {}, changes: [{ path: 'SKILL.md', change: 'modified' }], totalChanges: 1 }),
      ...handlers,
    },
    () => snapshot([found]),
    h(SkillDetailPanel, { onAttention: () => {} }),
  );
  await act_(() => click(byTestId('settle-source-conflict', shown.root)!));
  await settle(8);
  await act_(() => click(byTestId('save-then-update', dialog())!));
  await settle(8);
  return shown;
}

describe('a choice refused because things changed since the dialog read them', () => {
  it('is looked at again in the dialog, and the next choice carries the new confirmation', async () => {
    let reads = 0;
    const { shell, root } = await saveThenUpdateOnce({
      preview_source_conflict: () => {
        reads += 1;
        return { ...preview('v2-newer0000'), saveCenterThenSyncConfirmation: `save-token-${reads}` };
      },
      sync_skill_source: (args) => {
        if ((args as { confirmation: string }).confirmation === 'save-token-1') {
          throw apiError('source_conflict_stale', 'The source changed');
        }
        return { operationId: 'op', affected: ['alpha-notes'], value: null };
      },
    });
    expect(byTestId('error-notice', dialog())!.getAttribute('data-code')).toBe('source_conflict_stale');
    await act_(() => click(byTestId('conflict-look-again', dialog())!));
    await settle(8);
    expect(byTestId('error-notice', dialog())).toBeNull();
    expect(byTestId('conflict-look-again', dialog())).toBeNull();
    await act_(() => click(byTestId('save-then-update', dialog())!));
    await settle(8);
    expect(shell.named('sync_skill_source').map((call) => (call.args as { confirmation: string }).confirmation)).toEqual(['save-token-1', 'save-token-2']);
    expect(byTestId('source-conflict-dialog')).toBeNull();
    await unmount(root);
  });
});

describe('changes kept as a version, then an update that was not made', () => {
  it.each(['en', 'zh-CN'] as const)('says so in the dialog, with why, and reads the choice again (%s)', async (lang) => {
    language.value = lang;
    const { shell, root } = await saveThenUpdateOnce({
      preview_source_conflict: () => preview('v2-newer0000'),
      sync_skill_source: () => ({
        operationId: 'op', affected: ['alpha-notes'], centerSaved: true, sourceSynced: false, savedArtifactHash: 'v2-kept00000',
        versionRecorded: true, sourceErrorCode: 'source_sync_conflict', sourceErrorMessage: 'source_sync_conflict',
      }),
    });
    expect(byTestId('source-conflict-dialog')).not.toBeNull();
    expect(byTestId('conflict-saved-not-updated', dialog())!.textContent).toBe(t('conflict.savedNotUpdated'));
    expect(byTestId('error-notice', dialog())!.getAttribute('data-code')).toBe('source_sync_conflict');
    // Said as the newer changes they are, not as if the kept ones were still to decide on.
    expect(byTestId('error-notice', dialog())!.textContent).toContain(t('conflict.changedWhileKept'));
    expect(shell.named('preview_source_conflict').length).toBeGreaterThanOrEqual(2);
    await unmount(root);
  });
});
