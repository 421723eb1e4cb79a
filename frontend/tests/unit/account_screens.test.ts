// The account screens rendered over the fake shell: what a user finds in each state of the
// account, and what their clicks send.
import { allByTestId, byTestId, choose, click, isDisabled, testDocument, typeInto, type MiniElement } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import {
  accountTab,
  accountView,
  signInError,
  signInRunning,
  signOutProblem,
  syncError,
  syncOutcome,
  syncStatus,
} from '../../src/state/account';
import { historyPage, showNewest } from '../../src/state/accountHistory';
import { exportDone, exportError, exportParent } from '../../src/state/backup';
import { backupImport, historyRestore, keptCloudVersions, syncReview } from '../../src/state/snapshotReview';
import { chosenInside } from '../../src/areas/account/BackupPanel';
import { syncConflicts } from '../../src/state/syncConflicts';
import { language, t } from '../../src/i18n';
import {
  activity,
  apiError,
  applyOutcome,
  conflictPreview,
  deferred,
  deletedSkillConflict,
  hex,
  notInBuild,
  remote,
  reviewPreview,
  signedIn,
  themeConflict,
  view,
  waiting,
} from './account_fixtures';
import { stopShell, type Handler } from './fake_shell';
import { need, showAccount } from './account_screen';

let root: MiniElement | null = null;

async function show(handlers: Record<string, Handler>, tab: typeof accountTab.value = 'account') {
  const shown = await showAccount(tab, { account_sync_status: () => null, ...handlers });
  root = shown.root;
  return shown.shell;
}

const text = (id: string) => need(id).textContent;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  for (const shown of [accountView, syncStatus, historyPage]) {
    shown.data.value = null;
    shown.error.value = null;
  }
  signInRunning.value = false;
  signInError.value = null;
  signOutProblem.value = null;
  syncOutcome.value = null;
  syncError.value = null;
  syncReview.value = null;
  syncConflicts.value = null;
  historyRestore.value = null;
  backupImport.value = null;
  exportDone.value = null;
  exportError.value = null;
  exportParent.value = '';
  language.value = 'en';
});

describe('an account out of reach', () => {
  it('in a build without accounts, says so plainly on every account tab and shows no error', async () => {
    await show({
      account_view: () => {
        throw notInBuild('account_view');
      },
      account_sync_status: () => {
        throw notInBuild('account_sync_status');
      },
    });
    expect(need('account-unavailable').getAttribute('data-reason')).toBe('not_in_build');
    expect(text('account-unavailable')).toContain('Accounts are not available in this build');
    for (const tab of ['sync', 'history']) {
      await act_(() => click(need(`tab-${tab}`)));
      expect(need('account-unavailable').getAttribute('data-reason')).toBe('not_in_build');
      expect(testDocument.querySelectorAll('[role="alert"]')).toHaveLength(0);
    }
    // Backups to a folder do not need an account.
    await act_(() => click(need('tab-backup')));
    expect(byTestId('backup-panel')).not.toBeNull();
  });

  it('without a keyring, says why and tries again when asked', async () => {
    let keyring = false;
    const shell = await show({
      account_view: () => {
        if (!keyring) throw apiError('account_credentials_unavailable');
        return view();
      },
      recover_account_credentials: () => {
        if (!keyring) throw apiError('account_credentials_unavailable');
        return null;
      },
    });
    expect(need('account-unavailable').getAttribute('data-reason')).toBe('keyring_unavailable');
    expect(testDocument.querySelectorAll('[role="alert"]')).toHaveLength(0);
    // Still no keyring: said quietly, not as a new failure.
    await act_(() => click(need('account-recover')));
    expect(text('account-recover-still')).toBe('The keyring still does not answer.');
    expect(testDocument.querySelectorAll('[role="alert"]')).toHaveLength(0);
    keyring = true;
    await act_(() => click(need('account-recover')));
    expect(shell.named('recover_account_credentials')).toHaveLength(2);
    expect(byTestId('account-signed-out')).not.toBeNull();
  });

  it('with an unreadable saved sign-in, offers to forget it', async () => {
    const shell = await show({
      account_view: () => {
        throw apiError('account_credentials_invalid');
      },
      reset_account_credentials: () => null,
    });
    expect(need('account-unavailable').getAttribute('data-reason')).toBe('credentials_unreadable');
    await act_(() => click(need('account-reset')));
    expect(shell.named('reset_account_credentials')).toHaveLength(1);
  });

  it('shows any other failure with its sentence and its code under the details', async () => {
    await show({
      account_view: () => {
        throw apiError('account_busy');
      },
    });
    const notice = need('account-error');
    expect(notice.getAttribute('data-code')).toBe('account_busy');
    expect(notice.textContent).toContain('Another account step is running.');
  });
});

