// The signed-in account: who it is, the membership with its plan, cloud storage and notices,
// this computer's seat in cloud sync, and looking again, the web site and signing out.
import type * as W from '../../client/types';
import { formatBytes, formatDate, formatMillis, formatNumber, t, tn } from '../../i18n';
import { acquireSync, openAccountWebsite, recheckAccount, signOut } from '../../state/account';
import { Badge, BusyButton, ProgressBar, useActions, type Tone } from '../../ui/common';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon, type IconName } from '../../ui/Icon';

const k_access: Record<W.SyncAccessState, { tone: Tone; icon: IconName }> = {
  ready: { tone: 'good', icon: 'check' },
  membership_required: { tone: 'warn', icon: 'warning' },
  device_limit: { tone: 'warn', icon: 'warning' },
  not_enabled: { tone: 'neutral', icon: 'off' },
};

// A text the account service wrote about a problem, passed on as it came: a sentence of ours
// says what it is about, the service's words stay under the details.
function ServiceText({ sentence, text, testid }: { sentence: string; text: string; testid: string }) {
  return (
    <div class="notice notice-warn" role="status" data-testid={testid}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{sentence}</p>
        <details class="code-details">
          <summary class="quiet">{t('error.details')}</summary>
          <p class="quiet">{text}</p>
        </details>
      </div>
    </div>
  );
}

function Membership({ profile }: { profile: W.AccountProfile }) {
  const membership = profile.membership;
  return (
    <section class="account-card" aria-label={t('membership.title')} data-testid="account-membership">
      <h3>{t('membership.title')}</h3>
      {profile.membershipError ? <ServiceText sentence={t('membership.error')} text={profile.membershipError} testid="membership-error" /> : null}
      {!membership ? (
        <p data-testid="membership-none">{t('membership.none')}</p>
      ) : (
        <>
          {membership.notice ? (
            <div class="notice notice-warn" role="status" data-testid="membership-notice" data-notice={membership.notice}>
              <Icon name="info" />
              <p>
                {t(`membershipNotice.${membership.notice}`, {
                  end: formatDate(membership.expiresAtUnixMillis),
                  deletion: formatDate(membership.cloudDeletionAtUnixMillis),
                })}
              </p>
            </div>
          ) : null}
          {membership.automaticFailure ? (
            <div class="notice notice-warn" role="status" data-testid="membership-renewal">
              <Icon name="warning" />
              <div class="notice-body">
                <p>{t(`renewalFailure.${membership.automaticFailure}`)}</p>
                <CodeDetails code={membership.automaticFailure} />
              </div>
            </div>
          ) : null}
          <dl class="facts">
            {membership.plan ? (
              <>
                <dt>{t('membership.plan')}</dt>
                <dd data-testid="membership-plan">{t(`tier.${membership.plan.tier}`)}</dd>
                <dt>{t('membership.devices')}</dt>
                <dd>{tn('membership.deviceLimit', membership.plan.deviceLimit)}</dd>
                <dt>{t('membership.versions')}</dt>
                <dd>{tn('membership.retention', membership.plan.versionRetentionMonths)}</dd>
              </>
            ) : null}
            <dt>{t('membership.until')}</dt>
            <dd>{formatDate(membership.expiresAtUnixMillis)}</dd>
            <dt>{t('membership.verified')}</dt>
            <dd>{formatMillis(membership.verifiedAtUnixMillis)}</dd>
          </dl>
          {membership.cloudUsage ? (
            <div class="usage" data-testid="membership-usage">
              <span>
                {membership.plan
                  ? t('membership.usage', { used: formatBytes(membership.cloudUsage.usedBytes), capacity: formatBytes(membership.plan.capacityBytes) })
                  : t('membership.usageOnly', { used: formatBytes(membership.cloudUsage.usedBytes) })}
              </span>
              {membership.plan && membership.plan.capacityBytes > 0 ? (
                <ProgressBar
                  label={t('membership.storage')}
                  value={Math.min(membership.cloudUsage.usedBytes, membership.plan.capacityBytes)}
                  max={membership.plan.capacityBytes}
                />
              ) : null}
              <span class="quiet">{t('membership.checkedAt', { time: formatMillis(membership.cloudUsage.checkedAtUnixMillis) })}</span>
            </div>
          ) : null}
        </>
      )}
    </section>
  );
}

