// Cloud sync: how the last synchronizations went (last attempt, last success, failures in a
// row and why the last one failed), synchronizing now, and what the last one leaves for the
// user: a cloud version to review before it replaces the library here, or conflicts.
import { useSignal } from '@preact/signals';
import type * as W from '../../client/types';
import { formatNumber, formatSeconds, t, tn, tryT } from '../../i18n';
import {
  accessRegained,
  accountTab,
  endsSignIn,
  failureCode,
  isNotInBuild,
  k_access_codes,
  signedIn,
  signInAgain,
  signInRunning,
  synchronizeNow,
  syncActivityShown,
  syncError,
  syncNext,
  syncOutcome,
  syncRunning,
  syncFailed,
  syncStatus,
  unrecordedFailureAt,
  type SyncNext,
} from '../../state/account';
import { openSyncReview, syncReview } from '../../state/snapshotReview';
import { openSyncConflicts, syncConflicts } from '../../state/syncConflicts';
import { openGitStep } from '../../state/startup';
import { Badge, BusyButton, Loading, WorkingLine, type Tone } from '../../ui/common';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { describeError } from '../../ui/errors';
import { Icon, type IconName } from '../../ui/Icon';
import { ConflictsDialog } from './ConflictsDialog';
import { describePlace, problemText } from './describe';
import { FailureWithReceipt, KeptBefore, SubagentInstallsGo, UnsavedSkillsOf } from './ImportParts';
import { NotInBuildCard } from './NotInBuild';
import { AcquireSync } from './Profile';
import { ReviewDialog } from './ReviewDialog';

type Summary = { tone: Tone; icon: IconName; text: string; key: string };

// `answered`: a synchronization run from here answered, and its answer stands in for an activity
// not read yet. `failed`: one run from here failed, and no attempt since went through; the
// recorded activity may not hold that attempt (it could not be written), so it does not say
// the library is up to date.
export function summarize(activity: W.SnapshotSyncActivity | null, next: SyncNext, running: boolean, answered = false, failed = false): Summary {
  if (running) return { tone: 'neutral', icon: 'refresh', text: t('sync.state.running'), key: 'running' };
  if (next.step === 'conflicts') return { tone: 'warn', icon: 'warning', text: t('sync.state.conflicts'), key: 'conflicts' };
  if (next.step === 'review') return { tone: 'warn', icon: 'warning', text: t('sync.state.review'), key: 'review' };
  if (failed || activity?.problem) return { tone: 'bad', icon: 'warning', text: t('sync.state.failed'), key: 'failed' };
  if (next.step === 'waiting') return { tone: 'neutral', icon: 'history', text: t('sync.state.waiting'), key: 'waiting' };
  if (!activity && !answered) return { tone: 'neutral', icon: 'off', text: t('sync.state.never'), key: 'never' };
  // Only an attempt that ended in agreement moves the last success up to it; until one has,
  // the cloud is not known to hold this computer's library.
  if (!answered && activity && (activity.lastSuccessAt === null || activity.lastSuccessAt < activity.lastAttemptAt)) {
    return { tone: 'neutral', icon: 'history', text: t('sync.state.unconfirmed'), key: 'unconfirmed' };
  }
  return { tone: 'good', icon: 'check', text: t('sync.state.confirmed'), key: 'confirmed' };
}

// Why a synchronization failed, with what to do: trying again helps or not, a sign-in that
// ended is signed in again from here, and Git that is missing is set up from here.
// Where a synchronization found the sign-in ended: the way to sign in again.
function SignInAgain() {
  return (
    <div class="row">
      <BusyButton kind="primary" busy={signInRunning.value} testid="sync-sign-in" onClick={() => void signInAgain()}>
        {t('signIn.again')}
      </BusyButton>
    </div>
  );
}

