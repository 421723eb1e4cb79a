// Removing a skill whose library copy has changes kept nowhere else: the dialog says they go with
// the skill (its versions go too), names the changed files where the found copy in the source
// still holds the content last kept, and offers the skill's folder to copy them from. Taking
// such a skill out in Discovery says the same before the confirmation. After a removal, and
// after an update from the source, the found skills are read again: only the library is
// announced, and Discovery would go on showing the skill in the library.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { CandidateRemoval, ContentChange, DiscoverySnapshot, SkillRemovalPreview, StoredItem } from '../../src/client/types';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { decisionTab } from '../../src/areas/discovery/place';
import { discoveryView } from '../../src/state/discovery';
import { formatList, language, t, tn } from '../../src/i18n';
import { fakeShell, stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, choose, click, isDisabled, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { line, openSkillDetail, resetRemovalScreens } from './skills_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const k_kept = 'v2-kept';

const applied = line('claude', 'enabled', { relationExists: true, actions: ['disable', 'reveal'], entryPath: '/h/.claude/skills/pdf' });

const skill = (contentHealth: string, change: Record<string, unknown> = {}) => ({
  id: 'pdf', name: 'pdf', artifactHash: k_kept, contentHealth, applications: [applied], originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: {
    state: 'unchanged', sourceId: 's', sourceName: 'team', sourceRevision: 'r1', checkedArtifactHash: k_kept,
    observedContentHash: k_kept, confirmation: null, reasonCode: null, checkedAt: null,
  },
  ...change,
});

const found = (contentHash: string): StoredItem =>
  ({
    id: 'i-pdf', name: 'pdf', decision: 'managed', kind: 'skill', relative_path: 'pdf', source_id: 's', source_provider_id: 'local-directory',
    source_name: 'team', name_conflict: false, content_hash: contentHash, read_token: {},
  }) as unknown as StoredItem;

const discovery = (item: StoredItem) => (): DiscoverySnapshot =>
  ({ providers: [], operations: [], sources: [{ id: 's', name: 'team', provider_id: 'local-directory', items: [item] }] }) as unknown as DiscoverySnapshot;

const preview: SkillRemovalPreview = {
  originalContents: [],
  confirmation: 'c-1',
  impact: {
    centerId: 'pdf', name: 'pdf', artifactHash: k_kept, directAgentIds: ['claude'], managedEntryPaths: ['/h/.claude/skills/pdf'],
    sourceId: 's', sourceItemId: 'i-pdf', versionCount: 2, subagents: [],
  },
};

const k_changes: ContentChange[] = [
  { path: 'MY-NOTES.md', change: 'removed' },
  { path: 'SKILL.md', change: 'modified' },
  { path: 'old.md', change: 'added' },
];

const comparing = (incoming: string): Handler => () => ({
  library: { contentHash: 'v2-now', description: null, body: null, bodyTruncated: false },
  incoming: { contentHash: incoming, description: null, body: null, bodyTruncated: false },
  changes: k_changes,
  totalChanges: 5,
});

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  restoreLists = () => {};
  stopShell();
  resetRemovalScreens();
});

async function openRemoval(handlers: Record<string, Handler>, item: StoredItem) {
  const opened = await openSkillDetail(
    { preview_skill_removal: () => preview, remove_skill: () => ({ operationId: 'o', removedCenterId: 'pdf', preservedUnknownEntries: [] }), ...handlers },
    discovery(item),
    h(SkillDetailPanel, { onAttention: () => {} }),
  );
  root = opened.root;
  await act_(() => click(byTestId('remove-skill', root!)!));
  await settle(10);
  return { shell: opened.shell, dialog: byTestId('remove-skill-dialog')! };
}

const fileRows = (dialog: MiniElement) =>
  allByTestId('remove-changed-files', dialog).flatMap((list) => list.querySelectorAll('li').map((row) => row.textContent));