describe('signing in through the browser', () => {
  it('shows the page the browser was sent to while it waits, reopens it and stops it', async () => {
    const login = deferred<W.AccountSessionView>();
    let attempt: W.AccountLoginState = { state: 'idle' };
    const shell = await show({
      account_view: () => view({ state: 'signed_out' }, attempt),
      login_account: () => login.promise,
      reopen_account_login: () => null,
      cancel_account_login: () => {
        attempt = { state: 'idle' };
        login.reject(apiError('account_login_cancelled'));
        return true;
      },
    });
    await act_(() => click(need('account-sign-in')));
    expect(shell.named('login_account')[0].args).toEqual({ deviceName: null, language: 'en' });
    expect(byTestId('sign-in-pending')).not.toBeNull();
    attempt = waiting({}, { browserError: 'browser_unavailable' });
    await act_(() => void accountView.reload());
    expect((need('sign-in-address') as unknown as { value: string }).value).toBe('https://account.example.invalid/en/sign-in?r=1');
    expect(text('sign-in-browser-error')).toContain('The browser could not be opened.');
    // No page was opened to finish on: the page does not say there was.
    expect(text('sign-in-waiting')).not.toContain('page your browser opened');
    await act_(() => click(need('sign-in-reopen')));
    expect(shell.named('reopen_account_login')).toHaveLength(1);
    await act_(() => click(need('sign-in-cancel')));
    await settle();
    expect(shell.named('cancel_account_login')).toHaveLength(1);
    // A stopped sign-in is no failure.
    expect(byTestId('account-signed-out')).not.toBeNull();
    expect(byTestId('sign-in-error')).toBeNull();
  });

  it('shows the code to enter in code mode', async () => {
    await show({ account_view: () => view({ state: 'signed_out' }, waiting({ mode: 'user_code', userCode: 'ABCD-EF23', pollInterval: 5 })) });
    expect(need('sign-in-waiting').getAttribute('data-mode')).toBe('user_code');
    expect(text('sign-in-code')).toBe('ABCD-EF23');
  });

  it('says why a saved sign-in ended and offers to sign in again', async () => {
    await show({ account_view: () => view({ state: 'login_required', code: 'login_required' }) });
    expect(text('sign-in-ended')).toContain('Your sign-in on this computer has ended. Sign in again');
    // Said once, not again as its own reason.
    expect(text('sign-in-ended').match(/has ended/g)).toHaveLength(1);
    expect(text('account-sign-in')).toBe('Sign in again');
  });

  it.each(['en', 'zh-CN'] as const)('says a sign-in that never finished did not finish, not that a sign-in ended (%s)', async (lang) => {
    language.value = lang;
    await show({ account_view: () => view({ state: 'login_required', code: 'exchange_interrupted' }) });
    expect(text('sign-in-ended')).toContain(t('signIn.unfinished'));
    expect(text('sign-in-ended')).not.toContain(t('signIn.ended', { reason: '' }).trim());
  });

  it('tells a sign-in whose last answer was lost once, as one that did not finish', async () => {
    let state: W.AccountSessionView = { state: 'signed_out' } as W.AccountSessionView;
    await show({
      account_view: () => view(state),
      login_account: () => {
        state = { state: 'login_required', code: 'exchange_interrupted' } as W.AccountSessionView;
        throw apiError('account_service_unavailable');
      },
    });
    await act_(() => click(need('account-sign-in')));
    await settle();
    expect(text('sign-in-ended')).toContain(t('signIn.unfinished'));
    expect(byTestId('sign-in-error')).toBeNull();
  });

  it('shows a failed sign-in with what to do next', async () => {
    await show({
      account_view: () => view(),
      login_account: () => {
        throw apiError('account_authorization_expired');
      },
    });
    await act_(() => click(need('account-sign-in')));
    expect(text('sign-in-error')).toContain('The sign-in page expired before the sign-in was finished. Sign in again.');
  });
});

