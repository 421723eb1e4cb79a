// The account as the page keeps it: why it is out of reach, signing in through the browser,
// signing out, and what the last synchronization leaves for the user to do.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CallError } from '../../src/client';
import type * as W from '../../src/client/types';
import { deliverEvent } from '../../src/client/transport';
import {
  accountAvailability,
  accountErrorCode,
  accountView,
  availabilityOf,
  cancelSignIn,
  listenToAccount,
  markSettled,
  nextStepOf,
  nextStepOfActivity,
  reloadAccount,
  shownActivity,
  signIn,
  signInError,
  signInPending,
  signInRunning,
  signOut,
  signOutProblem,
  synchronizeNow,
  syncError,
  syncNext,
  syncOutcome,
  syncStatus,
} from '../../src/state/account';
import { startupError } from '../../src/state/app';
import { summarize } from '../../src/areas/account/SyncPanel';
import { catalogues, language } from '../../src/i18n';
import { activity, apiError, deferred, notInBuild, remote, signedIn, tick, view, waiting } from './account_fixtures';
import { fakeShell, stopShell } from './fake_shell';

const failure = (error: W.ApiError) => new CallError('account_view', { kind: 'api', error });

function reset() {
  stopShell();
  for (const shown of [accountView, syncStatus]) {
    shown.data.value = null;
    shown.error.value = null;
  }
  signInError.value = null;
  signOutProblem.value = null;
  syncOutcome.value = null;
  syncError.value = null;
  language.value = 'en';
}

afterEach(reset);

describe('why the account is out of reach', () => {
  it.each<[string, unknown, string]>([
    ['a build without accounts', failure(notInBuild('account_view')), 'not_in_build'],
    ['another internal failure', failure(apiError('internal', 'account task failed')), 'failed'],
    ['a runtime still starting', failure(apiError('runtime_initializing', 'Runtime is not ready')), 'starting'],
    ['no keyring', failure(apiError('account_credentials_unavailable')), 'keyring_unavailable'],
    ['an unreadable saved sign-in', failure(apiError('account_credentials_invalid')), 'credentials_unreadable'],
    ['a busy account', failure(apiError('account_busy')), 'failed'],
    ['a call the shell refused', new CallError('account_view', { kind: 'refused', text: 'invalid args' }), 'failed'],
  ])('%s reads as %s', (_what, error, state) => {
    expect(availabilityOf(null, error).state).toBe(state);
    // A failed read wins over a view read before it.
    expect(availabilityOf(view(), error).state).toBe(state);
  });

  it('is ready with a view and loading without one', () => {
    expect(availabilityOf(view(), null)).toEqual({ state: 'ready', view: view() });
    expect(availabilityOf(null, null)).toEqual({ state: 'loading' });
  });

  it('on a first start with no keyring and no network, says why in the area and reports nothing elsewhere', async () => {
    const shell = fakeShell({
      account_view: () => {
        throw apiError('account_credentials_unavailable');
      },
      account_sync_status: () => {
        throw apiError('account_credentials_unavailable');
      },
    });
    await reloadAccount();
    expect(accountAvailability.value.state).toBe('keyring_unavailable');
    expect(startupError.value).toBeNull();
    // Reading the account never reaches the account service.
    expect(shell.calls.map((call) => call.command).sort()).toEqual(['account_sync_status', 'account_view']);
  });

  it('reads the account again on each account invalidation', async () => {
    const shell = fakeShell({ account_view: () => view(), account_sync_status: () => null });
    listenToAccount();
    deliverEvent('account://invalidated', { query: 'account_view' });
    await tick();
    expect(shell.named('account_view')).toHaveLength(1);
    expect(shell.named('account_sync_status')).toHaveLength(1);
  });
});