describe('the removal of a skill with changes in its library copy', () => {
  it.each(['en', 'zh-CN'] as const)('says in %s that they go with the skill, lists them from the library\'s side and shows the folder', async (shown) => {
    language.value = shown;
    const { shell, dialog } = await openRemoval(
      { skill_detail: () => skill('modified'), compare_discovery_content: comparing(k_kept), reveal_skill_location: () => null },
      found(k_kept),
    );
    const warning = byTestId('remove-unkept-changes', dialog)!;
    expect(warning.textContent).toContain(t('remove.unkeptChangesShow'));
    expect(fileRows(dialog)).toEqual([
      `${t('compare.added')} MY-NOTES.md`,
      `${t('compare.modified')} SKILL.md`,
      `${t('compare.removed')} old.md`,
      t('compare.more', { count: '2' }),
    ]);
    await act_(() => click(byTestId('remove-reveal-skill', dialog)!));
    expect(shell.named('reveal_skill_location').map((call) => call.args)).toEqual([{ centerId: 'pdf', agentId: 'claude' }]);
    // Nothing is taken away until the user removes the skill, which the warning does not stop.
    expect(shell.named('remove_skill')).toHaveLength(0);
    expect(isDisabled(byTestId('confirm-remove-skill', dialog)!)).toBe(false);
  });

  it.each<[string, () => ReturnType<typeof skill>, string, string | null, boolean]>([
    ['kept as a version says nothing of changes', () => skill('ready'), k_kept, null, false],
    ['against a found copy that changed since warns without a list', () => skill('modified'), 'v2-newer', 'remove.unkeptChangesShow', false],
    ['applied nowhere warns without the folder', () => skill('modified', { applications: [line('claude', 'disabled')] }), k_kept, 'remove.unkeptChanges', true],
  ])('%s', async (_case, detail, foundHash, words, files) => {
    const { dialog } = await openRemoval({ skill_detail: detail, compare_discovery_content: comparing(k_kept) }, found(foundHash));
    const warning = byTestId('remove-unkept-changes', dialog);
    if (words === null) {
      expect(warning).toBeNull();
      return;
    }
    expect(warning!.textContent).toContain(t(words as 'remove.unkeptChanges'));
    expect(byTestId('remove-reveal-skill', dialog) !== null).toBe(words === 'remove.unkeptChangesShow');
    expect(fileRows(dialog).length > 0).toBe(files);
  });

  it('reads the library copy again as the dialog opens: changes made through an agent\'s link meanwhile are said', async () => {
    let health = 'ready';
    const { dialog } = await openRemoval(
      {
        skill_detail: () => skill(health),
        compare_discovery_content: comparing(k_kept),
        preview_skill_removal: () => {
          health = 'modified';
          return preview;
        },
      },
      found(k_kept),
    );
    expect(byTestId('remove-unkept-changes', dialog)).not.toBeNull();
  });
});

describe('the removal of a skill that subagents use', () => {
  it.each(['en', 'zh-CN'] as const)('names them in %s, says to take the skill out of them first, and offers no removal', async (shown) => {
    language.value = shown;
    const subagents = [
      { subagentId: 'sa-1', name: 'helper', revision: 1, agentIds: ['codex'] },
      { subagentId: 'sa-2', name: 'reviewer', revision: 1, agentIds: [] },
    ];
    const { shell, dialog } = await openRemoval(
      { skill_detail: () => skill('ready'), compare_discovery_content: comparing(k_kept), preview_skill_removal: () => ({ ...preview, impact: { ...preview.impact, subagents } }) },
      found(k_kept),
    );
    expect(byTestId('remove-subagents-first', dialog)!.textContent).toBe(tn('remove.subagentsFirst', 2, { names: formatList(['helper', 'reviewer']) }));
    // What goes with the skill does not list the subagents, which keep it.
    expect(byTestId('removal-impact', dialog)!.querySelector('ul')!.textContent).not.toContain('helper');
    expect(isDisabled(byTestId('confirm-remove-skill', dialog)!)).toBe(true);
    expect(shell.named('remove_skill')).toHaveLength(0);
  });
});

describe('a removal refused because the library copy changed after its preview', () => {
  it('shows the changes the removal would now take, says why, and goes on the new confirmation', async () => {
    let health = 'ready';
    let previews = 0;
    const { shell, dialog } = await openRemoval(
      {
        skill_detail: () => skill(health),
        compare_discovery_content: comparing(k_kept),
        preview_skill_removal: () => {
          previews += 1;
          return { ...preview, confirmation: `c-${previews}` };
        },
        remove_skill: (args) => {
          if (args.confirmation === 'c-1') {
            // An agent wrote into the skill through its link while the dialog was open.
            health = 'modified';
            throw { code: 'preview_stale', message: 'Removal preview is stale', retryable: false };
          }
          return { operationId: 'o', removedCenterId: 'pdf', preservedUnknownEntries: [] };
        },
      },
      found(k_kept),
    );
    expect(byTestId('remove-unkept-changes', dialog)).toBeNull();
    await act_(() => click(byTestId('confirm-remove-skill', dialog)!));
    await settle(10);
    const shown = byTestId('remove-skill-dialog')!;
    expect(shown.textContent).toContain(t('error.preview_stale'));
    expect(byTestId('remove-unkept-changes', shown)).not.toBeNull();
    await act_(() => click(byTestId('confirm-remove-skill', shown)!));
    await settle(10);
    expect(shell.named('remove_skill').map((call) => call.args.confirmation)).toEqual(['c-1', 'c-2']);
  });
});