describe('the signed-in account', () => {
  it('shows the membership and turns on cloud sync for this computer', async () => {
    const membership: W.AccountMembership = {
      plan: { tier: 'professional', deviceLimit: 3, capacityBytes: 5_000_000_000, versionRetentionMonths: 12 },
      cloudUsage: { usedBytes: 1_300_000_000, checkedAtUnixMillis: 1_700_000_000_000 },
      verifiedAtUnixMillis: 1_700_000_000_000,
      expiresAtUnixMillis: 1_780_000_000_000,
      cloudDeletionAtUnixMillis: 1_790_000_000_000,
      notice: 'membership_ending',
    };
    const shell = await show({
      account_view: () => view(signedIn({ membership, syncAccess: { state: 'not_enabled', deviceLimit: 3, occupiedSeats: 2, verifiedAtUnixMillis: 1 } })),
      acquire_account_sync: () => signedIn(),
    });
    expect(text('account-name')).toBe('Mei');
    expect(text('membership-plan')).toBe('Professional');
    expect(text('membership-usage')).toContain('1.3 GB of 5.0 GB cloud storage used');
    expect(need('membership-notice').getAttribute('data-notice')).toBe('membership_ending');
    expect(need('account-sync-access').getAttribute('data-state')).toBe('not_enabled');
    await act_(() => click(need('acquire-sync')));
    expect(shell.named('acquire_account_sync')).toHaveLength(1);
  });

  it('signs out and says when the account service could not be told', async () => {
    let session: W.AccountSessionView = signedIn();
    await show({
      account_view: () => view(session),
      logout_account: () => {
        session = { state: 'signed_out' };
        return { serverProblem: 'service_unavailable' };
      },
    });
    await act_(() => click(need('account-sign-out')));
    expect(byTestId('account-signed-out')).not.toBeNull();
    expect(text('sign-out-problem')).toContain('You are signed out on this computer. The account service could not be told');
    expect(need('error-code', need('sign-out-problem')).textContent).toContain('service_unavailable');
  });
});

describe('the account as the back end writes it', () => {
  // The answers of account_view in the form the shell writes them, membership absent.
  const account = 'a'.repeat(64);
  const device = 'd'.repeat(32);
  const signedInAnswer = (syncAccess: string) =>
    JSON.parse(
      `{"session":{"state":"signed_in","profile":{"accountId":"${account}","deviceId":"${device}","email":"user@example.test",` +
        `"displayName":"Test User",${syncAccess}},"accountId":"${account}","deviceId":"${device}"},"login":{"state":"idle"}}`,
    ) as W.AccountView;

  it('shows a sign-in with its seat and no membership in words', async () => {
    await show({
      account_view: () => signedInAnswer('"syncAccess":{"state":"device_limit","deviceLimit":3,"occupiedSeats":3,"verifiedAtUnixMillis":1700000000000}'),
    });
    expect(text('account-name')).toBe('Test User');
    expect(byTestId('membership-none')).not.toBeNull();
    expect(need('account-sync-access').getAttribute('data-state')).toBe('device_limit');
    expect(text('account-sync-access')).toContain('3 of 3 computers use cloud sync');
    expect(text('acquire-sync')).toBe('Check again');
  });

  it('shows a sign-in whose profile the service has not given yet as signed in, with no blanks and no claims', async () => {
    await show({
      account_view: () =>
        JSON.parse(
          `{"session":{"state":"signed_in","profile":{"accountId":"${account}","deviceId":"${device}"},` +
            `"accountId":"${account}","deviceId":"${device}"},"login":{"state":"idle"}}`,
        ) as W.AccountView,
    });
    expect(text('account-name')).toBe('Signed in');
    expect(byTestId('account-email')).toBeNull();
    expect(byTestId('account-header-email')).toBeNull();
    expect(byTestId('account-sign-out')).not.toBeNull();
    // Nothing is known of the membership or the seat: neither is said to be missing.
    expect(text('account-unread')).toBe(t('account.unread'));
    expect(byTestId('membership-none')).toBeNull();
    expect(byTestId('account-sync-access')).toBeNull();
    expect(byTestId('account-recheck')).not.toBeNull();
  });

  it('says a failed check of the seat was no answer, and offers to check again', async () => {
    await show({ account_view: () => signedInAnswer('"syncAccessError":"account_service_unavailable"') });
    expect(text('sync-access-error')).toContain('could not say whether this computer may use cloud sync');
    // It did ask: the page does not claim it has not.
    expect(text('account-sync-access')).not.toContain('has not asked yet');
    expect(text('acquire-sync')).toBe('Check again');
  });

  it('on a build without cloud sync, says so on the sync and history tabs and offers nothing that would fail', async () => {
    for (const tab of ['sync', 'history'] as const) {
      await show(
        {
          account_view: () => view(signedIn()),
          account_sync_status: () => {
            throw notInBuild('account_sync_status');
          },
          account_history_page: () => {
            throw notInBuild('account_history_page');
          },
        },
        tab,
      );
      if (tab === 'history') await act_(() => void historyPage.reload());
      const shown = need(`${tab}-not-in-build`);
      expect(shown.textContent).toContain('not available in this build');
      expect(byTestId('sync-now')).toBeNull();
      expect(byTestId('history-refresh')).toBeNull();
      expect(testDocument.querySelectorAll('[role="alert"]')).toHaveLength(0);
      await unmount(root!);
      root = null;
      stopShell();
    }
  });
});

