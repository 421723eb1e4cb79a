// The warning of a removal that takes changes kept nowhere else with the skill. A found skill of
// a folder or of an agent's own folder carries no content hash: the changed files are listed
// all the same while the comparison's own side of the source is the content last kept, and
// never when the source changed since. An applied skill whose link offers no "Show in folder"
// names the link to copy the files from. Taking the skill out in Discovery says the same in
// the words of a take-out, in both languages.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { CandidateRemoval, ContentChange, DiscoverySnapshot, SkillRemovalPreview, StoredItem } from '../../src/client/types';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { decisionTab } from '../../src/areas/discovery/place';
import { discoveryView } from '../../src/state/discovery';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, choose, click, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { line, openSkillDetail, resetRemovalScreens } from './skills_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const k_kept = 'v2-kept';
const k_link = '/home/u/.claude/skills/editme';

// Applied to Claude Code through its link, which the entry rules offer only withdrawing for.
const applied = line('claude', 'enabled', { relationExists: true, actions: ['disable'], entryPath: k_link });

const skill = (name: string, change: Record<string, unknown> = {}) => ({
  id: name, name, artifactHash: k_kept, contentHealth: 'modified', applications: [applied], originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: {
    state: 'unchanged', sourceId: 's', sourceName: 'my-skills', sourceRevision: 'r1', checkedArtifactHash: k_kept,
    observedContentHash: k_kept, confirmation: null, reasonCode: null, checkedAt: null,
  },
  ...change,
});

const found = (name: string, contentHash: string | null): StoredItem =>
  ({
    id: `i-${name}`, name, decision: 'managed', kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
    source_name: 'my-skills', name_conflict: false, content_hash: contentHash, read_token: {},
  }) as unknown as StoredItem;

const discovery = (items: StoredItem[]): DiscoverySnapshot =>
  ({ providers: [], operations: [], sources: [{ id: 's', name: 'my-skills', provider_id: 'local-directory', items }] }) as unknown as DiscoverySnapshot;

const k_changes: ContentChange[] = [
  { path: 'MY-NOTES.md', change: 'removed' },
  { path: 'SKILL.md', change: 'modified' },
];

// The comparison of the library copy with the found copy, whose content is `incoming`.
const comparing = (incoming: string): Handler => () => ({
  library: { contentHash: 'v2-now', description: null, body: null, bodyTruncated: false },
  incoming: { contentHash: incoming, description: null, body: null, bodyTruncated: false },
  changes: k_changes,
  totalChanges: k_changes.length,
});

const preview: SkillRemovalPreview = {
  originalContents: [],
  confirmation: 'c-1',
  impact: {
    centerId: 'editme', name: 'editme', artifactHash: k_kept, directAgentIds: ['claude'], managedEntryPaths: [k_link],
    sourceId: 's', sourceItemId: 'i-editme', versionCount: 2, subagents: [],
  },
};

const fileRows = (within: MiniElement) =>
  allByTestId('remove-changed-files', within).flatMap((list) => list.querySelectorAll('li').map((row) => row.textContent));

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

async function openRemoval(item: StoredItem, incoming: string) {
  const opened = await openSkillDetail(
    {
      skill_detail: () => ({ ...skill('editme'), id: 'pdf' }),
      preview_skill_removal: () => preview,
      compare_discovery_content: comparing(incoming),
    },
    () => discovery([{ ...item, name: 'editme' } as StoredItem]),
    h(SkillDetailPanel, { onAttention: () => {} }),
  );
  root = opened.root;
  await act_(() => click(byTestId('remove-skill', root!)!));
  await settle(10);
  return { shell: opened.shell, dialog: byTestId('remove-skill-dialog')! };
}

