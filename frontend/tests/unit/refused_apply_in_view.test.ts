// A restore, a replace by the cloud version or the settling of conflicts that is refused tells
// why under the whole review, far below the button the user pressed: the failure is brought
// into view and takes the focus, with all it says (what is in the way, that nothing here was
// changed), and it does so again when a second try is refused too.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type * as W from '../../src/client/types';
import { historyPage, showNewest } from '../../src/state/accountHistory';
import { discoveryView } from '../../src/state/discovery';
import { skillsView } from '../../src/state/skills';
import { backupImport, historyRestore, syncReview } from '../../src/state/snapshotReview';
import { syncConflicts } from '../../src/state/syncConflicts';
import { t } from '../../src/i18n';
import {
  activity,
  apiError,
  conflictPreview,
  deletedSkillConflict,
  hex,
  homeAgents,
  remote,
  reviewPreview,
  signedIn,
  themeConflict,
  view,
} from './account_fixtures';
import { leaveAccount, need } from './account_screen';
import { showAccount } from './account_screen';
import type { Handler } from './fake_shell';
import { byTestId, choose, click, MiniElement, testDocument } from './mini_dom';
import { act_, settle } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  vi.restoreAllMocks();
  await leaveAccount(root, [historyPage, skillsView, discoveryView]);
  root = null;
  backupImport.value = null;
  historyRestore.value = null;
  syncReview.value = null;
  syncConflicts.value = null;
});

const k_deploy: W.SnapshotImportChange[] = [
  { kind: 'skill', key: 'deploy', action: 'add', beforeName: null, afterName: 'deploy' },
  { kind: 'agent_configuration', key: 'claude-code', action: 'add', beforeName: null, afterName: 'claude-code' },
];

// Claude Code has a folder of its own named deploy, as the agents' kind of source read it.
const k_own_deploy = {
  providers: [],
  operations: [],
  sources: [
    {
      id: 's-claude-code',
      provider_id: 'agent-filesystem',
      metadata: { agentId: 'claude-code', agentSourceKind: 'user' },
      items: [
        {
          id: 'i-deploy', name: 'deploy', kind: 'skill', relative_path: 'deploy', decision: 'pending', source_id: 's-claude-code',
          source_provider_id: 'agent-filesystem', source_name: 'claude-code', source_locator: '/home/me/.claude/skills',
          name_conflict: false, content_hash: 'own', read_token: {},
        },
      ],
    },
  ],
} as unknown as W.DiscoverySnapshot;

const refusal = () => apiError('snapshot_import_device_conflict', 'occupied', false, { protection: { type: 'directOverwrite' } });

const version = (index: number): W.SnapshotHistoryVersion => ({
  revision: String(index).padStart(40, '0'),
  snapshotDigest: hex('4a'),
  acceptedAtUnixMicros: 1_700_000_000_000_000 - index * 1_000_000,
  current: index === 0,
});

interface Flow {
  // Opens the review, chooses to replace without a copy and applies; each apply is refused.
  open: (refuse: Handler) => Promise<void>;
  apply: string;
  failure: string;
  error: string;
}

async function show(tab: 'backup' | 'history' | 'sync', handlers: Record<string, Handler>) {
  const shown = await showAccount(tab, { account_sync_status: () => null, ...handlers });
  root = shown.root;
}

async function withoutCopy() {
  await act_(() => choose(need('protection-directOverwrite')));
  await act_(() => choose(need('overwrite-understood')));
}

