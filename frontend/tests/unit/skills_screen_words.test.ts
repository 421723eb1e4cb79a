// What the skills screen says: the count beside a search, what a removal takes away, what a
// batch applied beside the decisions it left, and which choice of an agent's own folder is the
// main one.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { RemoveSkillDialog } from '../../src/areas/skills/RemoveSkillDialog';
import { AgentConflictDialog } from '../../src/areas/shared/AgentConflictDialog';
import { batchDecisions, search, setChecked, skillsView } from '../../src/state/skills';
import { formatNumber, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, dispatch, type MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { library, line, occupied as occupiedBy } from './skills_fixtures';

const occupied = occupiedBy('claude');

let restore: () => void = () => {};
afterEach(() => {
  restore();
  stopShell();
  search.value = '';
  setChecked([]);
  batchDecisions.value = [];
  skillsView.data.value = null;
});

describe('the skills header', () => {
  it.each<[string, string]>([
    ['', tn('skills.total', 3)],
    ['pdf', tn('skills.shownOfTotal', 3, { shown: formatNumber(2) })],
    ['nothing-like-it', tn('skills.shownOfTotal', 3, { shown: formatNumber(0) })],
  ])('with the search %j says %j', async (text, wanted) => {
    restore = stillLists();
    fakeShell({});
    skillsView.data.value = library([
      { id: 'pdf', applications: [] },
      { id: 'pdf-2', applications: [] },
      { id: 'docs', applications: [] },
    ]);
    search.value = text;
    const root = await mount(h(SkillsArea, {}));
    expect(byTestId('skills-total', root)!.textContent).toBe(wanted);
    await unmount(root);
  });
});

describe('the batch that left decisions', () => {
  // Three skills to apply, the first of them with a folder of its name in Claude Code's own.
  const batchOfThree = () =>
    library([
      { id: 'code-review', applications: [occupied, line('codex', 'disabled')] },
      { id: 'docs', applications: [line('claude', 'disabled'), line('codex', 'disabled')] },
      { id: 'pdf', applications: [line('claude', 'disabled'), line('codex', 'disabled')] },
    ]);

  it('says how many skills it applied, apart from the agents whose own folder holds a name', async () => {
    restore = stillLists();
    fakeShell({ set_skill_applications: () => ({ operationId: 'op', affected: [] }) });
    skillsView.data.value = batchOfThree();
    setChecked(['code-review', 'docs', 'pdf']);
    const root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', root)!));
    await settle(8);
    const notice = byTestId('batch-decisions', root)!;
    expect(notice.textContent).toContain(tn('skills.batchApplied', 3));
    expect(notice.textContent).toContain(tn('skills.decisionsLeft', 1));
    expect(notice.textContent).toContain(t('conflict.ownFolder', { agent: 'claude', name: 'code-review' }));
    await unmount(root);
  });

  it("does not count a skill the one chosen agent left out with a folder of its own", async () => {
    restore = stillLists();
    fakeShell({
      set_skill_applications: (args) => {
        if ((args.request as { centerId: string }).centerId === 'code-review') throw { code: 'target_occupied', message: 'occupied', retryable: false };
        return { operationId: 'op', affected: [] };
      },
      skill_detail: () => ({ applications: [occupied, line('codex', 'disabled')] }),
    });
    skillsView.data.value = batchOfThree();
    setChecked(['code-review', 'docs', 'pdf']);
    const root = await mount(h(SkillsArea, {}));
    const target = byTestId('batch-target', root)! as MiniElement & { value: string };
    target.value = 'claude';
    await act_(() => dispatch(target, 'change'));
    await act_(() => click(byTestId('batch-apply', root)!));
    await settle(8);
    const notice = byTestId('batch-decisions', root)!;
    expect(notice.textContent).toContain(tn('skills.batchApplied', 2));
    expect(notice.textContent).toContain(t('conflict.ownFolder', { agent: 'claude', name: 'code-review' }));
    await unmount(root);
  });
});

describe('the removal preview', () => {
  const impact = (extra: Record<string, unknown>) => ({
    confirmation: 'c',
    originalContents: [],
    impact: { centerId: 'pdf', name: 'pdf', artifactHash: 'h', directAgentIds: [], managedEntryPaths: [], sourceId: null, versionCount: 0, subagents: [], ...extra },
  });
  it.each<[string, Record<string, unknown>, boolean, string[]]>([
    ['applied nowhere, with no version: only that sentence', {}, false, [t('remove.noAgents')]],
    ['applied nowhere, with a version: the sentence, then what goes', { versionCount: 1 }, true, [t('remove.noAgents'), tn('remove.versions', 1)]],
    ['applied to an agent: its links under the intro', { directAgentIds: ['claude'], managedEntryPaths: ['/h/.claude/skills/pdf'], versionCount: 2 }, true, [t('remove.agents', { agents: 'claude' }), tn('remove.versions', 2)]],
  ])('of a skill %s', async (_case, extra, intro, lines) => {
    fakeShell({ preview_skill_removal: () => impact(extra) });
    const root = await mount(h(RemoveSkillDialog, { centerId: 'pdf', onClose: () => {}, onRemoved: () => {} }));
    await settle();
    const shown = byTestId('removal-impact')!;
    expect(shown.textContent.includes(t('remove.skillIntro'))).toBe(intro);
    for (const text of lines) expect(shown.textContent).toContain(text);
    // "Not applied" is never listed as something the removal takes away.
    expect(shown.querySelectorAll('li').some((item) => item.textContent === t('remove.noAgents'))).toBe(false);
    await unmount(root);
  });
});

describe("an agent's own folder of the skill's name", () => {
  it('draws leaving the folder as it is as the main choice, not replacing it', async () => {
    fakeShell({
      preview_agent_conflict: () => ({ entryPath: '/h/.claude/skills/pdf', relation: 'different', candidateItemId: 'i', useCenterToken: 'tok' }),
      compare_agent_content: () => ({ library: {}, incoming: {}, changes: [], totalChanges: 0 }),
    });
    const root = await mount(h(AgentConflictDialog, { centerId: 'pdf', agentId: 'claude', onClose: () => {} }));
    await settle();
    expect(byTestId('keep-agent-folder')!.classList.contains('button-primary')).toBe(true);
    expect(byTestId('use-library')!.classList.contains('button-primary')).toBe(false);
    await unmount(root);
  });
});
