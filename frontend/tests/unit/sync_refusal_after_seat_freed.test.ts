// The cloud sync tab after a synchronization was refused for want of a seat: the refusal goes
// once a later synchronization went through or the seat was taken, and while the seat's notice
// explains it, that notice is the one notice, with the button that asks again.
import { allByTestId, byTestId, click } from './mini_dom';
import { act_ } from './screen';
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { accountView, settledLater, syncError, syncOutcome, syncStatus } from '../../src/state/account';
import { activity, apiError, signedIn, view } from './account_fixtures';
import { leaveAccount, need, showAccount } from './account_screen';
import type { MiniElement } from './mini_dom';
import { testDocument } from './mini_dom';

let root: MiniElement | null = null;

afterEach(async () => {
  await leaveAccount(root);
  root = null;
  syncOutcome.value = null;
  syncError.value = null;
});

const now = () => Math.floor(Date.now() / 1000);
const seat = (state: W.SyncAccessState): W.SyncAccess => ({ state, deviceLimit: 2, occupiedSeats: 2, verifiedAtUnixMillis: 1_700_000_000_000 });
const alerts = () => testDocument.querySelectorAll('[role="alert"]');

describe('a refusal a later synchronization settled', () => {
  it.each<[string, Partial<W.SnapshotSyncActivity>, boolean]>([
    ['a success after it', { lastAttemptAt: 200, lastSuccessAt: 200 }, true],
    ['an attempt after it that met no problem', { lastAttemptAt: 200, lastSuccessAt: 50, report: { state: 'confirmation_pending', candidate: 'c' } }, true],
    ['an attempt after it that failed', { lastAttemptAt: 200, lastSuccessAt: 50, report: null, problem: { code: 'snapshot_remote_unavailable', retryable: true } }, false],
    ['the refused attempt itself', { lastAttemptAt: 100, lastSuccessAt: 50, report: null, problem: { code: 'membership_device_limit', retryable: false } }, false],
    ['an older success only', { lastAttemptAt: 90, lastSuccessAt: 90 }, false],
  ])('%s: %s', (_, change, settled) => {
    expect(settledLater(activity(change), 100.5)).toBe(settled);
  });

  it('drops the click\'s refusal once a background pass succeeded: only "Up to date" is shown', async () => {
    const refused = now() - 5;
    let recorded = activity({ lastAttemptAt: refused - 600, lastSuccessAt: refused - 600 });
    let session = signedIn({ syncAccess: seat('device_limit') });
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
    // The seat's notice tells the refusal, once, and asks again from its own button.
    const notice = need('sync-access-notice');
    expect(notice.getAttribute('role')).toBe('alert');
    expect(byTestId('acquire-sync', notice)).not.toBeNull();
    expect(byTestId('sync-error')).toBeNull();
    expect(alerts()).toHaveLength(1);

    // The seat is freed on the web site; a synchronization in the background goes through.
    session = signedIn({ syncAccess: seat('ready') });
    recorded = activity({ lastAttemptAt: now() + 30, lastSuccessAt: now() + 30 });
    await act_(async () => {
      await accountView.reload();
      await syncStatus.reload();
    });
    expect(need('sync-status').getAttribute('data-state')).toBe('confirmed');
    expect(byTestId('sync-error')).toBeNull();
    expect(byTestId('sync-access-notice')).toBeNull();
    expect(alerts()).toHaveLength(0);
  });

  it('drops it when checking again takes a seat, before any synchronization ran', async () => {
    let session = signedIn({ syncAccess: seat('not_enabled') });
    const recorded = activity({ lastAttemptAt: now() - 900, lastSuccessAt: now() - 900 });
    const shown = await showAccount('sync', {
      account_view: () => view(session),
      account_sync_status: () => recorded,
      recheck_account: () => session,
      synchronize_account: () => {
        throw apiError('device_sync_required');
      },
      acquire_account_sync: () => {
        session = signedIn({ syncAccess: seat('ready') });
        return session;
      },
    });
    root = shown.root;
    await act_(() => click(need('sync-now')));
    expect(syncError.value).not.toBeNull();
    const notice = need('sync-access-notice');
    expect(notice.textContent).toContain('Check again');
    expect(allByTestId('acquire-sync')).toHaveLength(1);
    await act_(() => click(need('acquire-sync', notice)));
    expect(syncError.value).toBeNull();
    expect(byTestId('sync-access-notice')).toBeNull();
    expect(byTestId('sync-error')).toBeNull();
    expect(alerts()).toHaveLength(0);
  });

  it('keeps a refusal the seat does not explain beside the seat\'s notice', async () => {
    const shown = await showAccount('sync', {
      account_view: () => view(signedIn({ syncAccess: seat('device_limit') })),
      account_sync_status: () => null,
      recheck_account: () => signedIn({ syncAccess: seat('device_limit') }),
      synchronize_account: () => {
        throw apiError('account_busy', 'busy', true);
      },
    });
    root = shown.root;
    await act_(() => click(need('sync-now')));
    expect(need('sync-error').getAttribute('data-code')).toBe('account_busy');
    expect(need('sync-access-notice').getAttribute('role')).toBe('status');
  });
});
