// The account: the stored sign-in and the sign-in under way, this device's cloud sync and how
// its last synchronizations went. Both are read again on every `account://invalidated`; the
// back end sends it after each account command and after every change of the library that
// came from the cloud.
import { computed, effect, signal } from '@preact/signals';
import { CallError, client, events } from '../client';
import type * as W from '../client/types';
import { language } from '../i18n';
import { resource } from './resource';

export type AccountTab = 'account' | 'sync' | 'history' | 'backup';
export const accountTab = signal<AccountTab>('account');

export const accountView = resource(() => client.account_view());
export const syncStatus = resource(() => client.account_sync_status());

// A build without the account half of the application answers every account command so.
export function isNotInBuild(error: unknown): boolean {
  const api = error instanceof CallError ? error.api : null;
  return api !== null && api.code === 'internal' && /is not available in this build$/.test(api.message);
}

export function failureCode(error: unknown): string | null {
  return error instanceof CallError ? error.code : null;
}

// A read of the account (a history page, the preview of a review or of conflict choices) is
// often asked for while another account step holds the account or this computer's copy of the
// cloud library for a moment: a background synchronization after a sign-in or a settings
// change, or the restore that just ended. Such a read waits and asks again by itself (about half
// a minute in all) before the page shows the user that the account is busy.
export const k_busy_waits_ms = [250, 500, 1000, 2000, 3000, 5000, 8000, 10000];

const k_read_busy_codes: ReadonlySet<string> = new Set([
  'account_busy',
  'snapshot_git_busy',
  'snapshot_sync_busy',
  'snapshot_remote_busy',
  'snapshot_git_transfer_busy',
]);

// An apply carries its preview's token, which the back end compares with what it finds before
// it applies, so an apply refused only because another step held the account or the copy of the
// cloud library is asked again like a read; any other refusal is shown at once.
export const k_apply_busy_codes: ReadonlySet<string> = new Set(['account_busy', 'snapshot_git_busy']);

export async function whenAccountFree<T>(step: () => Promise<T>, busy: ReadonlySet<string> = k_read_busy_codes): Promise<T> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await step();
    } catch (failure) {
      if (!busy.has(failureCode(failure) ?? '') || attempt >= k_busy_waits_ms.length) throw failure;
      await new Promise((resume) => setTimeout(resume, k_busy_waits_ms[attempt]));
    }
  }
}

// What the account area can offer, from the last read of the account view. The states other
// than `ready` and `failed` are not faults of the user's work: the area says plainly why the
// account is out of reach and what would bring it back, and nothing else in the window
// reports them.
export type AccountAvailability =
  | { state: 'loading' }
  | { state: 'not_in_build' }
  | { state: 'starting' }
  | { state: 'keyring_unavailable' }
  | { state: 'credentials_unreadable' }
  | { state: 'failed'; error: unknown }
  | { state: 'ready'; view: W.AccountView };

export function availabilityOf(view: W.AccountView | null, error: unknown): AccountAvailability {
  if (error) {
    if (isNotInBuild(error)) return { state: 'not_in_build' };
    switch (failureCode(error)) {
      case 'runtime_initializing':
        return { state: 'starting' };
      case 'account_credentials_unavailable':
        return { state: 'keyring_unavailable' };
      case 'account_credentials_invalid':
        return { state: 'credentials_unreadable' };
    }
    return { state: 'failed', error };
  }
  return view ? { state: 'ready', view } : { state: 'loading' };
}

export const accountAvailability = computed(() => availabilityOf(accountView.data.value, accountView.error.value));

export const signedIn = computed(() => {
  const shown = accountAvailability.value;
  return shown.state === 'ready' && shown.view.session.state === 'signed_in' ? shown.view.session : null;
});

export async function reloadAccount(): Promise<void> {
  await Promise.all([accountView.reload(), syncStatus.reload()]);
  askWhenSignInEnded();
}

// ---------------------------------------------------------------------------------------
// Signing in through the browser. `login_account` answers only when the sign-in has ended,
// after up to ten minutes; meanwhile the account view shows the attempt and its prompt.

export const signInRunning = signal(false);
export const signInError = signal<unknown>(null);

// Codes with which a sign-in ends without anything for the user to repair: they asked for
// it to stop.
const k_quiet_ends = new Set(['account_login_cancelled']);

