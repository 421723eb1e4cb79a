// A library skill against its source in the skill's detail: which found skill it is compared
// with, the files listed again after a check, a source that was removed, and a conflict
// between the library copy and the source that the user can reach and settle.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { StoredItem } from '../../src/client/types';
import { comparedCandidate } from '../../src/areas/skills/sourceCompare';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { keptLibraryCopies, selectSkill } from '../../src/state/skills';
import { t } from '../../src/i18n';
import { stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, click, type MiniElement } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { openSkillDetail, snapshot } from './skills_fixtures';

const found = (id: string, sourceId: string, decision: StoredItem['decision'], extra: Partial<StoredItem> = {}) =>
  ({ id, name: 'pdf', decision, source_id: sourceId, kind: 'skill', relative_path: 'pdf', content_hash: 'c1', source_revision: 'r1', ...extra }) as unknown as StoredItem;

type Source = Record<string, unknown>;
const skillWith = (source: Source) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'a', contentHealth: 'ready', applications: [], originalContents: [],
  versions: { state: 'ready', versions: [] }, document: null,
  source: {
    state: 'unchanged', sourceId: 'team', sourceName: 'team-skills', sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null, ...source,
  },
});

const changes = (...paths: [string, string][]) => ({
  library: {}, incoming: {}, changes: paths.map(([path, change]) => ({ path, change })), totalChanges: paths.length,
});

const open = (handlers: Record<string, Handler>, items: StoredItem[]) =>
  openSkillDetail(handlers, () => snapshot(items), h(SkillDetailPanel, { onAttention: () => {} }));

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  selectSkill(null);
  // What the user chose to keep lasts the window's session; each case is a session of its own.
  keptLibraryCopies.value = new Set();
});

describe('the found skill a library skill is compared with', () => {
  const agentOwn = found('claude-pdf', 'agent:claude', 'managed');
  const team = found('team-pdf', 'team', 'managed');
  const teamPending = found('team-pdf-2', 'team', 'pending');
  const other = found('other-pdf', 'other', 'pending');
  it.each<[string, StoredItem[], string | null, string | undefined]>([
    ["its own source's, though another source's is in the library", [agentOwn, other, teamPending], 'team', 'team-pdf-2'],
    ["its own source's taken into the library first", [teamPending, team, agentOwn], 'team', 'team-pdf'],
    ["none when its own source no longer lists it, whatever other sources list", [other, agentOwn], 'team', undefined],
    ['none for a skill without a source', [other], null, undefined],
  ])('is %s', (_case, items, sourceId, wanted) => {
    expect(comparedCandidate(items, { name: 'pdf', source: skillWith({ sourceId }).source as never })?.id).toBe(wanted);
  });

  it("is never another source's skill: an agent's own skill whose folder was taken in shows no differences", async () => {
    // The skill came from Claude Code's folder, whose found skill went when the folder became
    // the library's link; the team folder's skill of the same name was left aside.
    const { shell, root } = await open(
      {
        skill_detail: () => skillWith({ sourceId: 'agent:claude', sourceName: 'Claude Code' }),
        compare_discovery_content: () => changes(['NOTES.md', 'removed'], ['SKILL.md', 'modified']),
      },
      [found('team-pdf', 'team', 'ignored')],
    );
    expect(shell.named('compare_discovery_content')).toHaveLength(0);
    expect(root.textContent).not.toContain(t('skills.filesVsSource'));
    expect(root.textContent).not.toContain('NOTES.md');
    await unmount(root);
  });
});

describe('the files that differ from the source', () => {
  it('are listed again after "Check for updates", though the found skill stays the same', async () => {
    let checked = false;
    const { shell, root } = await open(
      {
        skill_detail: () =>
          checked
            ? skillWith({ state: 'update_available', sourceRevision: 'r2', observedContentHash: 'c2', confirmation: 'go', checkedAt: 200 })
            : skillWith({ checkedAt: 100 }),
        check_skill_source: () => {
          checked = true;
          return { operationId: 'op-1' };
        },
        source_operation_status: () => ({ state: 'completed' }),
        compare_discovery_content: () => (checked ? changes(['SKILL.md', 'modified'], ['scripts/new_tool.py', 'added']) : changes()),
      },
      [found('team-pdf', 'team', 'managed')],
    );
    expect(root.textContent).toContain(t('compare.same'));
    await act_(() => click(byTestId('check-source', root)!));
    await settle(10);
    expect(shell.named('compare_discovery_content')).toHaveLength(2);
    expect(root.textContent).not.toContain(t('compare.same'));
    expect(root.textContent).toContain('scripts/new_tool.py');
    expect(byTestId('source-state', root)!.textContent).toBe(t('source.update_available'));
    await unmount(root);
  });
});

