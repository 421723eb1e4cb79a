// Signing in through the browser: the button that starts it, and while it runs the page the
// browser was sent to (with the code to enter, in code mode), opening it again, and stopping.
import { useSignal } from '@preact/signals';
import type * as W from '../../client/types';
import { formatSeconds, t } from '../../i18n';
import { accountErrorCode, cancelSignIn, reopenSignInPage, signIn, signInError, signInPending, signInRunning, signOutProblem } from '../../state/account';
import { copyText } from '../../ui/clipboard';
import { BusyButton, ProgressBar, useActions } from '../../ui/common';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { codeText, errorCode } from '../../ui/errors';

function CopyButton({ text, testid }: { text: string; testid: string }) {
  const copied = useSignal<boolean | null>(null);
  return (
    <>
      <button type="button" class="button" data-testid={testid} onClick={async () => (copied.value = await copyText(text))}>
        <Icon name="copy" /> {t('account.copy')}
      </button>
      {copied.value === true ? <span class="quiet" role="status">{t('account.copied')}</span> : null}
      {copied.value === false ? <span class="quiet" role="status">{t('account.copyFailed')}</span> : null}
    </>
  );
}

function Waiting({ login }: { login: Extract<W.AccountLoginState, { state: 'waiting' }> }) {
  const { prompt } = login;
  return (
    <div class="sign-in-steps" data-testid="sign-in-waiting" data-mode={prompt.mode}>
      {/* A browser that could not be opened has no page to finish on: the notice says what to do instead. */}
      {login.browserError ? null : <p>{prompt.mode === 'user_code' ? t('signIn.waitingCode') : t('signIn.waitingBrowser')}</p>}
      {prompt.userCode ? (
        <div class="row">
          <span class="user-code" data-testid="sign-in-code">{prompt.userCode}</span>
          <CopyButton text={prompt.userCode} testid="copy-sign-in-code" />
        </div>
      ) : null}
      {login.browserError ? (
        <div class="notice notice-warn" role="status" data-testid="sign-in-browser-error">
          <Icon name="warning" />
          <div class="notice-body">
            <p>{prompt.mode === 'user_code' ? t('signIn.browserFailedCode') : t('signIn.browserFailed')}</p>
            <CodeDetails code={login.browserError} />
          </div>
        </div>
      ) : null}
      <label class="field">
        <span class="field-label">{t('signIn.address')}</span>
        <span class="command-line">
          <input type="text" class="mono" readOnly value={prompt.authorizationUri} data-testid="sign-in-address" />
          <CopyButton text={prompt.authorizationUri} testid="copy-sign-in-address" />
        </span>
      </label>
      <p class="quiet">{t('signIn.expires', { time: formatSeconds(prompt.expiresAt) })}</p>
    </div>
  );
}

// The sign-in under way, from the click until the command answers.
export function SignInPending({ login }: { login: W.AccountLoginState }) {
  const cancelling = useSignal(false);
  const error = useSignal<unknown>(null);
  const { busy, error: reopenError, run } = useActions();
  const stopping = cancelling.value || (login.state !== 'idle' && login.cancelRequested);
  const cancel = async () => {
    cancelling.value = true;
    error.value = null;
    try {
      await cancelSignIn();
    } catch (failure) {
      error.value = failure;
      cancelling.value = false;
    }
  };
  return (
    <section class="account-card" aria-label={t('signIn.pendingTitle')} data-testid="sign-in-pending" data-state={login.state}>
      <h2>{t('signIn.pendingTitle')}</h2>
      <div class="row" role="status">
        <ProgressBar label={t('signIn.pendingTitle')} />
        <span class="quiet">{stopping ? t('signIn.stopping') : login.state === 'waiting' ? t('signIn.waitingShort') : t('signIn.starting')}</span>
      </div>
      {login.state === 'waiting' ? <Waiting login={login} /> : null}
      <div class="row">
        {login.state === 'waiting' ? (
          <BusyButton busy={busy.value === 'reopen'} disabled={stopping} testid="sign-in-reopen" onClick={() => void run('reopen', reopenSignInPage)}>
            <Icon name="external" /> {t('signIn.reopen')}
          </BusyButton>
        ) : null}
        <BusyButton busy={stopping} testid="sign-in-cancel" onClick={() => void cancel()}>
          {t('signIn.cancel')}
        </BusyButton>
      </div>
      {reopenError.value ? <ErrorNotice error={reopenError.value} testid="sign-in-step-error" /> : null}
      {error.value ? <ErrorNotice error={error.value} testid="sign-in-cancel-error" /> : null}
    </section>
  );
}

// Signed out, or a saved sign-in that can no longer be used.
export function SignInCard({ view }: { view: W.AccountView }) {
  const pending = signInPending.value;
  if (pending) return <SignInPending login={view.login} />;
  const ended = view.session.state === 'login_required' ? view.session.code : null;
  const unfinished = ended !== null && accountErrorCode(ended) === 'account_exchange_interrupted';
  return (
    <section class="account-card" aria-label={t('signIn.title')} data-testid="account-signed-out">
      <h2>{ended ? t('signIn.againTitle') : t('signIn.title')}</h2>
      {ended ? (
        <div class="notice notice-warn" role="status" data-testid="sign-in-ended">
          <Icon name="warning" />
          <div class="notice-body">
            {/* The reason of an ended sign-in would only say again that it ended; a sign-in that
                never finished had nothing to end. */}
            <p>
              {accountErrorCode(ended) === 'account_login_required'
                ? t('signIn.endedSignIn')
                : accountErrorCode(ended) === 'account_exchange_interrupted'
                  ? t('signIn.unfinished')
                  : t('signIn.ended', { reason: codeText(accountErrorCode(ended)) })}
            </p>
            <CodeDetails code={ended} />
          </div>
        </div>
      ) : null}
      {signOutProblem.value ? (
        <div class="notice notice-warn" role="status" data-testid="sign-out-problem">
          <Icon name="warning" />
          <div class="notice-body">
            {/* Why the service could not be told changes nothing for the user: the reason stays under the details. */}
            <p>{t('account.signedOutLocally')}</p>
            <CodeDetails code={signOutProblem.value} />
          </div>
        </div>
      ) : null}
      <p>{t('signIn.text')}</p>
      <p class="quiet">{t('signIn.browserText')}</p>
      <div class="row">
        <BusyButton kind="primary" busy={signInRunning.value} testid="account-sign-in" onClick={() => void signIn()}>
          {ended ? t('signIn.again') : t('signIn.button')}
        </BusyButton>
      </div>
      {/* A sign-in whose last answer was lost is told above as one that did not finish, with
          the way on: the service's own failure would only say to wait, which does not help. */}
      {signInError.value && !(unfinished && accountErrorCode(errorCode(signInError.value) ?? '') === 'account_service_unavailable') ? (
        <ErrorNotice error={signInError.value} onRetry={() => void signIn()} testid="sign-in-error" />
      ) : null}
    </section>
  );
}