describe('the found skills after a change of the library', () => {
  it('are read again once a skill is removed', async () => {
    const { shell, dialog } = await openRemoval({ skill_detail: () => skill('ready') }, found(k_kept));
    const before = shell.named('discovery_snapshot').length;
    await act_(() => click(byTestId('confirm-remove-skill', dialog)!));
    expect(shell.named('remove_skill')).toHaveLength(1);
    expect(shell.named('discovery_snapshot')).toHaveLength(before + 1);
  });

  it('are not read again when the removal failed', async () => {
    const { shell, dialog } = await openRemoval(
      { skill_detail: () => skill('ready'), remove_skill: () => { throw { code: 'preview_stale', message: 'x', retryable: true }; } },
      found(k_kept),
    );
    const before = shell.named('discovery_snapshot').length;
    await act_(() => click(byTestId('confirm-remove-skill', dialog)!));
    expect(shell.named('discovery_snapshot')).toHaveLength(before);
  });

  it('are read again once an update from the source was taken in', async () => {
    const update = skill('ready', {
      source: {
        state: 'update_available', sourceId: 's', sourceName: 'team', sourceRevision: 'r2', checkedArtifactHash: k_kept,
        observedContentHash: 'v2-new', confirmation: 'sync-1', reasonCode: null, checkedAt: null,
      },
    });
    const opened = await openSkillDetail(
      {
        skill_detail: () => update,
        sync_skill_source: () => ({ operationId: 'o', affected: ['pdf'], centerSaved: true, sourceSynced: true, savedArtifactHash: 'v2-new', versionRecorded: true, sourceErrorCode: null, sourceErrorMessage: null }),
      },
      discovery(found(k_kept)),
      h(SkillDetailPanel, { onAttention: () => {} }),
    );
    root = opened.root;
    const before = opened.shell.named('discovery_snapshot').length;
    await act_(() => click(byTestId('sync-source', root!)!));
    expect(opened.shell.named('sync_skill_source')).toHaveLength(1);
    expect(opened.shell.named('discovery_snapshot')).toHaveLength(before + 1);
  });
});

describe('taking a skill with changes in its library copy out in Discovery', () => {
  const removalOf = (name: string): CandidateRemoval =>
    ({
      itemId: `i-${name}`, centerId: name, name, kind: 'skill', sourceId: 's', sourceLocation: '/team', relativePath: name, decision: 'pending',
      references: { centerId: name, name, artifactHash: k_kept, directAgentIds: ['claude'], managedEntryPaths: [], sourceId: 's', sourceItemId: `i-${name}`, versionCount: 1, subagents: [] },
    }) as unknown as CandidateRemoval;

  it('says so on that skill alone, and the confirmation waits until every skill was looked at', async () => {
    const items = ['pdf', 'docs'].map((name) => ({ ...found(k_kept), id: `i-${name}`, name, relative_path: name }) as StoredItem);
    discoveryView.data.value = { providers: [], operations: [], sources: [{ id: 's', name: 'team', provider_id: 'local-directory', items }] } as unknown as DiscoverySnapshot;
    const answers: (() => void)[] = [];
    const shell = fakeShell({
      preview_discovery_decisions: () => ({ confirmation: 'c'.repeat(64), removals: ['pdf', 'docs'].map(removalOf) }),
      skill_detail: (args) =>
        new Promise((resolve) => answers.push(() => resolve(skill(args.centerId === 'pdf' ? 'modified' : 'ready', { id: args.centerId, name: args.centerId })))),
      compare_discovery_content: comparing(k_kept),
      set_discovery_decisions: (args) => (args.changes as { item_id: string }[]).map((change) => change.item_id),
    });
    restoreLists = stillLists();
    decisionTab.value = 'managed';
    root = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', root!)!));
    await act_(() => click(byTestId('batch-pending', root!)!));
    const dialog = byTestId('unmanage-dialog')!;
    expect(isDisabled(byTestId('confirm-unmanage', dialog)!)).toBe(true);
    await act_(() => answers.splice(0).forEach((answer) => answer()));
    expect(isDisabled(byTestId('confirm-unmanage', dialog)!)).toBe(false);
    const rows = allByTestId('unmanage-removal', dialog);
    expect(rows.map((row) => [row.getAttribute('data-name'), byTestId('remove-unkept-changes', row) !== null])).toEqual([
      ['docs', false],
      ['pdf', true],
    ]);
    expect(fileRows(rows[1]!)).toContain(`${t('compare.added')} MY-NOTES.md`);
    expect(shell.named('skill_detail').map((call) => call.args.centerId).sort()).toEqual(['docs', 'pdf']);
  });
});