export async function signIn(): Promise<void> {
  if (signInRunning.value) return;
  signInRunning.value = true;
  signInError.value = null;
  signOutProblem.value = null;
  try {
    await client.login_account({ deviceName: null, language: language.value });
    // What a synchronization met before this sign-in is no longer the news.
    signedInAt.value = Date.now() / 1000;
    syncError.value = null;
    syncOutcome.value = null;
    checkedEnded = { ...checkedEnded, clicks: endedClicks };
  } catch (error) {
    if (!k_quiet_ends.has(failureCode(error) ?? '')) signInError.value = error;
  } finally {
    signInRunning.value = false;
    void reloadAccount();
  }
}

// Signing in again from where a synchronization said the sign-in had ended: the account tab
// shows the sign-in under way.
export function signInAgain(): Promise<void> {
  accountTab.value = 'account';
  return signIn();
}

// Asks the running sign-in to stop; the command sends no event of its own, so the view is
// read again here.
export async function cancelSignIn(): Promise<boolean> {
  try {
    return await client.cancel_account_login();
  } finally {
    void accountView.reload();
  }
}

export async function reopenSignInPage(): Promise<void> {
  try {
    await client.reopen_account_login();
  } finally {
    void accountView.reload();
  }
}

// The sign-in as the page shows it: under way from the moment the user asked until the
// command answers, or while the back end reports an attempt (one started before this page).
export const signInPending = computed(() => {
  const shown = accountAvailability.value;
  const attempt = shown.state === 'ready' ? shown.view.login : null;
  return signInRunning.value || (attempt !== null && attempt.state !== 'idle');
});

async function thenReload<T>(work: Promise<T>): Promise<T> {
  try {
    return await work;
  } finally {
    void reloadAccount();
  }
}

export const recheckAccount = () => thenReload(client.recheck_account());

// The refusals of a synchronization that are about this computer's seat in cloud sync, each
// with the state of the seat that explains it.
export const k_access_codes: Readonly<Record<string, W.SyncAccessState>> = {
  membership_device_limit: 'device_limit',
  device_sync_required: 'not_enabled',
  active_membership_required: 'membership_required',
};

export function isAccessCode(code: string | null | undefined): boolean {
  return !!code && Object.hasOwn(k_access_codes, code);
}

// Whether a check of this computer's seat made after `atSeconds` found it taking part in cloud
// sync: a refusal for want of a seat from before that check is settled, and the next
// synchronization goes through.
export function seatTakenSince(access: W.SyncAccess | undefined, atSeconds: number): boolean {
  return access?.state === 'ready' && access.verifiedAtUnixMillis / 1000 > atSeconds;
}

// The recorded attempt was refused for want of a seat, and the seat was taken since.
export function accessRegained(activity: W.SnapshotSyncActivity | null, access: W.SyncAccess | undefined): boolean {
  return !!activity && isAccessCode(activity.problem?.code) && seatTakenSince(access, activity.lastAttemptAt);
}

// Taking part in cloud sync again settles a synchronization refused for want of a seat.
export async function acquireSync(): Promise<W.AccountSessionView> {
  const session = await thenReload(client.acquire_account_sync());
  if (session.state === 'signed_in' && session.profile.syncAccess?.state === 'ready' && isAccessCode(failureCode(syncError.peek()))) {
    syncError.value = null;
  }
  return session;
}
// The local sign-out stands even when the account service could not be told; the problem is
// kept for the signed-out screen that follows.
export const signOutProblem = signal<W.AccountErrorText | null>(null);

export async function signOut(): Promise<W.AccountLogoutResult> {
  const result = await thenReload(client.logout_account());
  signOutProblem.value = result.serverProblem;
  // What the last synchronization from here answered is not said of the next sign-in.
  syncOutcome.value = null;
  syncError.value = null;
  return result;
}
export const resetCredentials = () => thenReload(client.reset_account_credentials());
export const recoverCredentials = () => thenReload(client.recover_account_credentials());
export const openAccountWebsite = () => client.open_account_website({ language: language.value });

// The long code of the account error whose short form a record carries.
const k_account_codes: Record<W.AccountErrorText, string> = {
  credentials_unavailable: 'account_credentials_unavailable',
  installation_invalid: 'account_installation_invalid',
  invalid_credentials: 'account_credentials_invalid',
  busy: 'account_busy',
  login_required: 'account_login_required',
  exchange_interrupted: 'account_exchange_interrupted',
  service_unavailable: 'account_service_unavailable',
  membership_required: 'active_membership_required',
  device_limit: 'membership_device_limit',
  sync_required: 'device_sync_required',
  invalid_response: 'account_invalid_response',
  invalid_login_request: 'account_invalid_login_request',
  authorization_pending: 'account_authorization_pending',
  authorization_slow_down: 'account_authorization_slow_down',
  authorization_expired: 'account_authorization_expired',
  authorization_denied: 'account_authorization_denied',
  rate_limited: 'account_authorization_rate_limited',
  cancelled: 'account_login_cancelled',
  browser_unavailable: 'account_browser_unavailable',
};