describe('cloud sync', () => {
  it('shows the last attempt, the last success and why the last one failed', async () => {
    await show(
      {
        account_view: () => view(signedIn()),
        account_sync_status: () => activity({ report: null, problem: { code: 'snapshot_remote_unavailable', retryable: true }, consecutiveFailures: 3 }),
      },
      'sync',
    );
    expect(need('sync-status').getAttribute('data-state')).toBe('failed');
    expect(text('sync-failures')).toBe('3');
    expect(text('sync-last-success')).not.toBe('Not yet');
    expect(need('sync-problem').getAttribute('data-code')).toBe('snapshot_remote_unavailable');
    expect(text('sync-problem')).toContain('Corvane tries again by itself');
  });

  it.each(['en', 'zh-CN'] as const)('sends an interrupted synchronization whose kept version is gone to the history (%s)', async (shown) => {
    language.value = shown;
    await show(
      {
        account_view: () => view(signedIn()),
        account_sync_status: () => activity({ report: null, problem: { code: 'snapshot_history_version_unavailable', retryable: false }, consecutiveFailures: 1 }),
      },
      'sync',
    );
    expect(text('sync-problem')).toContain(t('problem.snapshot_history_version_unavailable'));
    expect(text('sync-problem')).not.toContain(t('error.snapshot_history_version_unavailable'));
    await act_(() => click(need('sync-open-history')));
    expect(accountTab.value).toBe('history');
    language.value = 'en';
  });

  it.each(['snapshot_git_push_rejected', 'snapshot_git_remote_changed'])(
    'says of a race with another computer to synchronize again, without saying that it will not help (%s)',
    async (code) => {
      await show(
        {
          account_view: () => view(signedIn()),
          account_sync_status: () => activity({ report: null, problem: { code, retryable: false }, consecutiveFailures: 1 }),
          synchronize_account: () => {
            throw apiError(code, code, false);
          },
        },
        'sync',
      );
      expect(text('sync-problem')).toContain(t(`problem.${code}` as never));
      expect(text('sync-problem')).not.toContain(t('sync.problemFixFirst'));
      expect(text('sync-problem')).not.toContain(t('error.snapshot_git_remote_changed'));
    },
  );

  it('no longer asks for the restore from the history once one was applied, until a later attempt is recorded', async () => {
    let recorded = activity({ lastAttemptAt: 1_700_000_100, report: null, problem: { code: 'snapshot_history_version_unavailable', retryable: false }, consecutiveFailures: 1 });
    const version: W.SnapshotHistoryVersion = { revision: '1'.repeat(40), snapshotDigest: hex('4a'), acceptedAtUnixMicros: 1_700_000_000_000_000, current: false };
    await show(
      {
        account_view: () => view(signedIn()),
        account_sync_status: () => recorded,
        account_history_page: () => ({ accountId: hex('7a'), generation: 1, versions: [{ ...version, revision: '0'.repeat(40), current: true }, version], nextCursor: '' }),
        preview_account_history_restore: () => ({ ...reviewPreview(hex('0f'), true), accountId: hex('7a'), deviceId: 'd', generation: 1, selected: version }),
        apply_account_history_restore: () => applyOutcome(),
      },
      'sync',
    );
    expect(need('sync-problem').getAttribute('data-code')).toBe('snapshot_history_version_unavailable');
    await act_(() => click(need('sync-open-history')));
    await showNewest();
    await settle();
    await act_(() => click(need('restore-version')));
    await act_(() => click(need('review-apply')));
    await settle();
    await act_(() => (accountTab.value = 'sync'));
    await settle();
    expect(byTestId('sync-problem')).toBeNull();
    expect(need('sync-status').getAttribute('data-state')).not.toBe('failed');
    // The facts of that attempt stay; a later attempt's problem is told again.
    expect(byTestId('sync-last-attempt')).not.toBeNull();
    recorded = { ...recorded, lastAttemptAt: 1_700_000_200, problem: { code: 'snapshot_remote_unavailable', retryable: true }, consecutiveFailures: 2 };
    await act_(() => syncStatus.reload());
    expect(need('sync-problem').getAttribute('data-code')).toBe('snapshot_remote_unavailable');
  });

  it('sends the user to sign in when nobody is signed in', async () => {
    await show({ account_view: () => view() }, 'sync');
    await act_(() => click(need('go-sign-in')));
    expect(accountTab.value).toBe('account');
  });

  it('settles conflicts side by side and applies the choices', async () => {
    const details = [themeConflict, deletedSkillConflict];
    const shell = await show(
      {
        account_view: () => view(signedIn()),
        account_sync_status: () => activity({ report: { state: 'conflicts', localRevision: 'a'.repeat(40), remote, conflicts: details.map((detail) => detail.conflict) } }),
        preview_account_sync_conflicts: (args) =>
          (args.resolutions as unknown[]).length === details.length ? conflictPreview([], [], hex('0c')) : conflictPreview(details),
        apply_account_sync_conflicts: () => applyOutcome(),
      },
      'sync',
    );
    expect(need('sync-next').getAttribute('data-step')).toBe('conflicts');
    await act_(() => click(need('open-conflicts')));
    const conflicts = allByTestId('conflict');
    expect(conflicts).toHaveLength(2);
    for (const conflict of conflicts) {
      expect(['side-base', 'side-local', 'side-remote'].every((id) => byTestId(id, conflict) !== null) || byTestId('conflict-file', conflict) !== null).toBe(true);
    }
    // The skill of several files shows each file's three sides.
    expect(allByTestId('conflict-file', conflicts[1]).map((file) => file.getAttribute('data-path'))).toEqual(['SKILL.md', 'logo.png']);
    expect(isDisabled(need('conflicts-apply'))).toBe(true);
    await act_(() => choose(need('choose-local', conflicts[0])));
    await act_(() => choose(need('choose-remote', conflicts[1])));
    expect(text('conflicts-count')).toBe('2 of 2 chosen');
    await act_(() => click(need('conflicts-preview')));
    expect(shell.named('preview_account_sync_conflicts').at(-1)?.args.resolutions).toEqual([
      { conflict: themeConflict.conflict, choice: { type: 'local' } },
      { conflict: deletedSkillConflict.conflict, choice: { type: 'remote' } },
    ]);
    expect(byTestId('import-changes')).not.toBeNull();
    await act_(() => click(need('conflicts-apply')));
    expect(shell.named('apply_account_sync_conflicts')).toHaveLength(1);
    expect(need('import-applied').getAttribute('data-protection')).toBe('cloudVersion');
    expect(text('import-applied')).toContain(t('review.appliedText'));
    expect(text('applied-receipt')).toContain('kept in the cloud as version');
  });

  it.each(['en', 'zh-CN'] as const)('says that nothing changed here when the choices change nothing on this computer (%s)', async (lang) => {
    language.value = lang;
    const details = [themeConflict];
    const settled = conflictPreview([], [], hex('0c'));
    // An attempt of its own in each language: the one before was settled by its choices.
    const lastAttemptAt = lang === 'en' ? 1_700_000_101 : 1_700_000_202;
    await show(
      {
        account_view: () => view(signedIn()),
        account_sync_status: () =>
          activity({ lastAttemptAt, report: { state: 'conflicts', localRevision: 'a'.repeat(40), remote, conflicts: details.map((detail) => detail.conflict) } }),
        preview_account_sync_conflicts: (args) =>
          (args.resolutions as unknown[]).length === details.length ? { ...settled, impact: { ...settled.impact!, changes: [] } } : conflictPreview(details),
        apply_account_sync_conflicts: () => applyOutcome(),
      },
      'sync',
    );
    await act_(() => click(need('open-conflicts')));
    await act_(() => choose(need('choose-local', allByTestId('conflict')[0])));
    await act_(() => click(need('conflicts-preview')));
    expect(text('import-no-changes')).toBe(t('review.noChanges'));
    await act_(() => click(need('conflicts-apply')));
    expect(text('import-applied')).toContain(t('review.appliedNothingHere'));
    expect(text('import-applied')).not.toContain(t('review.appliedText'));
  });

  it('reviews the cloud version and replaces without a copy only after the tick', async () => {
    const shell = await show(
      {
        account_view: () => view(signedIn()),
        account_sync_status: () => activity({ report: { state: 'apply_required', expectedLocalDigest: hex('e5'), remote } }),
        preview_account_sync_review: () => reviewPreview(hex('0e')),
        apply_account_sync_review: () => applyOutcome({ type: 'directOverwrite' }),
        show_open_dialog: () => ['/home/me/design'],
      },
      'sync',
    );
    await act_(() => click(need('open-review')));
    expect(allByTestId('import-change').map((row) => row.getAttribute('data-action'))).toEqual(['remove', 'replace', 'add']);
    // The source saved on another computer is given a folder here, which makes a new preview.
    const needing = testDocument.querySelector('[data-testid="import-source"][data-problem="source_path_mapping_required"]')!;
    await act_(() => click(need('map-source', needing)));
    expect(shell.named('preview_account_sync_review').at(-1)?.args).toEqual({ mappings: { [hex('ab')]: '/home/me/design' } });
    expect(need('protection-cloudVersion').hasAttribute('checked') || (need('protection-cloudVersion') as unknown as { checked: boolean }).checked).toBe(true);
    await act_(() => choose(need('protection-directOverwrite')));
    expect(isDisabled(need('review-apply'))).toBe(true);
    await act_(() => choose(need('overwrite-understood')));
    expect(isDisabled(need('review-apply'))).toBe(false);
    await act_(() => click(need('review-apply')));
    expect(shell.named('apply_account_sync_review')[0].args).toEqual({
      request: { confirmation: hex('0e'), mappings: { [hex('ab')]: '/home/me/design' }, protection: { type: 'directOverwrite' } },
    });
    expect(text('applied-receipt')).toContain('without a copy');
  });

  it('says where the earlier library is when the replace failed after keeping it', async () => {
    const kept: W.SnapshotImportProtectionReceipt = { type: 'cloudVersion', protectedRevision: hex('8e').slice(0, 40), accepted: remote };
    let previews = 0;
    let release: (() => void) | null = null;
    await show(
      {
        account_view: () => view(signedIn()),
        // An attempt of its own: the one the test before settled stays settled.
        account_sync_status: () => activity({ lastAttemptAt: 1_700_000_500, report: { state: 'apply_required', expectedLocalDigest: hex('e5'), remote } }),
        preview_account_sync_review: () =>
          previews++ === 0 ? reviewPreview() : new Promise((resolve) => (release = () => resolve(reviewPreview()))),
        apply_account_sync_review: () => {
          throw apiError('snapshot_baseline_stale', 'The operation could not be completed.', false, { protection: kept });
        },
      },
      'sync',
    );
    await act_(() => click(need('open-review')));
    await act_(() => click(need('review-apply')));
    expect(text('review-apply-error')).toContain('The library changed since you looked.');
    expect(need('kept-before-failure').getAttribute('data-protection')).toBe('cloudVersion');
    expect(byTestId('review-again')).not.toBeNull();
    // Looking again: the preview still shown is the stale one, so applying waits for the new one.
    await act_(() => click(need('review-again')));
    expect(isDisabled(need('review-apply'))).toBe(true);
    await act_(() => release?.());
    expect(isDisabled(need('review-apply'))).toBe(false);
  });
});

