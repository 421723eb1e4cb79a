// "Synchronize now" that fails on a full disk may leave no record of the attempt: the activity
// read afterwards is that of the last success, or cannot be read at all. The card then says the
// last attempt failed, and when, rather than "Up to date" beside the failure, until a later
// synchronization goes through; the state that cannot be read is not told a second time beside
// the click's own failure, which says why.
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { syncError, syncOutcome } from '../../src/state/account';
import { formatSeconds, language, t } from '../../src/i18n';
import { byTestId, click, testDocument, type MiniElement } from './mini_dom';
import { act_ } from './screen';
import { activity, apiError, remote, signedIn, view } from './account_fixtures';
import { leaveAccount, need, showAccount } from './account_screen';

let root: MiniElement | null = null;

afterEach(async () => {
  await leaveAccount(root);
  root = null;
  syncOutcome.value = null;
  syncError.value = null;
  language.value = 'en';
});

const now = () => Math.floor(Date.now() / 1000);
const alerts = () => testDocument.querySelectorAll('[role="alert"]');

// The account's sync as the back end keeps it: while the disk is full a synchronization fails
// and cannot write its record, which then stays as the last success left it, or, once the
// failed write is remembered, cannot be read until a later synchronization records itself.
function backEnd(afterFailure: 'stale' | 'unreadable') {
  const disk = { full: true };
  let recorded: W.SnapshotSyncActivity = activity({ lastAttemptAt: now() - 86_400, lastSuccessAt: now() - 86_400 });
  let unrecorded = false;
  const handlers = {
    account_view: () => view(signedIn()),
    account_sync_status: () => {
      if (unrecorded) throw apiError('snapshot_sync_status_unavailable', 'snapshot_baseline_storage_unavailable');
      return recorded;
    },
    synchronize_account: (): W.AccountSyncOutcome => {
      if (disk.full) {
        unrecorded = afterFailure === 'unreadable';
        throw apiError('snapshot_git_unavailable', 'snapshot_git_unavailable', true);
      }
      unrecorded = false;
      recorded = activity({ lastAttemptAt: now(), lastSuccessAt: now(), report: { state: 'confirmed', accepted: remote } });
      return { report: { state: 'confirmed', accepted: remote }, presentationProblem: null } as W.AccountSyncOutcome;
    },
  };
  return { disk, handlers, before: recorded };
}

describe.each(['stale', 'unreadable'] as const)('a synchronization that failed on a full disk, its record %s', (afterFailure) => {
  it.each(['en', 'zh-CN'] as const)('says the last attempt failed until one goes through (%s)', async (shown) => {
    language.value = shown;
    const sync = backEnd(afterFailure);
    root = (await showAccount('sync', sync.handlers)).root;
    expect(need('sync-status').getAttribute('data-state')).toBe('confirmed');

    await act_(() => click(need('sync-now')));
    expect(need('sync-status').getAttribute('data-state')).toBe('failed');
    expect(need('sync-state').textContent).toBe(t('sync.state.failed'));
    expect(need('sync-state').textContent).not.toContain(t('sync.state.confirmed'));
    // The attempt is the click's, not the last one the record holds.
    expect(need('sync-last-attempt').textContent).not.toBe(formatSeconds(sync.before.lastAttemptAt));
    // One notice: the click's failure, which says to free space.
    expect(need('sync-error').getAttribute('data-code')).toBe('snapshot_git_unavailable');
    expect(byTestId('sync-status-error')).toBeNull();
    expect(alerts()).toHaveLength(1);

    sync.disk.full = false;
    await act_(() => click(need('sync-now')));
    expect(need('sync-status').getAttribute('data-state')).toBe('confirmed');
    expect(byTestId('sync-error')).toBeNull();
    expect(alerts()).toHaveLength(0);
  });
});

it('a state that cannot be read, with no click to say why, is told with what to do', async () => {
  root = (await showAccount('sync', {
    account_view: () => view(signedIn()),
    account_sync_status: () => {
      throw apiError('snapshot_sync_status_unavailable', 'snapshot_baseline_storage_unavailable');
    },
  })).root;
  const notice = need('sync-status-error');
  expect(notice.getAttribute('data-code')).toBe('snapshot_sync_status_unavailable');
  expect(notice.querySelector('p')!.textContent).toBe(t('error.snapshot_sync_status_unavailable'));
  expect(need('sync-status').getAttribute('data-state')).not.toBe('confirmed');
});
