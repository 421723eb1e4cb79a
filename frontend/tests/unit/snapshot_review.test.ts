// Reviews of a snapshot before it replaces the library (the cloud version, a history version,
// a backup), the history's pages, and backups to a folder: what each sends, in the forms the
// back end reads.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CallError } from '../../src/client';
import type * as W from '../../src/client/types';
import { hasNewer, hasOlder, historyIndex, historyPage, showNewer, showNewest, showOlder } from '../../src/state/accountHistory';
import { exportBackup, exportDone, exportError, exportName, exportParent, joinFolder } from '../../src/state/backup';
import { failureCode as failureCodeOf, isNotInBuild, k_busy_waits_ms } from '../../src/state/account';
import {
  backupFolderName,
  backupImport,
  canMap,
  historyRestore,
  openBackupImport,
  openHistoryRestore,
  openSyncReview,
  protectionChoice,
  syncReview,
  type ProtectionDraft,
} from '../../src/state/snapshotReview';
import { keptBefore } from '../../src/areas/account/ImportParts';
import { applyOutcome, apiError, deferred, hex, importPreview, notInBuild, remote, reviewPreview, sources, tick } from './account_fixtures';
import { fakeShell, stopShell } from './fake_shell';

const failed = (error: W.ApiError) => new CallError('apply_account_history_restore', { kind: 'api', error });

const quiet = { account_view: () => ({ session: { state: 'signed_out' }, login: { state: 'idle' } }), account_sync_status: () => null };

afterEach(async () => {
  await tick();
  stopShell();
  syncReview.value = null;
  historyRestore.value = null;
  backupImport.value = null;
  exportDone.value = null;
  exportError.value = null;
  exportParent.value = '';
});

async function settled() {
  for (let round = 0; round < 4; round += 1) await tick();
}

describe('the way the current library is kept', () => {
  const draft = (change: Partial<ProtectionDraft>): ProtectionDraft => ({ kind: 'cloudVersion', parent: '', name: 'keep', ...change });
  it.each<[string, ProtectionDraft, W.SnapshotSyncProtectionChoice | null]>([
    ['a cloud version', draft({}), { type: 'cloudVersion' }],
    ['no copy', draft({ kind: 'directOverwrite', parent: '/ignored' }), { type: 'directOverwrite' }],
    ['a folder backup', draft({ kind: 'localBackup', parent: '/home/me/backups', name: ' before-restore ' }), { type: 'localBackup', folder: { parent: '/home/me/backups', name: 'before-restore' } }],
    ['a folder backup without its folder', draft({ kind: 'localBackup', parent: '', name: 'x' }), null],
    ['a folder backup without a name', draft({ kind: 'localBackup', parent: '/home/me', name: '  ' }), null],
  ])('as %s is sent so', (_what, shown, choice) => {
    expect(protectionChoice(shown)).toEqual(choice);
  });

  it('names a new backup folder by when it is made, a name with no separator in it', () => {
    expect(backupFolderName('corvane-backup', new Date(2026, 0, 5, 7, 8, 9))).toBe('corvane-backup-20260105-070809');
  });

  it('offers a folder only to sources kept in a folder', () => {
    expect(sources().map(canMap)).toEqual([true, true, false]);
  });
});