describe('signing in through the browser', () => {
  it('asks in the interface language with the default device name and is pending until the command answers', async () => {
    const answer = deferred<W.AccountSessionView>();
    const shell = fakeShell({ login_account: () => answer.promise, account_view: () => view(), account_sync_status: () => null });
    language.value = 'zh-CN';
    const running = signIn();
    expect(signInPending.value).toBe(true);
    expect(shell.calls[0]).toEqual({ command: 'login_account', args: { deviceName: null, language: 'zh-CN' } });
    // A second click while it runs starts nothing.
    await signIn();
    expect(shell.named('login_account')).toHaveLength(1);
    answer.resolve(signedIn());
    await running;
    expect(signInRunning.value).toBe(false);
    expect(signInError.value).toBeNull();
    await tick();
    expect(shell.named('account_view').length).toBeGreaterThan(0);
  });

  it('shows an attempt the back end reports as pending, one started before this page too', () => {
    accountView.data.value = view({ state: 'signed_out' }, waiting());
    expect(signInPending.value).toBe(true);
    accountView.data.value = view({ state: 'signed_out' }, { state: 'idle' });
    expect(signInPending.value).toBe(false);
  });

  it.each<[string, string, boolean]>([
    ['stopped by the user', 'account_login_cancelled', false],
    ['expired', 'account_authorization_expired', true],
    ['denied in the browser', 'account_authorization_denied', true],
    ['without the account service', 'account_service_unavailable', true],
  ])('a sign-in %s ends with an error shown: %s', async (_what, code, shown) => {
    fakeShell({
      login_account: () => {
        throw apiError(code);
      },
      account_view: () => view(),
      account_sync_status: () => null,
    });
    await signIn();
    expect(signInError.value === null).toBe(!shown);
    if (shown) expect((signInError.value as CallError).code).toBe(code);
  });

  it('cancels and reads the view again, since cancelling sends no event', async () => {
    const shell = fakeShell({ cancel_account_login: () => true, account_view: () => view() });
    expect(await cancelSignIn()).toBe(true);
    await tick();
    expect(shell.calls.map((call) => call.command)).toEqual(['cancel_account_login', 'account_view']);
  });
});

