// Withdrawing a skill from an agent where a subagent of the library uses it asks first, naming
// the subagent, since its file there would name a skill the agent no longer has; a skill no
// subagent uses there is withdrawn at once. One whose link took the place of the agent's own
// folder asks too, from its page and from the list.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, SkillsView, SubagentsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { setChecked, skillsView } from '../../src/state/skills';
import { subagentsView } from '../../src/state/subagents';
import { language, t, tn } from '../../src/i18n';
import { fakeShell } from './fake_shell';
import { byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists } from './screen';
import { skillsScreens } from './skills_fixtures';

const screen = skillsScreens();

const codex: AgentDescriptor = {
  id: 'codex', displayName: 'Codex', displayNameKey: 'test.codex', order: 0, availability: { state: 'available' }, userSkillsPath: '/h/.codex/skills', canCreateRoot: true,
};
const applied = (name: string) => ({
  id: name, name, artifactHash: 'h', master: { revision: `rev-${name}` },
  applications: [{ agent: codex, application: { state: 'enabled', relationExists: true, reasonCode: null, actions: ['disable'], entryPath: `/h/.codex/skills/${name}` }, revision: `r-${name}` }],
});
const subagents = {
  subagents: [{
    subagent: { id: 's-1', name: 'code-guardian', description: 'x', rolePrompt: 'y', revision: 1, members: [{ nameKey: 'lint-python' }] },
    members: [{ nameKey: 'lint-python', name: 'lint-python', description: null, reasonCode: null }],
    agentIds: ['codex'], reasonCode: null,
    installations: [{ agentId: 'codex', installed: true, revision: 1, configurationState: 'installed', dependencyIssues: [], loadState: 'unknown', diagnostics: [] }],
  }],
  agents: [], agentReferences: [], members: [], storageIssues: [],
} as unknown as SubagentsView;

describe('withdrawing a skill a subagent uses', () => {
  it.each(['en', 'zh-CN'] as const)('asks first, naming the subagent, and withdraws only once confirmed (%s)', async (shown) => {
    language.value = shown;
    const view = { agents: [codex], total: 2, skills: [applied('lint-python'), applied('format-markdown')], storageIssues: [] } as unknown as SkillsView;
    const shell = fakeShell({
      skills_snapshot: () => view,
      subagents_snapshot: () => subagents,
      command_skill_application: () => ({ operationId: 'op', affected: [] }),
    });
    skillsView.data.value = view;
    subagentsView.data.value = null;
    screen.restoreLists = stillLists();
    screen.root = await mount(h(SkillsArea, {}));
    const withdrawals = () => shell.named('command_skill_application').length;

    const toggles = [...screen.root!.querySelectorAll('[data-testid="toggle-codex"]')];
    expect(toggles).toHaveLength(2);
    // The list is in name order: format-markdown first, then lint-python.
    await act_(() => click(toggles[1]!));
    await settle();
    const dialog = byTestId('withdraw-used-dialog')!;
    expect(dialog.textContent).toContain(tn('skills.withdrawUsedText', 1, { names: 'code-guardian', agent: 'Codex', skill: 'lint-python' }));
    expect(withdrawals()).toBe(0);
    await act_(() => click(byTestId('withdraw-used-confirm')!));
    await settle(10);
    expect(withdrawals()).toBe(1);

    // No subagent uses the other one: it goes at once.
    await act_(() => click(toggles[0]!));
    await settle();
    expect(byTestId('withdraw-used-dialog')).toBeNull();
    expect(withdrawals()).toBe(2);
  });
});

// The skill's page of pdf, applied to Claude Code where Corvane keeps Claude Code's own folder of
// it, with the agent's line as given; Withdraw pressed.
async function withdrawOnPage(application: Record<string, unknown>) {
  const { SkillDetailPanel } = await import('../../src/areas/skills/SkillDetailPanel');
  const { WithdrawQuestion } = await import('../../src/areas/skills/WithdrawQuestion');
  const { openSkillDetail, claude, snapshot } = await import('./skills_fixtures');
  const detail = {
    id: 'pdf', name: 'pdf', artifactHash: 'h', contentHealth: 'ready', document: null,
    originalContents: [{ id: 'o1', centerId: 'pdf', agentId: 'claude', entryPath: '/home/u/.claude/skills/pdf', createdAt: 1 }],
    versions: { state: 'available', versions: [] },
    source: { state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null, observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null },
    applications: [{ agent: claude, application, revision: 'r1' }],
  };
  const { shell, root } = await openSkillDetail(
    { skill_detail: () => detail, subagents_snapshot: () => subagents, command_skill_application: () => ({ operationId: 'op', affected: ['pdf'], value: null }) },
    () => snapshot([]),
    h('div', null, h(SkillDetailPanel, { onAttention: () => {} }), h(WithdrawQuestion, {})),
  );
  screen.root = root;
  skillsView.data.value = { agents: [claude], total: 1, skills: [], storageIssues: [] } as unknown as SkillsView;
  await act_(() => click(byTestId('withdraw-claude', root)!));
  await settle();
  return shell;
}