describe('a build that lists the cloud but lacks a step', () => {
  it('says in place that restoring a version or settling conflicts is not in this build, as no failure', async () => {
    const version = { revision: 'b'.repeat(40), snapshotDigest: hex('4a'), acceptedAtUnixMicros: 1_700_000_000_000_000, current: false };
    await show(
      {
        account_view: () => view(signedIn()),
        account_sync_status: () => activity({ report: { state: 'conflicts', localRevision: 'a'.repeat(40), remote, conflicts: [themeConflict.conflict] } }),
        account_history_page: () => ({ accountId: hex('7a'), generation: 1, versions: [version], nextCursor: '' }),
        preview_account_sync_conflicts: () => {
          throw notInBuild('preview_account_sync_conflicts');
        },
        preview_account_history_restore: () => {
          throw notInBuild('preview_account_history_restore');
        },
      },
      'sync',
    );
    await act_(() => click(need('open-conflicts')));
    expect(text('conflicts-not-in-build')).toContain('Settling conflicts is not available in this build');
    expect(byTestId('conflicts-error')).toBeNull();
    expect(testDocument.querySelectorAll('[role="alert"]')).toHaveLength(0);
    await act_(() => {
      syncConflicts.value = null;
      accountTab.value = 'history';
    });
    await act_(() => void historyPage.reload());
    await act_(() => click(need('restore-version')));
    expect(text('review-not-in-build')).toContain('Restoring an earlier version is not available in this build');
    expect(byTestId('review-preview-error')).toBeNull();
    expect(isDisabled(need('review-apply'))).toBe(true);
    expect(testDocument.querySelectorAll('[role="alert"]')).toHaveLength(0);
  });
});

