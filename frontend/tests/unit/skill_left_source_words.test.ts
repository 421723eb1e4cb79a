// What a library skill's detail says when it lost its source: a source taken out of Sources is
// said to be removed, while a skill whose own folder left a source that is still there (deleted
// or renamed in it) names that source, in both languages.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { selectSkill, skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { byTestId } from './mini_dom';
import { unmount } from './screen';
import { claude, openSkillDetail, snapshot } from './skills_fixtures';

const skillWith = (source: Record<string, unknown>) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'a', contentHealth: 'ready', applications: [], originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: {
    state: 'unchanged', sourceId: 'team', sourceName: 'team-skills', sourceRevision: null, checkedArtifactHash: 'a',
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: 100, ...source,
  },
});

const open = (source: Record<string, unknown>) =>
  openSkillDetail({ skill_detail: () => skillWith(source) }, () => snapshot([]), h(SkillDetailPanel, { onAttention: () => {} }));

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  skillsView.data.value = null;
  selectSkill(null);
  language.value = 'en';
});

describe('a skill that lost its source', () => {
  const cases: [string, Record<string, unknown>, () => string][] = [
    ['whose source was taken out of Sources', { state: 'unchanged', sourceId: null, sourceName: null }, () => t('skills.sourceGone')],
    [
      'whose source was taken out after the check found its folder gone',
      { state: 'source_removed', sourceId: null, sourceName: null, reasonCode: 'source_removed' },
      () => t('skills.sourceGone'),
    ],
    [
      'whose folder left a source that is still there',
      { state: 'source_removed', reasonCode: 'source_removed' },
      () => t('skills.leftSource', { source: 'team-skills' }),
    ],
  ];
  it.each((['en', 'zh-CN'] as const).flatMap((shown) => cases.map(([name, source, words]) => [shown, name, source, words] as const)))(
    'in %s, %s, says which',
    async (shown, _case, source, words) => {
      language.value = shown;
      const { root } = await open(source);
      expect(byTestId('source-gone', root)!.textContent).toBe(words());
      await unmount(root);
    },
  );
});

// A skill taken in from Claude Code's own folder and then applied there over that folder: the
// folder is kept as Claude Code's own copy, so the check no longer finds the skill in Claude
// Code's folder, which the detail says is Corvane's doing, not the skill leaving.
describe("a skill whose folder in the agent it came from is kept as that agent's own copy", () => {
  const agentSource = () =>
    ({
      providers: [],
      operations: [],
      sources: [{ id: 's-claude', name: 'Claude Code', provider_id: 'agent-filesystem', metadata: { agentId: 'claude', agentSourceKind: 'user' }, items: [] }],
    }) as never;
  const original = { id: 'o1', centerId: 'pdf', agentId: 'claude', entryPath: '/home/u/.claude/skills/pdf', createdAt: 1 };
  // Applied to Claude Code, its link standing where Claude Code's folder was.
  const linked = [{ agent: claude, application: { state: 'enabled', relationExists: true, reasonCode: null, actions: ['disable'], entryPath: null }, revision: 'r' }];
  const openWith = (originals: unknown[], applications: unknown[] = linked) => {
    skillsView.data.value = { agents: [claude], total: 0, skills: [], storageIssues: [] } as never;
    return openSkillDetail(
      {
        skills_snapshot: () => skillsView.data.value,
        skill_detail: () => ({
          ...skillWith({ state: 'source_removed', reasonCode: 'source_removed', sourceId: 's-claude', sourceName: 'Claude Code' }),
          applications,
          originalContents: originals,
        }),
      },
      agentSource,
      h(SkillDetailPanel, { onAttention: () => {} }),
    );
  };

  it.each(['en', 'zh-CN'] as const)('in %s, says the copy is kept and how to follow the folder again', async (shown) => {
    language.value = shown;
    const { root } = await openWith([original]);
    expect(byTestId('source-own-copy', root)!.textContent).toBe(t('skills.ownCopyKept', { agent: 'Claude Code' }));
    expect(byTestId('source-state', root)!.textContent).toContain(t('skills.ownCopyKeptBadge', { agent: 'Claude Code' }));
    expect(byTestId('source-gone', root)).toBeNull();
    await unmount(root);
  });

  it.each(['en', 'zh-CN'] as const)('in %s, withdrawn since, says nothing stands in the folder\'s place', async (shown) => {
    language.value = shown;
    const { root } = await openWith([original], []);
    expect(byTestId('source-own-copy', root)!.textContent).toBe(t('skills.ownCopyKeptWithdrawn', { agent: 'Claude Code' }));
    await unmount(root);
  });

  it('says the skill left the folder once no copy of it is kept', async () => {
    const { root } = await openWith([], []);
    expect(byTestId('source-own-copy', root)).toBeNull();
    expect(byTestId('source-gone', root)!.textContent).toBe(t('skills.leftSource', { source: 'Claude Code' }));
    await unmount(root);
  });
});