describe('a check for updates that failed', () => {
  it.each([
    ['before it recorded anything says why', undefined, true],
    ['and recorded it is told by the detail alone', { outcome: 'failed', checkedAt: 200 }, false],
  ] as const)('%s', async (_what, checkResult, said) => {
    const failure = { code: 'center_content_link', message: 'center content contains a redirected path', retryable: false };
    const { root } = await open(
      {
        skill_detail: () => skillWith({ checkedAt: 100 }),
        check_skill_source: () => ({ operationId: 'op-1' }),
        source_operation_status: () => ({ state: 'failed', diagnostics: [failure], ...(checkResult ? { checkResult } : {}) }),
        compare_discovery_content: () => changes(),
      },
      [found('team-pdf', 'team', 'managed')],
    );
    await act_(() => click(byTestId('check-source', root)!));
    await settle(10);
    expect(root.textContent!.includes(t('error.center_content_link'))).toBe(said);
    await unmount(root);
  });
});

describe('a check for updates under way', () => {
  it('can be cancelled, and its Cancel goes once it ends', async () => {
    let cancelled = false;
    const { root, shell } = await open(
      {
        skill_detail: () => skillWith({ checkedAt: 100 }),
        check_skill_source: () => ({ operationId: 'op-slow' }),
        source_operation_status: () => ({ state: cancelled ? 'cancelled' : 'running', diagnostics: [] }),
        cancel_source_operation: () => {
          cancelled = true;
          return { state: 'running' };
        },
        compare_discovery_content: () => changes(),
      },
      [found('team-pdf', 'team', 'managed')],
    );
    expect(byTestId('cancel-check-source', root)).toBeNull();
    await act_(() => click(byTestId('check-source', root)!));
    await settle(2);
    await act_(() => click(byTestId('cancel-check-source', root)!));
    expect(shell.named('cancel_source_operation').map((call) => call.args.operationId)).toEqual(['op-slow']);
    // The check is asked after again within half a second, and then ends as cancelled.
    await act_(() => new Promise((resolve) => setTimeout(resolve, 500)));
    await settle(10);
    expect(byTestId('cancel-check-source', root)).toBeNull();
    expect(root.textContent).not.toContain(t('error.default'));
    await unmount(root);
  });
});

describe('a skill whose source was removed', () => {
  // A member that went from a source still in Sources may come back: it is checked again.
  it.each<[string, Source, string, boolean]>([
    ['with an update found before', { state: 'update_available', sourceId: null, confirmation: 'go', checkedAt: 100 }, 'skills.sourceRemovedBadge', false],
    ['checked up to date before', { state: 'unchanged', sourceId: null, checkedAt: 100 }, 'skills.sourceRemovedBadge', false],
    ['whose member went from the source', { state: 'source_removed', sourceId: 'team', reasonCode: 'source_removed' }, 'source.source_removed', true],
  ])('says so, %s, and offers no update (a check only when the source is still there)', async (_case, source, word, checkable) => {
    const { root } = await open({ skill_detail: () => skillWith(source), compare_discovery_content: () => changes() }, []);
    expect(byTestId('source-state', root)!.textContent).toBe(t(word as never));
    expect(root.textContent).not.toContain(t('source.update_available'));
    expect(byTestId('source-gone', root)).not.toBeNull();
    expect(byTestId('check-source', root) !== null).toBe(checkable);
    expect(byTestId('sync-source', root)).toBeNull();
    await unmount(root);
  });
});