describe('reviewing the cloud version', () => {
  it.each<[string, ProtectionDraft, W.SnapshotSyncProtectionChoice]>([
    ['kept in the cloud', { kind: 'cloudVersion', parent: '', name: '' }, { type: 'cloudVersion' }],
    ['backed up to a folder', { kind: 'localBackup', parent: '/home/me', name: 'before' }, { type: 'localBackup', folder: { parent: '/home/me', name: 'before' } }],
    ['replaced without a copy', { kind: 'directOverwrite', parent: '', name: '' }, { type: 'directOverwrite' }],
  ])('applies with the preview\'s confirmation and the library %s', async (_what, draft, choice) => {
    const shell = fakeShell({ ...quiet, preview_account_sync_review: () => reviewPreview(hex('0e')), apply_account_sync_review: () => applyOutcome() });
    openSyncReview();
    const review = syncReview.value!;
    await settled();
    expect(shell.named('preview_account_sync_review')[0].args).toEqual({ mappings: {} });
    review.protection.value = draft;
    await review.apply();
    expect(shell.named('apply_account_sync_review')[0].args).toEqual({ request: { confirmation: hex('0e'), mappings: {}, protection: choice } });
    expect(review.applied.value?.protection.type).toBe('cloudVersion');
  });

  it('offers the cloud version first, and a folder for a source saved on another computer makes a new preview that the apply follows', async () => {
    const shell = fakeShell({
      ...quiet,
      preview_account_sync_review: (args) => reviewPreview(Object.keys(args.mappings as object).length ? hex('1e') : hex('0e'), true),
      apply_account_sync_review: () => applyOutcome(),
    });
    openSyncReview();
    const review = syncReview.value!;
    expect(review.protections).toEqual(['cloudVersion', 'localBackup', 'directOverwrite']);
    await settled();
    await review.mapSource(hex('ab'), '/home/me/design');
    expect(shell.named('preview_account_sync_review')[1].args).toEqual({ mappings: { [hex('ab')]: '/home/me/design' } });
    await review.apply();
    expect(shell.named('apply_account_sync_review')[0].args).toEqual({
      request: { confirmation: hex('1e'), mappings: { [hex('ab')]: '/home/me/design' }, protection: { type: 'cloudVersion' } },
    });
    // Going back to the saved place leaves the mapping out again.
    await review.mapSource(hex('ab'), null);
    expect(shell.named('preview_account_sync_review')[2].args).toEqual({ mappings: {} });
  });

  it('keeps the answer of the last preview asked for, when an earlier one answers later', async () => {
    const first = deferred<W.SnapshotSyncReviewPreview>();
    let calls = 0;
    fakeShell({ ...quiet, preview_account_sync_review: () => (++calls === 1 ? first.promise : reviewPreview(hex('2e'))) });
    openSyncReview();
    const review = syncReview.value!;
    await review.mapSource(hex('ab'), '/home/me/design');
    first.resolve(reviewPreview(hex('0e')));
    await settled();
    expect(review.preview.value?.value.confirmation).toBe(hex('2e'));
    expect(review.preview.value?.mappings).toEqual({ [hex('ab')]: '/home/me/design' });
  });

  it('sends nothing while the folder of a backup is not chosen, and nothing twice', async () => {
    const shell = fakeShell({ ...quiet, preview_account_sync_review: () => reviewPreview(), apply_account_sync_review: () => applyOutcome() });
    openSyncReview();
    const review = syncReview.value!;
    await settled();
    review.protection.value = { kind: 'localBackup', parent: '', name: 'x' };
    await review.apply();
    expect(shell.named('apply_account_sync_review')).toHaveLength(0);
    review.protection.value = { kind: 'cloudVersion', parent: '', name: '' };
    await review.apply();
    await review.apply();
    expect(shell.named('apply_account_sync_review')).toHaveLength(1);
  });

  it('keeps a failed apply with the receipt of the copy already made', async () => {
    const kept: W.SnapshotImportProtectionReceipt = { type: 'localBackup', destination: '/home/me/before', backup: { files: 3, bytes: 90, treeSha256: hex('77') } };
    fakeShell({
      ...quiet,
      preview_account_sync_review: () => reviewPreview(),
      apply_account_sync_review: () => {
        throw apiError('snapshot_baseline_stale', 'The operation could not be completed.', false, { protection: kept });
      },
    });
    openSyncReview();
    const review = syncReview.value!;
    await settled();
    await review.apply();
    expect(review.applied.value).toBeNull();
    expect(keptBefore(review.applyError.value)).toEqual(kept);
  });
});