const k_git_required = 'git_required';
// An interrupted synchronization's protection of the library is no longer in the cloud: the way
// on is a version chosen from the history.
const k_protection_gone = 'snapshot_history_version_unavailable';
// The state of cloud sync cannot be read: the last synchronization could not record how it went,
// or its record cannot be read.
const k_status_unrecorded = 'snapshot_sync_status_unavailable';

// Where a synchronization found no Git: the Git step, which says how to install it.
function SetUpGit() {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const open = async () => {
    busy.value = true;
    error.value = null;
    try {
      await openGitStep('sync-set-up-git');
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };
  return (
    <>
      <div class="row">
        <BusyButton kind="primary" busy={busy.value} testid="sync-set-up-git" onClick={() => void open()}>
          {t('git.setUp')}
        </BusyButton>
      </div>
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </>
  );
}

// Failures whose own sentence says to synchronize again (a race with another computer): the
// line that says whether synchronizing again helps would contradict it.
const k_says_to_sync_again: ReadonlySet<string> = new Set(['snapshot_git_push_rejected', 'snapshot_git_remote_changed']);
// Failures whose own sentence says whether trying again can help: an answer the service should
// not have given can pass with the next one, whatever its code says of retrying.
const k_says_when_to_retry: ReadonlySet<string> = new Set(['account_invalid_response']);

// The sentence of a race with another computer in this tab, rather than the one a review has
// ("while you were looking").
function syncSentence(error: unknown): string | undefined {
  const code = failureCode(error);
  return code && k_says_to_sync_again.has(code) ? tryT(`problem.${code}`, '') || undefined : undefined;
}

function FailedNotice({ code, message, retryable, testid }: { code: string; message: string; retryable: boolean; testid: string }) {
  return (
    <div class="notice notice-error" role="alert" data-testid={testid} data-code={code}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{message}</p>
        {k_says_to_sync_again.has(code) || k_says_when_to_retry.has(code) ? null : (
          <p class="quiet">{retryable ? t('sync.problemRetryable') : t('sync.problemFixFirst')}</p>
        )}
        {endsSignIn(code) ? <SignInAgain /> : null}
        {code === k_git_required ? <SetUpGit /> : null}
        {code === k_protection_gone ? (
          <div class="row">
            <button type="button" class="button button-primary" data-testid="sync-open-history" onClick={() => (accountTab.value = 'history')}>
              {t('sync.openHistory')}
            </button>
          </div>
        ) : null}
        <CodeDetails code={code} />
      </div>
    </div>
  );
}

// Whether the notice about this computer's seat already says why a synchronization was refused.
function toldByAccess(access: W.SyncAccess | undefined, code: string | null | undefined): boolean {
  return !!access && access.state !== 'ready' && !!code && k_access_codes[code] === access.state;
}

function Status({ activity: recorded, access }: { activity: W.SnapshotSyncActivity | null; access: W.SyncAccess | undefined }) {
  const running = syncRunning.value;
  const next = syncNext.value;
  // The last attempt was refused for want of a seat, and a check since found the seat taken:
  // that refusal is no longer the news, and the next synchronization goes through.
  const regained = accessRegained(recorded, access);
  const activity = regained && recorded ? { ...recorded, problem: null } : recorded;
  const summary = summarize(activity, next, running, syncOutcome.value !== null, syncFailed.value);
  const unrecorded = unrecordedFailureAt.value;
  // A refusal the seat's notice above explains is told there alone.
  const problem = toldByAccess(access, activity?.problem?.code) ? null : (activity?.problem ?? null);
  const failure = syncError.value && !toldByAccess(access, describeError(syncError.value).code) ? syncError.value : null;
  const clicked = failure ? describeError(failure) : null;
  const same = clicked && problem && clicked.code === problem.code ? clicked : null;
  return (
    <section class="account-card" aria-label={t('sync.title')} data-testid="sync-status" data-state={summary.key}>
      <header class="detail-header">
        <h2>{t('sync.title')}</h2>
        <Badge tone={summary.tone} icon={summary.icon} text={summary.text} testid="sync-state" />
      </header>
      <p class="quiet">{t('sync.text')}</p>
      {activity ? (
        <dl class="facts" data-testid="sync-facts">
          <dt>{t('sync.lastAttempt')}</dt>
          <dd data-testid="sync-last-attempt">{formatSeconds(unrecorded ?? activity.lastAttemptAt)}</dd>
          <dt>{t('sync.lastSuccess')}</dt>
          <dd data-testid="sync-last-success">{activity.lastSuccessAt !== null ? formatSeconds(activity.lastSuccessAt) : t('sync.neverSucceeded')}</dd>
          {activity.consecutiveFailures > 0 ? (
            <>
              <dt>{t('sync.failures')}</dt>
              <dd data-testid="sync-failures">{formatNumber(activity.consecutiveFailures)}</dd>
            </>
          ) : null}
        </dl>
      ) : unrecorded !== null ? (
        <dl class="facts" data-testid="sync-facts">
          <dt>{t('sync.lastAttempt')}</dt>
          <dd data-testid="sync-last-attempt">{formatSeconds(unrecorded)}</dd>
        </dl>
      ) : (
        <p data-testid="sync-never">{t('sync.neverText')}</p>
      )}
      {/* The click's failure, when it is the recorded one, is told once, with the button below as its retry. */}
      {same && !running ? (
        <>
          <FailedNotice code={same.code} message={tryT(`problem.${same.code}`, same.message)} retryable={same.retryable} testid="sync-error" />
          <KeptBefore error={failure} />
          <UnsavedSkillsOf error={failure} />
        </>
      ) : problem && !running ? (
        <>
          <FailedNotice code={problem.code} message={problemText(problem.code)} retryable={problem.retryable} testid="sync-problem" />
          <UnsavedSkillsOf code={problem.code} />
        </>
      ) : null}
      {regained && !running && !failure ? (
        <div class="notice notice-good" role="status" data-testid="sync-access-regained">
          <Icon name="check" />
          <p>{t('sync.accessRegained')}</p>
        </div>
      ) : null}
      {running ? (
        <WorkingLine text={t('sync.running')} testid="sync-running" />
      ) : null}
      <div class="row">
        <BusyButton kind="primary" busy={running} testid="sync-now" onClick={() => void synchronizeNow()}>
          {running ? null : <Icon name="refresh" />} {t('sync.now')}
        </BusyButton>
      </div>
      {failure && !running && !same ? (
        <>
          <FailureWithReceipt error={failure} onRetry={() => void synchronizeNow()} testid="sync-error" text={syncSentence(failure)} />
          {endsSignIn(failureCode(failure)) && !endsSignIn(problem?.code ?? null) ? <SignInAgain /> : null}
          {failureCode(failure) === k_git_required && problem?.code !== k_git_required ? <SetUpGit /> : null}
        </>
      ) : null}
      {syncOutcome.value?.report.state === 'confirmed' && !running ? (
        <div class="notice notice-good" role="status" data-testid="sync-confirmed">
          <Icon name="check" />
          <p>{t('sync.confirmedNow')}</p>
        </div>
      ) : null}
      {syncOutcome.value?.presentationProblem ? (
        <div class="notice notice-warn" role="status" data-testid="sync-presentation-problem">
          <Icon name="warning" />
          <div class="notice-body">
            <p>{t('review.presentationProblem', { reason: problemText(syncOutcome.value.presentationProblem) })}</p>
            <CodeDetails code={syncOutcome.value.presentationProblem} />
          </div>
        </div>
      ) : null}
    </section>
  );
}

function NextStep({ next }: { next: SyncNext }) {
  if (next.step === 'none') return null;
  if (next.step === 'waiting') {
    return (
      <section class="account-card" data-testid="sync-next" data-step="waiting">
        <p>{t('sync.waitingText')}</p>
      </section>
    );
  }
  if (next.step === 'review') {
    return (
      <section class="account-card account-card-attention" data-testid="sync-next" data-step="review" data-reason={next.reason}>
        <h3>{t(`sync.review.${next.reason}.title`)}</h3>
        <p>{t(`sync.review.${next.reason}.text`)}</p>
        <div class="row">
          <button type="button" class="button button-primary" data-testid="open-review" onClick={openSyncReview}>
            {t('sync.openReview')}
          </button>
        </div>
      </section>
    );
  }
  const names = next.conflicts.slice(0, 5).map((conflict) => describePlace(conflict));
  return (
    <section class="account-card account-card-attention" data-testid="sync-next" data-step="conflicts">
      <h3>{tn('sync.conflictsTitle', next.conflicts.length)}</h3>
      <p>{t('sync.conflictsText')}</p>
      {names.length > 0 ? (
        <ul class="issues">
          {names.map((name, index) => (
            <li key={index}>{name}</li>
          ))}
          {next.conflicts.length > names.length ? <li class="quiet">{tn('sync.andMore', next.conflicts.length - names.length)}</li> : null}
        </ul>
      ) : null}
      <div class="row">
        <button type="button" class="button button-primary" data-testid="open-conflicts" onClick={openSyncConflicts}>
          {t('sync.openConflicts')}
        </button>
      </div>
    </section>
  );
}

// Why this computer cannot take part in cloud sync, with the way to ask again; when the last
// synchronization was refused for that reason, this is the one notice of the refusal.
function AccessNotice({ profile, access, activity }: { profile: W.AccountProfile; access: W.SyncAccess; activity: W.SnapshotSyncActivity | null }) {
  const refused =
    !syncRunning.value &&
    (toldByAccess(access, activity?.problem?.code) || (syncError.value !== null && toldByAccess(access, describeError(syncError.value).code)));
  return (
    <div
      class={`notice ${refused ? 'notice-error' : 'notice-warn'}`}
      role={refused ? 'alert' : 'status'}
      data-testid="sync-access-notice"
      data-state={access.state}
    >
      <Icon name={refused ? 'warning' : 'info'} />
      <div class="notice-body">
        <p>{t(`access.text.${access.state}`)}</p>
        <AcquireSync profile={profile} />
      </div>
    </div>
  );
}

export function SyncPanel() {
  const session = signedIn.value;
  const activity = syncStatus.data.value;
  const review = syncReview.value;
  const conflicts = syncConflicts.value;
  if (!session) return null;
  if (isNotInBuild(syncStatus.error.value) || isNotInBuild(syncError.value)) {
    return (
      <div class="account-page" data-testid="sync-panel">
        <NotInBuildCard part="sync" testid="sync-not-in-build" />
      </div>
    );
  }
  const access = session.profile.syncAccess;
  return (
    <div class="account-page" data-testid="sync-panel">
      {/* A synchronization from here that could not record how it went leaves the state unreadable
          until a later one records it: the click's own failure, shown below, already says why. */}
      {syncStatus.error.value && !activity && !(syncError.value !== null && failureCode(syncStatus.error.value) === k_status_unrecorded) ? (
        <ErrorNotice error={syncStatus.error.value} onRetry={() => void syncStatus.reload()} testid="sync-status-error" />
      ) : null}
      {syncStatus.loading.value && !activity && !syncStatus.error.value ? <Loading /> : null}
      {access && access.state !== 'ready' ? <AccessNotice profile={session.profile} access={access} activity={syncActivityShown.value} /> : null}
      <Status activity={syncActivityShown.value} access={access} />
      <NextStep next={syncNext.value} />
      {review ? (
        <ReviewDialog
          review={review}
          testid="sync-review"
          title={t('review.syncTitle')}
          intro={t('review.syncIntro')}
          applyLabel={t('review.syncApply')}
          onClose={() => (syncReview.value = null)}
        >
          <SubagentInstallsGo review={review} words="review.subagentInstallsGoSync" />
        </ReviewDialog>
      ) : null}
      {conflicts ? <ConflictsDialog session={conflicts} onClose={() => (syncConflicts.value = null)} /> : null}
    </div>
  );
}
