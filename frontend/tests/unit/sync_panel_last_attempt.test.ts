// "Last attempt" on the cloud sync card after "Synchronize now" failed. A failure the back end
// could not record (its data disk is full) leaves the activity as an earlier pass left it, a pass
// the page may not have read before the click: the card then gives the click's time, never that
// earlier pass's time beside "Last attempt failed". A failure the back end recorded keeps the
// time the back end gave it.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type * as W from '../../src/client/types';
import { syncError, syncOutcome } from '../../src/state/account';
import { formatNumber, formatSeconds, language, t } from '../../src/i18n';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_ } from './screen';
import { activity, apiError, signedIn, view } from './account_fixtures';
import { leaveAccount, need, showAccount } from './account_screen';

let root: MiniElement | null = null;

// The page's clock stands still unless a test moves it, so the minute a time is shown in is known.
beforeAll(() => vi.useFakeTimers({ toFake: ['Date'] }));
afterAll(() => vi.useRealTimers());

afterEach(async () => {
  await leaveAccount(root);
  root = null;
  syncOutcome.value = null;
  syncError.value = null;
  language.value = 'en';
});

const clicked = Date.UTC(2026, 11, 29, 6, 40, 30) / 1000;
const dayBefore = clicked - 86_400;
const tenMinutesBefore = clicked - 600;

// The sync activity the back end keeps; the page reads it only when it asks.
function backEnd(first: W.SnapshotSyncActivity, synchronize: () => W.AccountSyncOutcome) {
  const store = { recorded: first };
  const handlers = {
    account_view: () => view(signedIn()),
    account_sync_status: () => store.recorded,
    recheck_account: () => signedIn(),
    synchronize_account: synchronize,
  };
  return { store, handlers };
}

const diskFull = (): W.AccountSyncOutcome => {
  throw apiError('snapshot_git_unavailable', 'snapshot_git_unavailable', true);
};

describe('a click that fails without the back end recording it', () => {
  it.each<[string, W.SnapshotSyncActivity | null]>([
    ['nothing since the page read the activity', null],
    ['a background pass that went through', activity({ lastAttemptAt: tenMinutesBefore, lastSuccessAt: tenMinutesBefore })],
    [
      'a background pass that failed',
      activity({
        lastAttemptAt: tenMinutesBefore,
        lastSuccessAt: dayBefore,
        report: null,
        problem: { code: 'snapshot_remote_unavailable', retryable: true },
        consecutiveFailures: 1,
      }),
    ],
  ])('gives the click\'s time as the last attempt, after %s', async (_, meanwhile) => {
    vi.setSystemTime(clicked * 1000);
    const earlier = activity({ lastAttemptAt: dayBefore, lastSuccessAt: dayBefore });
    const sync = backEnd(earlier, diskFull);
    root = (await showAccount('sync', sync.handlers)).root;
    expect(need('sync-last-attempt').textContent).toBe(formatSeconds(dayBefore));

    // What the back end recorded before the click, which the page has not read yet.
    if (meanwhile) sync.store.recorded = meanwhile;
    await act_(() => click(need('sync-now')));

    expect(need('sync-status').getAttribute('data-state')).toBe('failed');
    expect(need('sync-state').textContent).toBe(t('sync.state.failed'));
    expect(need('sync-error').getAttribute('data-code')).toBe('snapshot_git_unavailable');
    const shown = need('sync-last-attempt').textContent;
    expect(shown).not.toBe(formatSeconds(dayBefore));
    expect(shown).not.toBe(formatSeconds(tenMinutesBefore));
    expect(shown).toBe(formatSeconds(clicked));
    // The last success is what the back end recorded.
    expect(need('sync-last-success').textContent).toBe(formatSeconds(sync.store.recorded.lastSuccessAt!));
  });
});

it('a failure the back end recorded keeps the back end\'s time and count', async () => {
  vi.setSystemTime(clicked * 1000);
  const earlier = activity({ lastAttemptAt: dayBefore, lastSuccessAt: dayBefore });
  // The pass gives up after two minutes and records its failure as it ends.
  const ended = clicked + 125;
  const sync = backEnd(earlier, () => {
    vi.setSystemTime(ended * 1000);
    sync.store.recorded = activity({
      lastAttemptAt: ended,
      lastSuccessAt: dayBefore,
      report: null,
      problem: { code: 'snapshot_remote_unavailable', retryable: true },
      consecutiveFailures: 1,
    });
    throw apiError('snapshot_remote_unavailable', 'snapshot_remote_unavailable', true);
  });
  root = (await showAccount('sync', sync.handlers)).root;
  await act_(() => click(need('sync-now')));

  expect(need('sync-status').getAttribute('data-state')).toBe('failed');
  expect(need('sync-last-attempt').textContent).toBe(formatSeconds(ended));
  expect(need('sync-last-attempt').textContent).not.toBe(formatSeconds(clicked));
  expect(need('sync-failures').textContent).toBe(formatNumber(1));
  expect(byTestId('sync-problem') ?? byTestId('sync-error')).not.toBeNull();
});