// Asking again whether this computer may take part in cloud sync, with what stopped the asking.
export function AcquireSync({ profile }: { profile: W.AccountProfile }) {
  const { busy, error, run } = useActions();
  const access = profile.syncAccess;
  const check = () => run('acquire', acquireSync);
  return (
    <>
      <div class="row">
        <BusyButton kind={access || profile.syncAccessError ? undefined : 'primary'} busy={busy.value !== null} testid="acquire-sync" onClick={() => void check()}>
          {access || profile.syncAccessError ? t('access.checkAgain') : t('access.check')}
        </BusyButton>
      </div>
      {error.value ? <ErrorNotice error={error.value} onRetry={() => void check()} testid="acquire-sync-error" /> : null}
    </>
  );
}

function SyncAccessCard({ profile }: { profile: W.AccountProfile }) {
  const access = profile.syncAccess;
  return (
    <section class="account-card" aria-label={t('access.title')} data-testid="account-sync-access" data-state={access?.state ?? 'unknown'}>
      <h3>{t('access.title')}</h3>
      {profile.syncAccessError ? <ServiceText sentence={t('access.error')} text={profile.syncAccessError} testid="sync-access-error" /> : null}
      {access ? (
        <>
          <div class="row">
            <Badge tone={k_access[access.state].tone} icon={k_access[access.state].icon} text={t(`access.state.${access.state}`)} />
            <span class="quiet">{t('access.seats', { used: formatNumber(access.occupiedSeats), limit: formatNumber(access.deviceLimit) })}</span>
          </div>
          <p>{t(`access.text.${access.state}`)}</p>
          <p class="quiet">{t('access.verified', { time: formatMillis(access.verifiedAtUnixMillis) })}</p>
        </>
      ) : profile.syncAccessError ? null : (
        <p>{t('access.unknown')}</p>
      )}
      {access?.state !== 'ready' ? <AcquireSync profile={profile} /> : null}
    </section>
  );
}

export function Profile({ session }: { session: Extract<W.AccountSessionView, { state: 'signed_in' }> }) {
  const { busy, error, run } = useActions();
  const { profile } = session;
  // A profile the account service has not answered for yet holds only the ids: nothing is known
  // of the membership or of this computer's seat, which the cards would show as none.
  const unread = profile.email === undefined;
  return (
    <>
      <section class="account-card" aria-label={t('account.title')} data-testid="account-profile">
        <header class="detail-header">
          <div>
            {/* Until the account service has told who is signed in, the card says only that. */}
            <h2 data-testid="account-name">{profile.displayName || profile.email || t('account.signedIn')}</h2>
            {profile.email ? <p class="quiet" data-testid="account-email">{profile.email}</p> : null}
          </div>
          <Badge tone="good" icon="check" text={t('account.signedIn')} />
        </header>
        <dl class="facts">
          <dt>{t('account.device')}</dt>
          <dd class="mono">{session.deviceId}</dd>
        </dl>
        <div class="row">
          <BusyButton busy={busy.value === 'recheck'} testid="account-recheck" onClick={() => void run('recheck', recheckAccount)}>
            <Icon name="refresh" /> {t('account.recheck')}
          </BusyButton>
          <BusyButton busy={busy.value === 'website'} testid="account-website" onClick={() => void run('website', openAccountWebsite)}>
            <Icon name="external" /> {t('account.website')}
          </BusyButton>
          <BusyButton
            kind="danger"
            busy={busy.value === 'signOut'}
            testid="account-sign-out"
            onClick={() => void run('signOut', signOut)}
          >
            {t('account.signOut')}
          </BusyButton>
        </div>
        <p class="quiet" data-testid="account-sign-out-keeps">
          {t('account.signOutKeeps')}
        </p>
        {unread ? (
          <div class="notice notice-warn" role="status" data-testid="account-unread">
            <Icon name="warning" />
            <p>{t('account.unread')}</p>
          </div>
        ) : null}
        {error.value ? <ErrorNotice error={error.value} testid="account-action-error" /> : null}
      </section>
      {unread ? null : (
        <>
          <Membership profile={profile} />
          <SyncAccessCard profile={profile} />
        </>
      )}
    </>
  );
}