export function accountErrorCode(text: string): string {
  return (k_account_codes as Record<string, string>)[text] ?? text;
}

// ---------------------------------------------------------------------------------------
// Synchronizing on demand, and what the last synchronization leaves for the user to do.

// Why the cloud version waits for a review: the cloud has changes this device has not taken
// in, the two have no common history, or an earlier review's work was left unfinished.
export type ReviewReason = 'apply_required' | 'initialization_required' | 'review_required';

export type SyncNext =
  | { step: 'none' }
  | { step: 'waiting'; candidate: string }
  | { step: 'review'; reason: ReviewReason; remote: W.SnapshotAcceptance | null }
  | { step: 'conflicts'; conflicts: W.SnapshotConflict[]; remote: W.SnapshotAcceptance };

export function nextStepOf(report: W.SnapshotSyncReport | null): SyncNext {
  if (!report) return { step: 'none' };
  switch (report.state) {
    case 'confirmed':
      return { step: 'none' };
    case 'confirmation_pending':
      return { step: 'waiting', candidate: report.candidate };
    case 'apply_required':
    case 'initialization_required':
      return { step: 'review', reason: report.state, remote: report.remote };
    case 'conflicts':
      return { step: 'conflicts', conflicts: report.conflicts, remote: report.remote };
  }
}

// The failures a new sign-in settles, and when this page last signed in (seconds, as the
// activity records its attempts): a failure of that kind recorded before then is not shown.
const k_sign_in_ended_codes: ReadonlySet<string> = new Set(['account_login_required', 'account_exchange_interrupted']);
const signedInAt = signal(-1);

export function endsSignIn(code: string | null): boolean {
  return k_sign_in_ended_codes.has(code ?? '');
}

export function settledBySignIn(activity: W.SnapshotSyncActivity | null, signedInAtSeconds: number): W.SnapshotSyncActivity | null {
  if (!activity?.problem || !endsSignIn(activity.problem.code) || activity.lastAttemptAt >= signedInAtSeconds) return activity;
  return { ...activity, problem: null };
}

// A synchronization refused because the sign-in ended leaves the stored sign-in as it was, so
// the account view goes on saying signed in. Checking the account once for each such refusal
// (the click's, or an attempt recorded in the background) lets the service's refusal end the
// stored sign-in too, and the view then offers to sign in again.
let endedClicks = 0;
let checkedEnded = { attempt: -1, clicks: 0 };

function askWhenSignInEnded() {
  if (!signedIn.value) return;
  const recorded = settledBySignIn(syncStatus.data.value, signedInAt.value);
  const attempt = recorded?.problem?.code === 'account_login_required' ? recorded.lastAttemptAt : -1;
  if (attempt <= checkedEnded.attempt && endedClicks <= checkedEnded.clicks) return;
  checkedEnded = { attempt: Math.max(attempt, checkedEnded.attempt), clicks: endedClicks };
  void client
    .recheck_account()
    .catch(() => undefined)
    .finally(() => void Promise.all([accountView.reload(), syncStatus.reload()]));
}

export const syncRunning = signal(false);
export const syncOutcome = signal<W.AccountSyncOutcome | null>(null);
export const syncError = signal<unknown>(null);
// When the click's failure was asked for and answered, in seconds as the activity records its
// attempts, and the last attempt the activity had recorded when the click was made.
let syncErrorAsked = -1;
let syncErrorAt = -1;
let syncErrorAfter = -1;
// When the activity last recorded before the answer of a synchronization run from here ended.
const outcomeAfter = signal(-1);

const k_review_required = 'snapshot_sync_review_required';

// A review or a resolution applied from here settles what the last recorded attempt asked
// for; that attempt's report no longer stands for the next step, a later attempt's does.
const settledAttempt = signal<string | null>(null);

function attemptKey(activity: W.SnapshotSyncActivity | null): string {
  return JSON.stringify([activity?.lastAttemptAt ?? null, activity?.report ?? null]);
}

export function markSettled() {
  settledAttempt.value = attemptKey(syncStatus.data.value);
  syncOutcome.value = null;
  syncError.value = null;
}