describe('the cloud history', () => {
  it('lists versions page by page and restores an earlier one after its review', async () => {
    const versions = (start: number, count: number): W.SnapshotHistoryVersion[] =>
      Array.from({ length: count }, (_, index) => ({
        revision: String(start + index).padStart(40, '0'),
        snapshotDigest: hex('4a'),
        acceptedAtUnixMicros: 1_700_000_000_000_000 - (start + index) * 1_000_000,
        current: start + index === 0,
      }));
    const shell = await show(
      {
        account_view: () => view(signedIn()),
        account_history_page: (args) =>
          args.cursor === '' ? { accountId: hex('7a'), generation: 1, versions: versions(0, 50), nextCursor: 'next' } : { accountId: hex('7a'), generation: 1, versions: versions(50, 2), nextCursor: '' },
        preview_account_history_restore: (args) => ({ ...reviewPreview(hex('0f'), true), accountId: hex('7a'), deviceId: 'd', generation: 1, selected: versions(Number(args.revision), 1)[0] }),
        apply_account_history_restore: () => applyOutcome(),
      },
      'history',
    );
    await showNewest();
    await settle();
    const rows = allByTestId('history-version');
    expect(rows).toHaveLength(50);
    expect(rows[0].getAttribute('data-current')).toBe('yes');
    expect(byTestId('restore-version', rows[0])).toBeNull();
    await act_(() => click(need('history-older')));
    expect(allByTestId('history-version')).toHaveLength(2);
    expect(text('history-page')).toBe('Page 2');
    expect(isDisabled(need('history-older'))).toBe(true);
    await act_(() => click(need('restore-version')));
    expect(shell.named('preview_account_history_restore')[0].args.revision).toBe(String(50).padStart(40, '0'));
    await act_(() => click(need('review-apply')));
    expect(shell.named('apply_account_history_restore')[0].args).toEqual({
      revision: String(50).padStart(40, '0'),
      request: { confirmation: hex('0f'), mappings: {}, protection: { type: 'cloudVersion' } },
    });
  });
});