const k_flows: [string, Flow][] = [
  [
    'a backup restored',
    {
      open: async (refuse) => {
        discoveryView.data.value = k_own_deploy;
        await show('backup', {
          account_view: () => view(),
          skills_snapshot: () => ({ agents: homeAgents, total: 0, skills: [], storageIssues: [] }),
          discovery_snapshot: () => k_own_deploy,
          show_open_dialog: () => ['/media/usb/bk1'],
          preview_account_backup: () => ({ ...reviewPreview(hex('10'), true), changes: k_deploy }),
          import_account_backup: refuse,
        });
        await act_(() => click(need('backup-choose-import')));
        await withoutCopy();
      },
      apply: 'review-apply',
      failure: 'review-failure',
      error: 'review-apply-error',
    },
  ],
  [
    'an earlier version restored',
    {
      open: async (refuse) => {
        await show('history', {
          account_view: () => view(signedIn()),
          recheck_account: () => signedIn(),
          account_history_page: () => ({ accountId: hex('7a'), generation: 1, versions: [version(0), version(1)], nextCursor: '' }),
          preview_account_history_restore: () => ({ ...reviewPreview(hex('0f'), true), accountId: hex('7a'), deviceId: 'd', generation: 1, selected: version(1) }),
          apply_account_history_restore: refuse,
        });
        await showNewest();
        await settle();
        await act_(() => click(need('restore-version')));
        await settle();
        await withoutCopy();
      },
      apply: 'review-apply',
      failure: 'review-failure',
      error: 'review-apply-error',
    },
  ],
  [
    'the library replaced by the cloud version',
    {
      open: async (refuse) => {
        await show('sync', {
          account_view: () => view(signedIn()),
          account_sync_status: () => activity({ report: { state: 'apply_required', expectedLocalDigest: hex('e5'), remote } }),
          preview_account_sync_review: () => reviewPreview(hex('0e'), true),
          apply_account_sync_review: refuse,
        });
        await act_(() => click(need('open-review')));
        await settle();
        await withoutCopy();
      },
      apply: 'review-apply',
      failure: 'review-failure',
      error: 'review-apply-error',
    },
  ],
  [
    'the conflicts settled',
    {
      open: async (refuse) => {
        const details = [themeConflict, deletedSkillConflict];
        await show('sync', {
          account_view: () => view(signedIn()),
          account_sync_status: () =>
            activity({ report: { state: 'conflicts', localRevision: 'a'.repeat(40), remote, conflicts: details.map((detail) => detail.conflict) } }),
          preview_account_sync_conflicts: (args) =>
            (args.resolutions as unknown[]).length === details.length ? conflictPreview([], [], hex('0c')) : conflictPreview(details),
          apply_account_sync_conflicts: refuse,
        });
        await act_(() => click(need('open-conflicts')));
        const [theme, skill] = testDocument.querySelectorAll('[data-testid="conflict"]');
        await act_(() => choose(need('choose-local', theme)));
        await act_(() => choose(need('choose-remote', skill)));
        await act_(() => click(need('conflicts-preview')));
      },
      apply: 'conflicts-apply',
      failure: 'conflicts-failure',
      error: 'conflicts-apply-error',
    },
  ],
];

describe('a refused apply', () => {
  it.each(k_flows)('brings its reason into view and to the focus: %s', async (_case, flow) => {
    const shownAt: MiniElement[] = [];
    vi.spyOn(MiniElement.prototype, 'scrollIntoView').mockImplementation(function (this: MiniElement) {
      shownAt.push(this);
    });
    let refused = 0;
    await flow.open(() => {
      refused += 1;
      throw refusal();
    });
    const apply = need(flow.apply);
    apply.focus();
    await act_(() => click(apply));
    await settle();
    expect(refused).toBe(1);

    const failure = need(flow.failure);
    expect(testDocument.activeElement).toBe(failure);
    expect(shownAt).toContain(failure);
    // It can take the focus, and stays out of the Tab order of the dialog's controls.
    expect(failure.getAttribute('tabIndex') ?? failure.getAttribute('tabindex')).toBe('-1');
    // Everything the refusal says is inside what was brought into view.
    expect(byTestId(flow.error, failure)!.getAttribute('data-code')).toBe('snapshot_import_device_conflict');
    expect(need('import-nothing-changed', failure).textContent).toBe(t('review.nothingChanged'));

    // Tried again and refused again: the reason is brought back, not left where it was.
    apply.focus();
    shownAt.length = 0;
    await act_(() => click(need(flow.apply)));
    await settle();
    expect(refused).toBe(2);
    expect(testDocument.activeElement).toBe(need(flow.failure));
    expect(shownAt).toContain(need(flow.failure));
  });

  it('names the agent\'s own folder in the way inside what it brings into view', async () => {
    const [, backup] = k_flows[0];
    await backup.open(() => {
      throw refusal();
    });
    await act_(() => click(need('review-apply')));
    await settle();
    const failure = need('review-failure');
    expect(testDocument.activeElement).toBe(failure);
    expect(need('own-folders-in-way', failure).textContent).toContain('/home/me/.claude/skills/deploy');
  });
});

describe('an apply whose confirmation no longer stands', () => {
  it.each(k_flows.filter(([, flow]) => flow.apply === 'review-apply'))(
    'says that what was reviewed changed since, not that a confirmation is missing, and offers to look again: %s',
    async (_case, flow) => {
      await flow.open(() => {
        throw apiError('confirmation_required', 'confirm', false, { protection: { type: 'directOverwrite' } });
      });
      await act_(() => click(need(flow.apply)));
      await settle();
      const error = need(flow.error);
      expect(error.getAttribute('data-code')).toBe('confirmation_required');
      expect(error.textContent).toContain(t('review.confirmationStale'));
      expect(error.textContent).not.toContain(t('error.confirmation_required'));
      expect(byTestId('review-again')).not.toBeNull();
    },
  );
});