export async function synchronizeNow(): Promise<void> {
  if (syncRunning.value) return;
  syncRunning.value = true;
  syncError.value = null;
  const before = syncStatus.data.value?.lastAttemptAt ?? -1;
  const asked = Date.now() / 1000;
  try {
    syncOutcome.value = await client.synchronize_account();
    outcomeAfter.value = before;
  } catch (error) {
    syncOutcome.value = null;
    syncErrorAsked = asked;
    syncErrorAt = Date.now() / 1000;
    syncErrorAfter = before;
    syncError.value = error;
    if (failureCode(error) === 'account_login_required') endedClicks += 1;
  } finally {
    settledAttempt.value = null;
    syncRunning.value = false;
    void reloadAccount();
  }
}

// The recorded activity is the truth about the last attempt, foreground or background; the
// answer of a synchronization run from here stands in until the activity is read again.
export function nextStepOfActivity(
  activity: W.SnapshotSyncActivity | null,
  outcome: W.AccountSyncOutcome | null,
  outcomeAfter = -1,
): SyncNext {
  if (outcome && (!activity || activity.lastAttemptAt <= outcomeAfter)) return nextStepOf(outcome.report);
  if (!activity) return { step: 'none' };
  if (activity.problem) {
    return activity.problem.code === k_review_required ? { step: 'review', reason: 'review_required', remote: null } : { step: 'none' };
  }
  return nextStepOf(activity.report);
}

// The recorded activity as the page shows it: while the answer of a synchronization run from here
// stands in for it, the problem of the attempt before that answer is no longer the news.
export function shownActivity(
  activity: W.SnapshotSyncActivity | null,
  outcome: W.AccountSyncOutcome | null,
  outcomeAfter = -1,
): W.SnapshotSyncActivity | null {
  if (!activity?.problem || !outcome || activity.lastAttemptAt > outcomeAfter) return activity;
  return { ...activity, problem: null };
}

// A synchronization recorded after the click's failure that went through (a success, or an
// attempt that met no problem) makes that failure old news: the page then says what the
// activity says, not that cloud sync is still blocked.
export function settledLater(activity: W.SnapshotSyncActivity | null, failedAt: number): boolean {
  if (!activity) return false;
  if (activity.lastSuccessAt !== null && activity.lastSuccessAt > failedAt) return true;
  return activity.lastAttemptAt > failedAt && activity.problem === null;
}

effect(() => {
  const activity = syncStatus.data.value;
  const access = signedIn.value?.profile.syncAccess;
  const failure = syncError.peek();
  if (failure === null) return;
  if (settledLater(activity, syncErrorAt) || (isAccessCode(failureCode(failure)) && seatTakenSince(access, syncErrorAt))) syncError.value = null;
});

// A synchronization run from here failed, and no attempt since went through. One that found
// the account busy the whole time it waited did not run: it is no failed attempt.
export const syncFailed = computed(() => {
  const error = syncError.value;
  return error !== null && !k_read_busy_codes.has(failureCode(error) ?? '');
});

// When a synchronization run from here failed without the activity recording that attempt (the
// record could not be written, on a full disk say): until a later attempt is recorded, that
// failure is the last attempt. Null when the activity records it, or nothing failed.
// The activity holds the click's attempt only as a failure that ended once the click was made:
// an attempt it recorded without a problem went through, so it is an earlier pass (one in the
// background the page had not read yet, say), and so is one that ended before the click.
export const unrecordedFailureAt = computed<number | null>(() => {
  if (!syncFailed.value) return null;
  const activity = syncStatus.data.value;
  const recorded =
    activity !== null &&
    activity.problem !== null &&
    activity.lastAttemptAt > syncErrorAfter &&
    activity.lastAttemptAt >= Math.floor(syncErrorAsked);
  return recorded ? null : syncErrorAt;
});

// A review or a restore from the history applied from here answered what the last recorded
// attempt asked for (the restore a lost cloud version asks for, say): that attempt's problem is
// no longer the news, until a later attempt is recorded.
export function settledHere(activity: W.SnapshotSyncActivity | null, settled: string | null): W.SnapshotSyncActivity | null {
  if (!activity?.problem || settled === null || attemptKey(activity) !== settled) return activity;
  return { ...activity, problem: null };
}

export const syncActivityShown = computed(() =>
  settledHere(
    shownActivity(settledBySignIn(syncStatus.data.value, signedInAt.value), syncOutcome.value, outcomeAfter.value),
    settledAttempt.value,
  ),
);

export const syncNext = computed<SyncNext>(() => {
  if (failureCode(syncError.value) === k_review_required) return { step: 'review', reason: 'review_required', remote: null };
  const activity = syncStatus.data.value;
  if (settledAttempt.value === attemptKey(activity) && syncOutcome.value === null) return { step: 'none' };
  return nextStepOfActivity(activity, syncOutcome.value, outcomeAfter.value);
});

export function listenToAccount() {
  events['account://invalidated'](() => void reloadAccount());
}