describe('signing out', () => {
  it('keeps the service problem for the signed-out screen and forgets it at the next sign-in', async () => {
    fakeShell({
      logout_account: () => ({ serverProblem: 'service_unavailable' }),
      account_view: () => view(),
      account_sync_status: () => null,
      login_account: () => signedIn(),
    });
    await signOut();
    expect(signOutProblem.value).toBe('service_unavailable');
    await signIn();
    expect(signOutProblem.value).toBeNull();
  });

  it('forgets what the last synchronization from here answered, so a later sign-in is not said to agree with the cloud', async () => {
    fakeShell({
      synchronize_account: () => ({ report: { state: 'confirmed', accepted: remote }, presentationProblem: null }),
      logout_account: () => ({ serverProblem: null }),
      account_view: () => view(signedIn()),
      account_sync_status: () => null,
      login_account: () => signedIn(),
    });
    await synchronizeNow();
    expect(syncOutcome.value?.report.state).toBe('confirmed');
    await signOut();
    expect(syncOutcome.value).toBeNull();
    await synchronizeNow();
    await signIn();
    expect(syncOutcome.value).toBeNull();
  });

  // A sign-out refused because another account step held the account is told to the user, who
  // signs out again; it is never sent again by itself, since by then the session may have ended
  // and the user signed in anew.
  it('is sent once when the account is busy, and the refusal is the answer', async () => {
    vi.useFakeTimers();
    try {
      const shell = fakeShell({
        logout_account: () => {
          throw apiError('account_busy', 'Another account step is running.', true);
        },
        account_view: () => view(),
        account_sync_status: () => null,
      });
      await expect(signOut()).rejects.toMatchObject({ code: 'account_busy' });
      await vi.runAllTimersAsync();
      expect(shell.named('logout_account')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the short account errors inside records', () => {
  const shortTexts: W.AccountErrorText[] = [
    'credentials_unavailable', 'installation_invalid', 'invalid_credentials', 'busy', 'login_required', 'exchange_interrupted',
    'service_unavailable', 'membership_required', 'device_limit', 'sync_required', 'invalid_response', 'invalid_login_request',
    'authorization_pending', 'authorization_slow_down', 'authorization_expired', 'authorization_denied', 'rate_limited', 'cancelled',
    'browser_unavailable',
  ];

  it('each stands for its own account error, which has a sentence in both languages', () => {
    const long = shortTexts.map(accountErrorCode);
    expect(new Set(long).size).toBe(19);
    for (const code of long) {
      expect(code).not.toBe(shortTexts[long.indexOf(code)]);
      for (const [name, catalogue] of Object.entries(catalogues)) {
        expect((catalogue as Record<string, unknown>)[`error.${code}`], `${name} error.${code}`).toBeTruthy();
      }
    }
  });
});

describe('the next step of a synchronization', () => {
  it.each<[W.SnapshotSyncReport | null, string]>([
    [null, 'none'],
    [{ state: 'confirmed', accepted: remote }, 'none'],
    [{ state: 'confirmation_pending', candidate: remote.revision }, 'waiting'],
    [{ state: 'apply_required', expectedLocalDigest: 'e'.repeat(64), remote }, 'review'],
    [{ state: 'initialization_required', localRevision: 'a'.repeat(40), remote }, 'review'],
    [{ state: 'conflicts', localRevision: 'a'.repeat(40), remote, conflicts: [] }, 'conflicts'],
  ])('after %j is %s', (report, step) => {
    expect(nextStepOf(report).step).toBe(step);
  });

  it('asks for the review again when an earlier review was left unfinished', () => {
    const failed = activity({ report: null, problem: { code: 'snapshot_sync_review_required', retryable: false } });
    expect(nextStepOfActivity(failed, null)).toEqual({ step: 'review', reason: 'review_required', remote: null });
    const otherwise = activity({ report: null, problem: { code: 'snapshot_remote_unavailable', retryable: true } });
    expect(nextStepOfActivity(otherwise, null).step).toBe('none');
  });

  it('takes the newer of the recorded activity and the answer of a synchronization run here', () => {
    const conflicts: W.AccountSyncOutcome = { report: { state: 'conflicts', localRevision: 'a'.repeat(40), remote, conflicts: [] }, presentationProblem: null };
    const older = activity({ lastAttemptAt: 100 });
    expect(nextStepOfActivity(older, conflicts, 100).step).toBe('conflicts');
    const newer = activity({ lastAttemptAt: 101 });
    expect(nextStepOfActivity(newer, conflicts, 100).step).toBe('none');
    expect(nextStepOfActivity(null, conflicts).step).toBe('conflicts');
  });

  it('shows the recorded problem unless a synchronization run here answered after it', () => {
    const confirmed: W.AccountSyncOutcome = {
      report: { state: 'confirmed', accepted: { revision: 'a'.repeat(40), snapshotDigest: 'b'.repeat(64) } },
      presentationProblem: null,
    };
    const problem = { code: 'snapshot_sync_busy', retryable: true };
    const failedBefore = activity({ lastAttemptAt: 100, problem });
    // The background pass failed, then "Synchronize now" succeeded: until the activity is read
    // again, the page doesn't call the state failed beside "This computer and the cloud agree".
    expect(shownActivity(failedBefore, confirmed, 100)?.problem).toBeNull();
    expect(shownActivity(failedBefore, confirmed, 100)?.lastAttemptAt).toBe(100);
    // A later attempt recorded after the answer is the news again, and without an answer the
    // recorded problem stands.
    expect(shownActivity(activity({ lastAttemptAt: 101, problem }), confirmed, 100)?.problem).toEqual(problem);
    expect(shownActivity(failedBefore, null)?.problem).toEqual(problem);
    expect(shownActivity(null, confirmed)).toBeNull();
    // Before the activity was ever read, the answer alone says how the state stands.
    expect(summarize(null, { step: 'none' }, false, true).key).toBe('confirmed');
    expect(summarize(null, { step: 'none' }, false).key).toBe('never');
    expect(summarize(shownActivity(failedBefore, confirmed, 100), { step: 'none' }, false, true).key).toBe('confirmed');
  });

  it('runs a synchronization, then reads the status again; an applied review settles the step until a later attempt', async () => {
    let recorded = activity({ lastAttemptAt: 100, report: { state: 'apply_required', expectedLocalDigest: 'e'.repeat(64), remote } });
    const shell = fakeShell({
      synchronize_account: () => ({ report: recorded.report, presentationProblem: null }),
      account_sync_status: () => recorded,
      account_view: () => view(signedIn()),
    });
    await synchronizeNow();
    await tick();
    expect(shell.named('synchronize_account')).toHaveLength(1);
    expect(shell.named('account_sync_status').length).toBeGreaterThan(0);
    expect(syncNext.value.step).toBe('review');
    markSettled();
    expect(syncNext.value.step).toBe('none');
    recorded = activity({ lastAttemptAt: 200, report: { state: 'conflicts', localRevision: 'a'.repeat(40), remote, conflicts: [] } });
    await syncStatus.reload();
    expect(syncNext.value.step).toBe('conflicts');
  });

  it('keeps a failed synchronization for the screen, with its code', async () => {
    fakeShell({
      synchronize_account: () => {
        throw apiError('snapshot_sync_review_required');
      },
      account_sync_status: () => null,
      account_view: () => view(signedIn()),
    });
    await synchronizeNow();
    expect((syncError.value as CallError).code).toBe('snapshot_sync_review_required');
    expect(syncNext.value).toEqual({ step: 'review', reason: 'review_required', remote: null });
  });
});
