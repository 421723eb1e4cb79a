// The cloud sync tab over the fake shell, around a sign-in that ended and failures told twice:
// what the status says after signing in again, the way to sign in from the notice, one notice
// for one failure, and "Up to date" only when the facts beside it agree.
import { allByTestId, byTestId, click, choose, testDocument, type MiniElement } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { summarize } from '../../src/areas/account/SyncPanel';
import {
  accountTab,
  accountView,
  signInError,
  signInRunning,
  syncError,
  syncOutcome,
  syncStatus,
} from '../../src/state/account';
import { syncReview } from '../../src/state/snapshotReview';
import { language, t } from '../../src/i18n';
import { activity, apiError, applyOutcome, deferred, remote, reviewPreview, signedIn, view } from './account_fixtures';
import { stopShell, type Handler } from './fake_shell';
import { need, showAccount } from './account_screen';

let root: MiniElement | null = null;

async function show(handlers: Record<string, Handler>, tab: typeof accountTab.value = 'sync') {
  const shown = await showAccount(tab, { account_sync_status: () => null, recheck_account: () => signedIn(), ...handlers });
  root = shown.root;
  return shown.shell;
}

const state = () => need('sync-status').getAttribute('data-state');
const alerts = () => testDocument.querySelectorAll('[role="alert"]');
const buttonsNamed = (name: string) => testDocument.querySelectorAll('button').filter((button) => button.textContent.trim() === name);

// Seconds from now, as the activity records its attempts: an attempt after any sign-in a test
// before this one made.
const later = (seconds: number) => Math.floor(Date.now() / 1000) + seconds;
// A recorded attempt made once and read as often as the page asks: its time does not move with
// the clock between two reads.
const once = <T,>(make: () => T): (() => T) => {
  let made: T | undefined;
  return () => (made ??= make());
};

const ended = { code: 'account_login_required', retryable: false };

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  await settle();
  stopShell();
  for (const shown of [accountView, syncStatus]) {
    shown.data.value = null;
    shown.error.value = null;
  }
  signInRunning.value = false;
  signInError.value = null;
  syncOutcome.value = null;
  syncError.value = null;
  syncReview.value = null;
  language.value = 'en';
});

describe('a synchronization that found the sign-in ended', () => {
  it('asks the account once, and the tabs then offer to sign in again rather than show "Signed in"', async () => {
    let session: W.AccountSessionView = signedIn();
    let recorded: W.SnapshotSyncActivity | null = activity({ lastAttemptAt: later(-600), lastSuccessAt: later(-600) });
    const shell = await show({
      account_view: () => view(session),
      account_sync_status: () => recorded,
      synchronize_account: () => {
        recorded = activity({ lastAttemptAt: later(5), lastSuccessAt: later(-600), report: null, problem: ended, consecutiveFailures: 1 });
        throw apiError('account_login_required');
      },
      // The service refuses the sign-in here too, which ends the stored one.
      recheck_account: () => {
        session = { state: 'login_required', code: 'login_required' };
        throw apiError('account_login_required');
      },
    });
    expect(shell.named('recheck_account')).toHaveLength(0);
    await act_(() => click(need('sync-now')));
    // The click's refusal and the attempt it recorded are one refusal: the account is asked once.
    expect(shell.named('recheck_account')).toHaveLength(1);
    expect(need('account-needed').getAttribute('data-tab')).toBe('sync');
    // The tab says that the sign-in ended, not only how to use cloud sync.
    expect(need('account-needed-ended').textContent).toBe(t('account.needed.ended'));
    await act_(() => click(need('go-sign-in')));
    expect(byTestId('account-profile')).toBeNull();
    expect(need('sign-in-ended').textContent).toContain('Sign in again');
    expect(need('account-sign-in').textContent).toBe('Sign in again');
    expect(shell.named('recheck_account')).toHaveLength(1);
  });

  it('while the account still says signed in, the notice signs in again from the account tab', async () => {
    const signingIn = deferred<W.AccountSessionView>();
    let recorded = activity({ lastAttemptAt: later(10), report: null, problem: ended, consecutiveFailures: 2 });
    // The account could not be asked: it goes on saying signed in.
    const shell = await show({
      account_view: () => view(signedIn()),
      account_sync_status: () => recorded,
      recheck_account: () => {
        throw apiError('account_service_unavailable', 'down', true);
      },
      login_account: () => signingIn.promise,
    });
    expect(shell.named('recheck_account')).toHaveLength(1);
    expect(state()).toBe('failed');
    const notice = need('sync-problem');
    expect(notice.textContent).toContain('Your sign-in has ended. Sign in again.');
    expect(notice.textContent).toContain('Synchronizing again will not help until this is dealt with.');
    await act_(() => click(need('sync-sign-in', notice)));
    expect(shell.named('login_account')).toHaveLength(1);
    // The account tab shows the sign-in under way, not the stored account it replaces.
    expect(accountTab.value).toBe('account');
    expect(byTestId('sign-in-pending')).not.toBeNull();
    expect(byTestId('account-profile')).toBeNull();
    await act_(() => signingIn.resolve(signedIn()));
    expect(byTestId('account-profile')).not.toBeNull();

    // Back on the sync tab the refusal of before the sign-in is no longer the news, nor is it
    // called a success.
    recorded = { ...recorded, lastAttemptAt: later(-5) };
    await act_(() => click(need('tab-sync')));
    await syncStatus.reload();
    await settle();
    expect(byTestId('sync-problem')).toBeNull();
    expect(byTestId('sync-error')).toBeNull();
    expect(alerts()).toHaveLength(0);
    expect(state()).toBe('unconfirmed');
    expect(need('sync-state').textContent).not.toContain('Up to date');
    expect(need('sync-state').textContent).not.toContain('failed');
  });

  it('keeps showing a refusal recorded after the sign-in', async () => {
    await show({
      account_view: () => view(signedIn()),
      account_sync_status: once(() => activity({ lastAttemptAt: later(60), report: null, problem: ended, consecutiveFailures: 1 })),
    });
    expect(state()).toBe('failed');
    expect(need('sync-problem').getAttribute('data-code')).toBe('account_login_required');
    expect(byTestId('sync-sign-in')).not.toBeNull();
  });
});