describe('a conflict between the library copy and the source', () => {
  const preview = {
    keepCenterConfirmation: 'keep-token',
    saveCenterThenSyncConfirmation: 'save-token',
    centerId: 'pdf',
    savedArtifactHash: 'v2-b42f0000',
    actualContentHash: 'v2-c0ffee00',
    sourceRevision: '5cc70000',
    sourceContentHash: 'v2-5eed0000',
    affectedCenters: [],
    gitAvailable: true,
  };
  // The check found new content after the library copy had changed: no confirmation is kept.
  const pending = skillWith({ state: 'update_available', reasonCode: 'source_sync_conflict', confirmation: null, sourceRevision: 'r2', checkedAt: 100 });

  async function openConflict(extra: Record<string, Handler> = {}) {
    const opened = await open(
      {
        skill_detail: () => pending,
        preview_source_conflict: () => preview,
        compare_discovery_content: () => changes(['SKILL.md', 'modified'], ['scripts/new.sh', 'added']),
        sync_skill_source: () => ({ operationId: 'op', affected: ['pdf'], value: null }),
        ...extra,
      },
      [found('team-pdf', 'team', 'managed'), found('other-pdf', 'other', 'pending')],
    );
    expect(byTestId('sync-source', opened.root)).toBeNull();
    await act_(() => click(byTestId('settle-source-conflict', opened.root)!));
    await settle(8);
    return opened;
  }

  it('is reached from the stored check, and lists the files that differ with the hashes under the details', async () => {
    const { shell, root } = await openConflict();
    expect(byTestId('source-conflict-pending', root)).not.toBeNull();
    const dialog = byTestId('source-conflict-dialog')!;
    expect(shell.named('preview_source_conflict').map((call) => call.args.centerId)).toEqual(['pdf']);
    expect(shell.named('compare_discovery_content').every((call) => call.args.itemId === 'team-pdf')).toBe(true);
    const files = byTestId('changed-files', dialog)!;
    expect(files.textContent).toContain('SKILL.md');
    expect(files.textContent).toContain('scripts/new.sh');
    // The hashes are there, but only inside the folded details.
    const hashes = byTestId('conflict-hashes', dialog)!;
    expect(hashes.localName).toBe('details');
    for (const hash of [preview.savedArtifactHash, preview.sourceRevision]) {
      expect(hashes.textContent).toContain(hash);
      const outside = dialog.querySelectorAll('p').filter((p) => p.textContent.includes(hash) && !hashes.contains(p));
      expect(outside).toHaveLength(0);
    }
    await unmount(root);
  });

  it.each([
    ['keep-library', true],
    ['conflict-decide-later', false],
  ])('"%s" closes it and changes nothing', async (button, saysKept) => {
    const { shell, root } = await openConflict();
    await act_(() => click(byTestId(button)!));
    expect(byTestId('source-conflict-dialog')).toBeNull();
    expect(shell.named('sync_skill_source')).toHaveLength(0);
    expect(allByTestId('error-notice', root)).toHaveLength(0);
    expect(byTestId('library-kept', root) !== null).toBe(saysKept);
    // Still to be settled later, from the same button.
    expect(byTestId('settle-source-conflict', root)).not.toBeNull();
    await unmount(root);
  });

  it('keeps the library changes as a version and then updates with the confirmation that does so', async () => {
    const { shell, root } = await openConflict();
    await act_(() => click(byTestId('save-then-update')!));
    expect(shell.named('sync_skill_source').map((call) => call.args)).toEqual([{ centerId: 'pdf', confirmation: 'save-token' }]);
    expect(byTestId('source-conflict-dialog')).toBeNull();
    await unmount(root);
  });

  it('says the files cannot be listed when the source no longer lists the skill, and still offers the choices', async () => {
    const { root } = await openConflict({ compare_discovery_content: () => { throw { code: 'preflight_failed', message: 'gone', retryable: false }; } });
    const dialog = byTestId('source-conflict-dialog')! as MiniElement;
    expect(dialog.textContent).toContain(t('conflict.filesUnknown'));
    expect(byTestId('keep-library', dialog)).not.toBeNull();
    await unmount(root);
  });
});

describe('an update whose SKILL.md cannot be read in the source', () => {
  it('says so before the update is taken, and nothing where the file reads', async () => {
    const update = { state: 'update_available', confirmation: 'c'.repeat(64), observedContentHash: 'c2', checkedArtifactHash: 'a' };
    const unreadable = found('team-pdf', 'team', 'managed', { read_token: { frontMatterIssue: { file: 'SKILL.md', line: 4 } } } as Partial<StoredItem>);
    const { root } = await open({ skill_detail: () => skillWith(update), compare_discovery_content: () => changes(['SKILL.md', 'modified']) }, [unreadable]);
    const said = byTestId('source-front-matter', root)!;
    expect(said.textContent).toContain(t('compare.frontMatterLine', { file: 'SKILL.md', line: '4', where: t('skills.inSource') }));
    expect(said.textContent).toContain(t('skills.updateUnreadable'));
    expect(byTestId('sync-source', root)).not.toBeNull();
    await unmount(root);

    const readable = found('team-pdf', 'team', 'managed', { description: 'Fills PDFs.' } as Partial<StoredItem>);
    const again = await open({ skill_detail: () => skillWith(update), compare_discovery_content: () => changes(['SKILL.md', 'modified']) }, [readable]);
    expect(byTestId('source-front-matter', again.root)).toBeNull();
    await unmount(again.root);
  });
});
