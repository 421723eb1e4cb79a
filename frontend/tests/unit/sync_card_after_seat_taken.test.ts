// The Cloud sync card once the seat that a synchronization lacked was taken: a check of the seat
// made after the refused attempt settles that refusal, and the card says cloud sync is on again
// rather than that synchronizing will not help. A refusal that is not about the seat, or a check
// older than the attempt, leaves the refusal shown.
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { accessRegained, accountView, syncError, syncOutcome, syncStatus } from '../../src/state/account';
import { language, t } from '../../src/i18n';
import { activity, apiError, signedIn, view } from './account_fixtures';
import { leaveAccount, need, showAccount } from './account_screen';
import { byTestId, click, testDocument, type MiniElement } from './mini_dom';
import { act_ } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  await leaveAccount(root);
  root = null;
  syncOutcome.value = null;
  syncError.value = null;
  language.value = 'en';
});

const now = () => Math.floor(Date.now() / 1000);
const seat = (state: W.SyncAccessState, verifiedAtSeconds: number): W.SyncAccess => ({
  state,
  deviceLimit: 2,
  occupiedSeats: 2,
  verifiedAtUnixMillis: verifiedAtSeconds * 1000,
});
const refused = (code: string, at: number, retryable = false) =>
  activity({ lastAttemptAt: at, lastSuccessAt: at - 3600, report: null, problem: { code, retryable }, consecutiveFailures: 1 });
const alerts = () => testDocument.querySelectorAll('[role="alert"]');

describe('a refused attempt and a later check of the seat', () => {
  const at = 1_700_000_000;
  it.each<[string, W.SnapshotSyncActivity, W.SyncAccess | undefined, boolean]>([
    ['device limit, seat taken after', refused('membership_device_limit', at), seat('ready', at + 5), true],
    ['not turned on, turned on after', refused('device_sync_required', at), seat('ready', at + 5), true],
    ['no membership, membership after', refused('active_membership_required', at), seat('ready', at + 5), true],
    ['seat taken before the attempt', refused('membership_device_limit', at), seat('ready', at - 5), false],
    ['seat still lacking', refused('membership_device_limit', at), seat('device_limit', at + 5), false],
    ['seat not known', refused('membership_device_limit', at), undefined, false],
    ['a refusal not about the seat', refused('snapshot_remote_unavailable', at, true), seat('ready', at + 5), false],
    ['a code named like an object member', refused('toString', at), seat('ready', at + 5), false],
  ])('%s', (_, recorded, access, regained) => {
    expect(accessRegained(recorded, access)).toBe(regained);
  });
});

describe('the Cloud sync card', () => {
  it.each<[string, string]>([
    ['membership_device_limit', 'device_limit'],
    ['device_sync_required', 'not_enabled'],
  ])('after "Check again" took the seat the %s refusal lacked, says cloud sync is on again', async (code, lacking) => {
    const attempt = now() - 60;
    let session = signedIn({ syncAccess: seat(lacking as W.SyncAccessState, attempt - 30) });
    const shown = await showAccount('sync', {
      account_view: () => view(session),
      account_sync_status: () => refused(code, attempt),
      recheck_account: () => session,
      acquire_account_sync: () => {
        session = signedIn({ syncAccess: seat('ready', now() + 1) });
        return session;
      },
    });
    root = shown.root;
    // While the seat is lacking, its notice tells the refusal, with the way to check again.
    expect(need('sync-status').getAttribute('data-state')).toBe('failed');
    await act_(() => click(need('acquire-sync', need('sync-access-notice'))));

    expect(byTestId('sync-access-notice')).toBeNull();
    expect(byTestId('sync-problem')).toBeNull();
    expect(byTestId('sync-error')).toBeNull();
    expect(need('sync-status').textContent).not.toContain(t('sync.problemFixFirst'));
    expect(need('sync-status').getAttribute('data-state')).not.toBe('failed');
    expect(need('sync-access-regained').textContent).toContain(t('sync.accessRegained'));
    expect(alerts()).toHaveLength(0);
    // Synchronizing now is what the card points to.
    expect(byTestId('sync-now')).not.toBeNull();
  });

  it('drops the regained note once a later attempt is recorded, and shows that attempt\'s own problem', async () => {
    const attempt = now() - 60;
    let recorded = refused('membership_device_limit', attempt);
    const session = signedIn({ syncAccess: seat('ready', attempt + 10) });
    const shown = await showAccount('sync', {
      account_view: () => view(session),
      account_sync_status: () => recorded,
      recheck_account: () => session,
    });
    root = shown.root;
    expect(byTestId('sync-access-regained')).not.toBeNull();
    recorded = refused('snapshot_remote_unavailable', attempt + 20, true);
    await act_(() => syncStatus.reload());
    expect(byTestId('sync-access-regained')).toBeNull();
    expect(need('sync-problem').getAttribute('data-code')).toBe('snapshot_remote_unavailable');
  });

  it.each<[string, W.SnapshotSyncActivity, W.SyncAccess]>([
    ['a check older than the refused attempt', refused('membership_device_limit', now() - 60), seat('ready', now() - 600)],
    ['a refusal that is not about the seat', refused('snapshot_remote_unavailable', now() - 60, true), seat('ready', now())],
  ])('keeps the refusal after %s', async (_, recorded, access) => {
    const session = signedIn({ syncAccess: access });
    const shown = await showAccount('sync', {
      account_view: () => view(session),
      account_sync_status: () => recorded,
      recheck_account: () => session,
    });
    root = shown.root;
    expect(need('sync-status').getAttribute('data-state')).toBe('failed');
    expect(need('sync-problem').getAttribute('data-code')).toBe(recorded.problem!.code);
    expect(byTestId('sync-access-regained')).toBeNull();
  });

  it("drops the click's own refusal for want of a seat when the account, read again, has the seat", async () => {
    let session = signedIn({ syncAccess: seat('device_limit', now() - 600) });
    const recorded = activity({ lastAttemptAt: now() - 900, lastSuccessAt: now() - 900 });
    const shown = await showAccount('sync', {
      account_view: () => view(session),
      account_sync_status: () => recorded,
      recheck_account: () => session,
      synchronize_account: () => {
        throw apiError('membership_device_limit');
      },
    });
    root = shown.root;
    await act_(() => click(need('sync-now')));
    expect(syncError.value).not.toBeNull();
    // The seat was taken elsewhere (the account checked from its own tab); the view is read again.
    session = signedIn({ syncAccess: seat('ready', now() + 5) });
    await act_(() => accountView.reload());
    expect(syncError.value).toBeNull();
    expect(byTestId('sync-error')).toBeNull();
    expect(byTestId('sync-access-notice')).toBeNull();
    expect(alerts()).toHaveLength(0);
  });

  it('says it in Chinese too', async () => {
    language.value = 'zh-CN';
    const attempt = now() - 60;
    const session = signedIn({ syncAccess: seat('ready', attempt + 10) });
    const shown = await showAccount('sync', {
      account_view: () => view(session),
      account_sync_status: () => refused('device_sync_required', attempt),
      recheck_account: () => session,
    });
    root = shown.root;
    expect(need('sync-access-regained').textContent).toContain('云同步已重新开启');
    expect(need('sync-status').textContent).not.toContain(t('sync.problemFixFirst'));
  });
});