describe('restoring a history version', () => {
  const version: W.SnapshotHistoryVersion = { revision: hex('3f').slice(0, 40), snapshotDigest: hex('4a'), acceptedAtUnixMicros: 1_700_000_000_000_000, current: false };

  it('previews and applies the same revision', async () => {
    const shell = fakeShell({
      ...quiet,
      preview_account_history_restore: () => ({ ...importPreview(hex('0f')), accountId: hex('7a'), deviceId: 'd', generation: 2, remote, selected: version }),
      apply_account_history_restore: () => applyOutcome({ type: 'directOverwrite' }),
    });
    openHistoryRestore(version);
    const { review } = historyRestore.value!;
    await settled();
    expect(shell.named('preview_account_history_restore')[0].args).toEqual({ revision: version.revision, mappings: {} });
    review.protection.value = { kind: 'directOverwrite', parent: '', name: '' };
    await review.apply();
    expect(shell.named('apply_account_history_restore')[0].args).toEqual({
      revision: version.revision,
      request: { confirmation: hex('0f'), mappings: {}, protection: { type: 'directOverwrite' } },
    });
  });

  it('finds the copy a failed restore had made in its progress', () => {
    const kept: W.SnapshotImportProtectionReceipt = { type: 'cloudVersion', protectedRevision: hex('8e').slice(0, 40), accepted: remote };
    const failure = { code: 'snapshot_remote_unavailable', message: 'm', retryable: true, history_restore: { candidate: null, accepted: null, protection: kept } };
    expect(keptBefore(new Error('not a call'))).toBeNull();
    expect(keptBefore(failed(apiError('snapshot_remote_unavailable')))).toBeNull();
    expect(keptBefore(failed(failure))).toEqual(kept);
  });
});

describe('restoring a backup', () => {
  it('keeps the current library in a folder first or not at all, sends the backup folder with the preview\'s confirmation, and forgets an older backup\'s refusal', async () => {
    const shell = fakeShell({
      ...quiet,
      preview_account_backup: () => importPreview(hex('10')),
      import_account_backup: () => ({ ...applyOutcome().imported, protection: { type: 'directOverwrite' }, sourceProblems: [], presentationProblem: null }),
    });
    openBackupImport('/media/usb/corvane-backup');
    const { review } = backupImport.value!;
    expect(review.protections).toEqual(['localBackup', 'directOverwrite']);
    await settled();
    expect(shell.named('preview_account_backup')[0].args).toEqual({ source: '/media/usb/corvane-backup', mappings: {} });
    review.protection.value = { kind: 'localBackup', parent: '/home/me', name: 'before-backup' };
    // A backup refused before judged the library the restore replaces.
    exportError.value = apiError('snapshot_export_destination_exists');
    await review.apply();
    expect(exportError.value).toBeNull();
    expect(shell.named('import_account_backup')[0].args).toEqual({
      request: {
        source: '/media/usb/corvane-backup',
        mappings: {},
        confirmation: hex('10'),
        protection: { type: 'localBackup', folder: { parent: '/home/me', name: 'before-backup' } },
      },
    });
    expect(review.applied.value?.protection).toEqual({ type: 'directOverwrite' });
  });

  it('tells a build without backups from a failed preview', async () => {
    fakeShell({
      ...quiet,
      preview_account_backup: () => {
        throw notInBuild('preview_account_backup');
      },
    });
    openBackupImport('/media/usb/x');
    await settled();
    expect(isNotInBuild(backupImport.value!.review.previewError.value)).toBe(true);
  });
});