describe('removing a skill whose found copy carries no content hash', () => {
  it.each<[string, string | null, string, boolean]>([
    ['an empty hash, the source as last kept: lists the files', '', k_kept, true],
    ['no hash, the source as last kept: lists the files', null, k_kept, true],
    ['an empty hash, the source changed since: warns without a list', '', 'v3-source', false],
  ])('%s', async (_case, hash, incoming, listed) => {
    const { shell, dialog } = await openRemoval(found('editme', hash), incoming);
    expect(shell.named('compare_discovery_content').map((call) => call.args.itemId)).toContain('i-editme');
    expect(byTestId('remove-unkept-changes', dialog)).not.toBeNull();
    expect(fileRows(dialog)).toEqual(listed ? [`${t('compare.added')} MY-NOTES.md`, `${t('compare.modified')} SKILL.md`] : []);
  });

  it.each(['en', 'zh-CN'] as const)('names in %s the link to copy the files from when no folder can be shown', async (shown) => {
    language.value = shown;
    const { dialog } = await openRemoval(found('editme', ''), k_kept);
    const warning = byTestId('remove-unkept-changes', dialog)!;
    expect(warning.textContent).toContain(t('remove.unkeptChangesAt', { path: k_link }));
    expect(warning.textContent).toContain(k_link);
    expect(byTestId('remove-reveal-skill', dialog)).toBeNull();
  });

  it('lists the agents its links are in the way the language lists them', async () => {
    language.value = 'zh-CN';
    const opened = await openSkillDetail(
      {
        skill_detail: () => ({ ...skill('editme', { contentHealth: 'ready', applications: [applied, line('codex', 'enabled', { actions: ['disable'] })] }), id: 'pdf' }),
        preview_skill_removal: () => ({ ...preview, impact: { ...preview.impact, directAgentIds: ['claude', 'codex'] } }),
      },
      () => discovery([]),
      h(SkillDetailPanel, { onAttention: () => {} }),
    );
    root = opened.root;
    await act_(() => click(byTestId('remove-skill', root!)!));
    await settle(10);
    expect(byTestId('removal-impact')!.textContent).toContain(t('remove.agents', { agents: 'claude、codex' }));
  });
});

describe('taking such a skill out in Discovery', () => {
  const removal = (name: string): CandidateRemoval =>
    ({
      itemId: `i-${name}`, centerId: name, name, kind: 'skill', sourceId: 's', sourceLocation: '/my-skills', relativePath: name, decision: 'managed',
      references: { centerId: name, name, artifactHash: k_kept, directAgentIds: ['claude'], managedEntryPaths: [k_link], sourceId: 's', sourceItemId: `i-${name}`, versionCount: 1, subagents: [] },
    }) as unknown as CandidateRemoval;

  it.each(['en', 'zh-CN'] as const)('says in %s that the take-out deletes them, lists them and names the link', async (shown) => {
    language.value = shown;
    discoveryView.data.value = discovery([found('editme', '')]);
    fakeShell({
      discovery_snapshot: () => discovery([found('editme', '')]),
      preview_discovery_decisions: () => ({ confirmation: 'c'.repeat(64), removals: [removal('editme')] }),
      skill_detail: () => skill('editme'),
      compare_discovery_content: comparing(k_kept),
    });
    restoreLists = stillLists();
    decisionTab.value = 'managed';
    root = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', root!)!));
    await act_(() => click(byTestId('batch-pending', root!)!));
    await settle(10);
    const dialog = byTestId('unmanage-dialog')!;
    const warning = byTestId('remove-unkept-changes', dialog)!;
    expect(warning.textContent).toContain(t('discovery.unkeptChangesAt', { path: k_link }));
    expect(warning.textContent).not.toContain(t('remove.unkeptChangesAt', { path: k_link }));
    expect(fileRows(dialog)).toEqual([`${t('compare.added')} MY-NOTES.md`, `${t('compare.modified')} SKILL.md`]);
  });

  it('words the take-out as a take-out in every form of the warning', () => {
    for (const shown of ['en', 'zh-CN'] as const) {
      language.value = shown;
      const removing = t('remove.unkeptChanges').split(/[.。]/u)[1]!;
      for (const key of ['discovery.unkeptChanges', 'discovery.unkeptChangesShow', 'discovery.unkeptChangesAt'] as const) {
        expect(t(key, { path: k_link })).not.toContain(removing);
      }
    }
  });
});
