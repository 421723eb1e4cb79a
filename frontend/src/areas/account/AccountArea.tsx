// The account area: signing in and the account, cloud sync, the cloud history and backups.
// When the account is out of reach (this build has none, the desktop's keyring does not
// answer, the saved sign-in cannot be read) the area says why in plain words and offers what
// would bring it back; nothing else in the window reports it, and backups still work.
import { useEffect } from 'preact/hooks';
import { t } from '../../i18n';
import {
  accountAvailability,
  accountTab,
  accountView,
  failureCode,
  reloadAccount,
  recoverCredentials,
  resetCredentials,
  signedIn,
  signIn,
  signInError,
  signInPending,
  type AccountAvailability,
  type AccountTab,
} from '../../state/account';
import { BusyButton, Loading, TabPanel, Tabs, useActions } from '../../ui/common';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { BackupPanel } from './BackupPanel';
import { HistoryPanel } from './HistoryPanel';
import { Profile } from './Profile';
import { SignInCard } from './SignIn';
import { SyncPanel } from './SyncPanel';

// Why the account is out of reach, and the one action that may bring it back.
function Unavailable({ shown }: { shown: Exclude<AccountAvailability, { state: 'ready' | 'loading' | 'failed' }> }) {
  const { busy, error, run } = useActions();
  if (shown.state === 'starting') return <Loading what={t('account.starting')} />;
  return (
    <section class="account-card" data-testid="account-unavailable" data-reason={shown.state}>
      <div class="unavailable-head">
        <Icon name="info" />
        <h2>{t(`account.unavailable.${shown.state}.title`)}</h2>
      </div>
      <p>{t(`account.unavailable.${shown.state}.text`)}</p>
      <p class="quiet">{t('account.unavailable.localWorks')}</p>
      {shown.state === 'keyring_unavailable' ? (
        <div class="row">
          <BusyButton busy={busy.value !== null} testid="account-recover" onClick={() => void run('recover', recoverCredentials)}>
            <Icon name="refresh" /> {t('account.unavailable.keyring_unavailable.action')}
          </BusyButton>
        </div>
      ) : null}
      {shown.state === 'credentials_unreadable' ? (
        <div class="row">
          <BusyButton kind="danger" busy={busy.value !== null} testid="account-reset" onClick={() => void run('reset', resetCredentials)}>
            {t('account.unavailable.credentials_unreadable.action')}
          </BusyButton>
        </div>
      ) : null}
      {/* Trying again while the keyring still does not answer is no new failure: the card above already says what to do. */}
      {error.value && shown.state === 'keyring_unavailable' && failureCode(error.value) === 'account_credentials_unavailable' ? (
        <p class="quiet" role="status" data-testid="account-recover-still">
          {t('account.unavailable.keyring_unavailable.still')}
        </p>
      ) : error.value ? (
        <ErrorNotice error={error.value} testid="account-unavailable-error" />
      ) : null}
    </section>
  );
}

// The account tab; the other tabs that need a signed-in account send the user here.
function AccountPanel() {
  const shown = accountAvailability.value;
  switch (shown.state) {
    case 'loading':
      return <Loading />;
    case 'failed':
      return <ErrorNotice error={shown.error} onRetry={() => void reloadAccount()} testid="account-error" />;
    case 'ready':
      // A sign-in started again while the stored one still stands (a synchronization found it
      // ended) is shown under way like any other, and its failure above the account.
      if (shown.view.session.state !== 'signed_in' || signInPending.value) return <SignInCard view={shown.view} />;
      return (
        <>
          {signInError.value ? <ErrorNotice error={signInError.value} onRetry={() => void signIn()} testid="sign-in-error" /> : null}
          <Profile session={shown.view.session} />
        </>
      );
    default:
      return <Unavailable shown={shown} />;
  }
}

// In place of a tab that needs the account: the reason it is out of reach, or the way to sign in.
function NeedsAccount({ tab }: { tab: 'sync' | 'history' }) {
  const shown = accountAvailability.value;
  if (shown.state !== 'ready') return <AccountPanel />;
  return (
    <section class="account-card" data-testid="account-needed" data-tab={tab}>
      <h2>{t(`account.needed.${tab}`)}</h2>
      {/* A sign-in that ended (the service ended it, or a synchronization found it ended) is said
          here too, with what became of the changes made since. */}
      {accountView.data.value?.session.state === 'login_required' ? (
        <div class="notice notice-warn" role="status" data-testid="account-needed-ended">
          <Icon name="warning" />
          <p>{t('account.needed.ended')}</p>
        </div>
      ) : null}
      <p>{t('account.needed.text')}</p>
      <div class="row">
        <button type="button" class="button button-primary" data-testid="go-sign-in" onClick={() => (accountTab.value = 'account')}>
          {t('account.needed.action')}
        </button>
      </div>
    </section>
  );
}

const k_tabs: AccountTab[] = ['account', 'sync', 'history', 'backup'];

export function AccountArea() {
  useEffect(() => {
    void reloadAccount();
  }, []);
  const tab = accountTab.value;
  const session = signedIn.value;
  let body;
  switch (tab) {
    case 'account':
      body = (
        <div class="account-page" data-testid="account-panel">
          <AccountPanel />
        </div>
      );
      break;
    case 'sync':
      body = session ? <SyncPanel /> : <div class="account-page"><NeedsAccount tab="sync" /></div>;
      break;
    case 'history':
      body = session ? <HistoryPanel /> : <div class="account-page"><NeedsAccount tab="history" /></div>;
      break;
    case 'backup':
      body = <BackupPanel />;
      break;
  }
  return (
    <section class="area" aria-labelledby="account-title" data-testid="area-account">
      <header class="area-header">
        <h1 id="account-title">{t('nav.account')}</h1>
        {session?.profile.email ? <span class="quiet" data-testid="account-header-email">{session.profile.email}</span> : null}
      </header>
      <Tabs
        tabs={k_tabs.map((key) => ({ key, label: t(`accountTab.${key}`) }))}
        current={tab}
        onSelect={(key) => (accountTab.value = key)}
        label={t('account.tabs')}
        testid="account-tabs"
        panelId="account-panel"
      />
      <TabPanel id="account-panel" current={tab} class="area-scroll">
        {body}
      </TabPanel>
    </section>
  );
}