describe('the button above the cloud history', () => {
  // An adjective alone ("Newest") does not say that the button reads the history again.
  it.each([
    ['en', 'Show the newest versions'],
    ['zh-CN', '显示最新的版本'],
  ] as const)('says what it does (%s)', async (shown, words) => {
    language.value = shown;
    await show({ account_view: () => view(signedIn()), account_history_page: () => ({ accountId: hex('7a'), generation: 1, versions: [], nextCursor: '' }) }, 'history');
    expect(text('history-refresh').trim()).toBe(words);
  });
});

describe('the cloud history, shown again', () => {
  it('is read again each time its tab is shown, so versions synchronized since appear', async () => {
    let count = 1;
    const shell = await show(
      {
        account_view: () => view(signedIn()),
        account_history_page: () => ({
          accountId: hex('7a'),
          generation: 1,
          versions: Array.from({ length: count }, (_, index) => ({
            revision: String(index).padStart(40, '0'),
            snapshotDigest: hex('4a'),
            acceptedAtUnixMicros: 1_700_000_000_000_000 - index * 1_000_000,
            current: index === 0,
          })),
          nextCursor: '',
        }),
      },
      'history',
    );
    await settle();
    expect(allByTestId('history-version')).toHaveLength(1);
    count = 2;
    await act_(() => void (accountTab.value = 'sync'));
    await act_(() => void (accountTab.value = 'history'));
    await settle();
    expect(allByTestId('history-version')).toHaveLength(2);
    expect(shell.named('account_history_page').length).toBeGreaterThanOrEqual(2);
  });

  it('marks the version a restore from this page kept of the library it replaced', async () => {
    keptCloudVersions.value = new Set(['1'.padStart(40, '0')]);
    await show(
      {
        account_view: () => view(signedIn()),
        account_history_page: () => ({
          accountId: hex('7a'), generation: 1, nextCursor: '',
          versions: [0, 1].map((index) => ({
            revision: String(index).padStart(40, '0'), snapshotDigest: hex('4a'), acceptedAtUnixMicros: 1_700_000_000_000_000 - index, current: index === 0,
          })),
        }),
      },
      'history',
    );
    await settle();
    const marked = allByTestId('history-version').map((row) => byTestId('history-kept-before', row)?.textContent ?? null);
    expect(marked).toEqual([null, t('history.keptBefore')]);
    keptCloudVersions.value = new Set();
  });
});

