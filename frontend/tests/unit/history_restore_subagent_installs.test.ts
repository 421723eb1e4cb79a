// A cloud version holds the library's subagents but not where they are installed: the preview of
// restoring one that removes an installed subagent says that its files leave the agents and that
// restoring a later version brings it back uninstalled. It says nothing of a subagent that is
// not installed, nor of one the restore keeps. Replacing the library with the cloud's version
// before a synchronization says the same in its own words.
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { historyPage, showNewest } from '../../src/state/accountHistory';
import { historyRestore, syncReview } from '../../src/state/snapshotReview';
import { subagentsView } from '../../src/state/subagents';
import { language } from '../../src/i18n';
import { activity, hex, remote, reviewPreview, signedIn, view } from './account_fixtures';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, settle } from './screen';
import { leaveAccount, need, showAccount } from './account_screen';

let root: MiniElement | null = null;

afterEach(async () => {
  await leaveAccount(root, [historyPage, subagentsView]);
  root = null;
  historyRestore.value = null;
  syncReview.value = null;
  language.value = 'en';
});

const version = (index: number): W.SnapshotHistoryVersion => ({
  revision: String(index).padStart(40, '0'),
  snapshotDigest: hex('4a'),
  acceptedAtUnixMicros: 1_700_000_000_000_000 - index * 1_000_000,
  current: index === 0,
});

const entry = (name: string, agentIds: string[]) => ({
  subagent: { id: `sa-${name}`, name, description: 'd', rolePrompt: 'p', revision: 1, members: [] },
  members: [],
  agentIds,
  reasonCode: null,
  installations: [],
});

async function restoreWith(changes: W.SnapshotImportChange[], subagents: ReturnType<typeof entry>[]) {
  const shown = await showAccount('history', {
    account_view: () => view(signedIn()),
    account_sync_status: () => null,
    recheck_account: () => signedIn(),
    account_history_page: () => ({ accountId: hex('7a'), generation: 1, versions: [version(0), version(1)], nextCursor: '' }),
    preview_account_history_restore: () => ({ ...reviewPreview(hex('0f'), true), changes, accountId: hex('7a'), deviceId: 'd', generation: 1, selected: version(1) }),
    subagents_snapshot: () => ({ agents: [], agentReferences: [], members: [], storageIssues: [], subagents }),
  });
  root = shown.root;
  await showNewest();
  await settle();
  await act_(() => click(need('restore-version')));
  await settle();
}

const removes = (name: string): W.SnapshotImportChange => ({ kind: 'subagent', key: name, action: 'remove', beforeName: name, afterName: null });
const replaces = (name: string): W.SnapshotImportChange => ({ kind: 'subagent', key: name, action: 'replace', beforeName: name, afterName: name });

describe('a restore that removes subagents', () => {
  it('says that an installed one leaves its agents and comes back uninstalled', async () => {
    await restoreWith([removes('reviewer'), removes('drafter')], [entry('reviewer', ['codex']), entry('drafter', [])]);
    const notice = need('restore-subagent-installs');
    expect(notice.textContent).toContain('restoring takes its files out of them');
    expect(notice.textContent).toContain('install it again from Subagents');
    expect(notice.querySelectorAll('li').map((line) => line.textContent)).toEqual(['reviewer, in codex']);
  });

  it.each<[string, W.SnapshotImportChange[], ReturnType<typeof entry>[]]>([
    ['one it keeps', [replaces('reviewer')], [entry('reviewer', ['codex'])]],
    ['one not installed', [removes('reviewer')], [entry('reviewer', [])]],
  ])('says nothing of %s', async (_, changes, subagents) => {
    await restoreWith(changes, subagents);
    expect(byTestId('import-changes')).not.toBeNull();
    expect(byTestId('restore-subagent-installs')).toBeNull();
  });

  it('speaks Chinese too', async () => {
    language.value = 'zh-CN';
    await restoreWith([removes('reviewer')], [entry('reviewer', ['codex'])]);
    expect(need('restore-subagent-installs').textContent).toContain('请在“子智能体”中重新安装');
  });
});

describe('replacing the library with the cloud version', () => {
  it('names the installed subagents the cloud version does not hold', async () => {
    const shown = await showAccount('sync', {
      account_view: () => view(signedIn()),
      account_sync_status: () => activity({ report: { state: 'apply_required', expectedLocalDigest: hex('e5'), remote } }),
      preview_account_sync_review: () => ({ ...reviewPreview(hex('0e')), changes: [removes('reviewer'), replaces('drafter')] }),
      subagents_snapshot: () => ({ agents: [], agentReferences: [], members: [], storageIssues: [], subagents: [entry('reviewer', ['codex']), entry('drafter', ['codex'])] }),
    });
    root = shown.root;
    await act_(() => click(need('open-review')));
    await settle();
    const notice = need('restore-subagent-installs');
    expect(notice.textContent).toContain('replacing the library takes its files out of them');
    expect(notice.textContent).not.toContain('restoring a later version');
    expect(notice.querySelectorAll('li').map((line) => line.textContent)).toEqual(['reviewer, in codex']);
  });
});