describe('one failure, one notice', () => {
  it.each<[string, boolean, string]>([
    ['account_service_unavailable', true, 'Corvane tries again by itself'],
    ['snapshot_remote_unavailable', true, 'Corvane tries again by itself'],
    ['account_login_required', false, 'will not help until this is dealt with'],
  ])('a click that fails with the recorded %s tells it once, with the button as its retry', async (code, retryable, hint) => {
    await show({
      account_view: () => view(signedIn()),
      account_sync_status: once(() => activity({ lastAttemptAt: later(120), report: null, problem: { code, retryable }, consecutiveFailures: 2 })),
      synchronize_account: () => {
        throw apiError(code, code, retryable);
      },
    });
    await act_(() => click(need('sync-now')));
    expect(state()).toBe('failed');
    const notices = [...allByTestId('sync-problem'), ...allByTestId('sync-error')];
    expect(notices).toHaveLength(1);
    expect(notices[0].getAttribute('data-code')).toBe(code);
    expect(notices[0].textContent).toContain(hint);
    expect(alerts()).toHaveLength(1);
    // "Synchronize now" is the one way to try again.
    expect(buttonsNamed('Try again')).toHaveLength(0);
    expect(byTestId('sync-now')).not.toBeNull();
    expect(allByTestId('sync-sign-in')).toHaveLength(code === 'account_login_required' ? 1 : 0);
  });

  it('a click that fails otherwise than the recorded attempt shows both', async () => {
    await show({
      account_view: () => view(signedIn()),
      account_sync_status: once(() => activity({ lastAttemptAt: later(130), report: null, problem: { code: 'snapshot_remote_unavailable', retryable: true }, consecutiveFailures: 1 })),
      synchronize_account: () => {
        throw apiError('account_busy', 'busy', true);
      },
    });
    await act_(() => click(need('sync-now')));
    expect(need('sync-problem').getAttribute('data-code')).toBe('snapshot_remote_unavailable');
    expect(need('sync-error').getAttribute('data-code')).toBe('account_busy');
  });
});

describe('"Up to date"', () => {
  const at = (lastAttemptAt: number, lastSuccessAt: number | null) => activity({ lastAttemptAt, lastSuccessAt });
  it.each<[W.SnapshotSyncActivity, boolean, string]>([
    [at(200, 200), false, 'confirmed'],
    [at(200, 150), false, 'unconfirmed'],
    [at(200, null), false, 'unconfirmed'],
    // A synchronization run here answered in agreement; the activity is not read again yet.
    [at(200, 150), true, 'confirmed'],
  ])('for %j (answered here: %s) is %s', (recorded, answered, key) => {
    expect(summarize(recorded, { step: 'none' }, false, answered).key).toBe(key);
  });

  it('is not shown after an applied review while the activity records no success', async () => {
    // One recorded attempt, read as often as the page asks: its time must not move with the clock.
    const recorded = activity({ lastAttemptAt: later(200), lastSuccessAt: null, report: { state: 'apply_required', expectedLocalDigest: 'e'.repeat(64), remote } });
    await show({
      account_view: () => view(signedIn()),
      account_sync_status: () => recorded,
      preview_account_sync_review: () => reviewPreview(),
      apply_account_sync_review: () => applyOutcome(),
    });
    expect(state()).toBe('review');
    await act_(() => click(need('open-review')));
    await act_(() => choose(need('protection-cloudVersion')));
    await act_(() => click(need('review-apply')));
    expect(byTestId('import-applied')).not.toBeNull();
    await act_(() => click(need('review-close')));
    expect(byTestId('sync-next')).toBeNull();
    expect(state()).toBe('unconfirmed');
    expect(need('sync-last-success').textContent).toBe('Not yet');
  });
});

describe('the busy "Synchronize now" button', () => {
  it('shows the spinner alone while it runs, and its icon again afterwards', async () => {
    const answer = deferred<W.AccountSyncOutcome>();
    await show({
      account_view: () => view(signedIn()),
      synchronize_account: () => answer.promise,
    });
    const icons = () => need('sync-now').querySelectorAll('svg');
    expect(icons()).toHaveLength(1);
    expect(icons()[0].matches('.spin')).toBe(false);
    await act_(() => click(need('sync-now')));
    expect(icons()).toHaveLength(1);
    expect(icons()[0].matches('.spin')).toBe(true);
    await act_(() => answer.resolve({ report: { state: 'confirmed', accepted: remote }, presentationProblem: null }));
    expect(icons()).toHaveLength(1);
    expect(icons()[0].matches('.spin')).toBe(false);
  });
});