describe('backups', () => {
  it('backs up into a new folder made in the chosen one', async () => {
    const shell = await show(
      { account_view: () => view(), show_open_dialog: () => ['/home/me/backups'], export_account_backup: () => ({ files: 9, bytes: 4000, treeSha256: hex('66') }) },
      'backup',
    );
    expect(isDisabled(need('backup-export'))).toBe(true);
    await act_(() => click(need('backup-folder-choose')));
    expect(shell.named('show_open_dialog')[0].args).toMatchObject({ directory: true });
    await act_(() => typeInto(need('backup-folder-name'), 'monday'));
    await act_(() => click(need('backup-export')));
    expect(shell.named('export_account_backup')[0].args).toEqual({ folder: { parent: '/home/me/backups', name: 'monday' } });
    expect(text('backup-exported')).toContain('/home/me/backups/monday');
  });

  it('says plainly when this build has no backups', async () => {
    await show(
      {
        account_view: () => {
          throw notInBuild('account_view');
        },
        show_open_dialog: () => ['/home/me/backups'],
        export_account_backup: () => {
          throw notInBuild('export_account_backup');
        },
      },
      'backup',
    );
    await act_(() => click(need('backup-folder-choose')));
    await act_(() => click(need('backup-export')));
    expect(byTestId('backup-not-in-build')).not.toBeNull();
    expect(byTestId('backup-export-error')).toBeNull();
  });

  it('previews a chosen backup and restores it after backing up the current library', async () => {
    let opened = 0;
    const shell = await show(
      {
        account_view: () => view(),
        show_open_dialog: () => (++opened === 1 ? ['/media/usb/corvane-backup'] : ['/home/me']),
        preview_account_backup: () => ({ ...reviewPreview(hex('10'), true) }),
        import_account_backup: () => ({ ...applyOutcome().imported, protection: { type: 'localBackup', destination: '/home/me/keep', backup: { files: 1, bytes: 2, treeSha256: 'x' } }, sourceProblems: [], presentationProblem: null }),
      },
      'backup',
    );
    await act_(() => click(need('backup-choose-import')));
    expect(shell.named('preview_account_backup')[0].args).toEqual({ source: '/media/usb/corvane-backup', mappings: {} });
    expect(need('protection-localBackup')).toBeTruthy();
    expect(byTestId('protection-cloudVersion')).toBeNull();
    expect(isDisabled(need('review-apply'))).toBe(true);
    await act_(() => click(need('protection-folder-choose')));
    await act_(() => typeInto(need('protection-folder-name'), 'keep'));
    await act_(() => click(need('review-apply')));
    expect(shell.named('import_account_backup')[0].args).toEqual({
      request: { source: '/media/usb/corvane-backup', mappings: {}, confirmation: hex('10'), protection: { type: 'localBackup', folder: { parent: '/home/me', name: 'keep' } } },
    });
    expect(text('applied-receipt')).toContain('/home/me/keep');
  });
});

describe('a backup chooser pointed inside the backup', () => {
  it('names the folder that holds export.json', async () => {
    await show(
      {
        account_view: () => view(),
        show_open_dialog: () => ['/media/usb/corvane-backup/snapshot'],
        preview_account_backup: () => {
          throw { code: 'snapshot_backup_invalid', message: 'snapshot_backup_invalid', retryable: false };
        },
      },
      'backup',
    );
    await act_(() => click(need('backup-choose-import')));
    expect(text('backup-chosen-inside')).toBe(t('backup.chosenInside', { folder: '/media/usb/corvane-backup' }));
    expect(text('backup-chosen-inside')).toContain('export.json');
  });

  it.each([
    ['/media/usb/corvane-backup/snapshot', '/media/usb/corvane-backup'],
    ['/media/usb/corvane-backup/snapshot/', '/media/usb/corvane-backup'],
    ['/snapshot', '/'],
    ['/media/usb/corvane-backup', null],
    ['/media/usb/snapshots', null],
  ])('%s is inside a backup at %s', (folder, parent) => {
    expect(chosenInside(folder)).toBe(parent);
  });
});

describe('in Chinese', () => {
  it('speaks the reason the account is out of reach', async () => {
    language.value = 'zh-CN';
    await show({
      account_view: () => {
        throw notInBuild('account_view');
      },
    });
    expect(text('account-unavailable')).toContain('此版本不提供账户功能');
  });
});