describe('backing up to a folder', () => {
  it('makes the new folder in the chosen one and says where it went', async () => {
    const shell = fakeShell({ export_account_backup: () => ({ files: 7, bytes: 1234, treeSha256: hex('66') }) });
    exportParent.value = '/home/me/backups';
    exportName.value = ' monday ';
    await exportBackup();
    expect(shell.calls[0].args).toEqual({ folder: { parent: '/home/me/backups', name: 'monday' } });
    expect(exportDone.value).toEqual({ receipt: { files: 7, bytes: 1234, treeSha256: hex('66') }, destination: '/home/me/backups/monday' });
    // The next backup gets a folder of its own.
    expect(exportName.value).toMatch(/^corvane-backup-\d{8}-\d{6}$/);
  });

  it('sends nothing without a folder, and keeps a refusal for the screen', async () => {
    const shell = fakeShell({
      export_account_backup: () => {
        throw apiError('snapshot_export_destination_exists');
      },
    });
    await exportBackup();
    expect(shell.calls).toHaveLength(0);
    exportParent.value = '/home/me';
    exportName.value = 'taken';
    await exportBackup();
    expect(exportDone.value).toBeNull();
    expect((exportError.value as CallError).code).toBe('snapshot_export_destination_exists');
  });

  it.each([
    ['/home/me', 'x', '/home/me/x'],
    ['/home/me/', 'x', '/home/me/x'],
    ['/', 'x', '/x'],
  ])('joins %s and %s as %s', (parent, name, joined) => {
    expect(joinFolder(parent, name)).toBe(joined);
  });
});

describe('the cloud history, page by page', () => {
  const page = (start: number, next: string): W.AccountHistoryPage => ({
    accountId: hex('7a'),
    generation: 2,
    versions: Array.from({ length: next ? 50 : 3 }, (_, index) => ({
      revision: `${start + index}`.padStart(40, '0'),
      snapshotDigest: hex('4a'),
      acceptedAtUnixMicros: 1_700_000_000_000_000 - (start + index),
      current: start + index === 0,
    })),
    nextCursor: next,
  });

  it('asks with each page\'s cursor going older, goes back newer with the earlier cursors, and starts again from the newest', async () => {
    const shell = fakeShell({
      account_history_page: (args) => (args.cursor === '' ? page(0, 'c50') : args.cursor === 'c50' ? page(50, 'c100') : page(100, '')),
    });
    await showNewest();
    expect(hasNewer.value).toBe(false);
    expect(hasOlder.value).toBe(true);
    await showOlder();
    await showOlder();
    expect(historyIndex.value).toBe(2);
    expect(hasOlder.value).toBe(false);
    // The last page has nothing after it.
    await showOlder();
    await showNewer();
    await showNewer();
    await showNewer();
    expect(shell.named('account_history_page').map((call) => call.args.cursor)).toEqual(['', 'c50', 'c100', 'c50', '']);
    expect(historyPage.data.value?.versions[0].current).toBe(true);
    await showOlder();
    await showNewest();
    expect(historyIndex.value).toBe(0);
    expect(shell.named('account_history_page').at(-1)?.args.cursor).toBe('');
  });

  // Right after a restore, the step that made it can still hold the account for a moment.
  it.each([
    ['is read again by itself once the other step lets go', 3, false],
    ['shows the busy account only when it stays busy', Infinity, true],
  ])('a history asked for while another account step runs %s', async (_what, busyReads, shown) => {
    vi.useFakeTimers();
    historyPage.data.value = null;
    try {
      let reads = 0;
      const shell = fakeShell({
        account_history_page: () => {
          reads += 1;
          if (reads <= busyReads) throw apiError('account_busy', 'Another account step is running.', true);
          return page(0, '');
        },
      });
      const done = showNewest();
      await vi.runAllTimersAsync();
      await done;
      expect(failureCodeOf(historyPage.error.value)).toBe(shown ? 'account_busy' : null);
      expect(historyPage.data.peek()?.versions.length ?? 0).toBe(shown ? 0 : 3);
      expect(shell.named('account_history_page')).toHaveLength(shown ? k_busy_waits_ms.length + 1 : 4);
      expect(historyPage.loading.value).toBe(false);
    } finally {
      vi.useRealTimers();
      historyPage.data.value = null;
      historyPage.error.value = null;
    }
  });

  it('does not wait on a failure other than a busy account', async () => {
    const shell = fakeShell({
      account_history_page: () => {
        throw apiError('snapshot_remote_unavailable', 'm', true);
      },
    });
    await showNewest();
    expect(failureCodeOf(historyPage.error.value)).toBe('snapshot_remote_unavailable');
    expect(shell.named('account_history_page')).toHaveLength(1);
    historyPage.error.value = null;
  });
});