describe("withdrawing from an agent whose own folder the link took the place of", () => {
  it('asks first on the skill page, saying the folder is kept and where to put it back', async () => {
    const shell = await withdrawOnPage({ state: 'enabled', relationExists: true, reasonCode: null, actions: ['disable'], entryPath: '/home/u/.claude/skills/pdf' });
    expect(byTestId('withdraw-own-kept')!.textContent).toBe(t('skills.withdrawOwnKept', { agent: 'Claude Code', skill: 'pdf' }));
    expect(shell.named('command_skill_application')).toHaveLength(0);
    await act_(() => click(byTestId('withdraw-used-confirm')!));
    await settle();
    expect(shell.named('command_skill_application')).toHaveLength(1);
  });

  it('asks the same from the list, whose rows do not say the folder is kept', async () => {
    language.value = 'en';
    const view = { agents: [codex], total: 1, skills: [applied('pdf')], storageIssues: [] } as unknown as SkillsView;
    const shell = fakeShell({
      skills_snapshot: () => view,
      subagents_snapshot: () => ({ ...subagents, subagents: [] }),
      skill_detail: () => ({ id: 'pdf', originalContents: [{ id: 'o1', centerId: 'pdf', agentId: 'codex', entryPath: '/h/.codex/skills/pdf', createdAt: 1 }] }),
      command_skill_application: () => ({ operationId: 'op', affected: [] }),
    });
    skillsView.data.value = view;
    subagentsView.data.value = null;
    screen.restoreLists = stillLists();
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('toggle-codex', screen.root!)!));
    await settle();
    expect(byTestId('withdraw-own-kept')!.textContent).toBe(t('skills.withdrawOwnKept', { agent: 'Codex', skill: 'pdf' }));
    expect(shell.named('command_skill_application')).toHaveLength(0);
    await act_(() => click(byTestId('withdraw-used-confirm')!));
    await settle(10);
    expect(shell.named('command_skill_application')).toHaveLength(1);
  });

  it('does not ask where something else has taken the link\'s place since: the agent keeps that', async () => {
    const shell = await withdrawOnPage({ state: 'unavailable', relationExists: true, reasonCode: 'target_occupied', actions: ['disable'], entryPath: '/home/u/.claude/skills/pdf' });
    expect(byTestId('withdraw-used-dialog')).toBeNull();
    expect(shell.named('command_skill_application')).toHaveLength(1);
  });
});


describe('a batch withdrawal of skills a subagent uses', () => {
  it.each(['en', 'zh-CN'] as const)('names the subagent and its agent in its question (%s)', async (shown) => {
    language.value = shown;
    const view = { agents: [codex], total: 2, skills: [applied('lint-python'), applied('format-markdown')], storageIssues: [] } as unknown as SkillsView;
    fakeShell({ skills_snapshot: () => view, subagents_snapshot: () => subagents });
    skillsView.data.value = view;
    subagentsView.data.value = null;
    setChecked(['lint-python', 'format-markdown']);
    screen.restoreLists = stillLists();
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-withdraw', screen.root!)!));
    await settle();
    const said = byTestId('batch-withdraw-subagents')!;
    expect(said.textContent).toBe(tn('skills.batchWithdrawUsed', 1, { names: t('skills.subagentOnAgent', { name: 'code-guardian', agent: 'Codex' }) }));
    setChecked([]);
  });

  it('says nothing of subagents where none uses the skills withdrawn', async () => {
    language.value = 'en';
    const view = { agents: [codex], total: 1, skills: [applied('format-markdown')], storageIssues: [] } as unknown as SkillsView;
    fakeShell({ skills_snapshot: () => view, subagents_snapshot: () => subagents });
    skillsView.data.value = view;
    subagentsView.data.value = null;
    setChecked(['format-markdown']);
    screen.restoreLists = stillLists();
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-withdraw', screen.root!)!));
    await settle();
    expect(byTestId('batch-withdraw-dialog')).not.toBeNull();
    expect(byTestId('batch-withdraw-subagents')).toBeNull();
    setChecked([]);
  });
});
