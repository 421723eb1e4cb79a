// What a batch of the Skills area says when it ends: one that fails for many skills names the
// first few and counts the rest, so that the reason and what to do stay in view under it; one
// carried out whole says how many skills it changed.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillsArea, k_refused_named } from '../../src/areas/skills/SkillsArea';
import { setChecked, skillsView } from '../../src/state/skills';
import { formatList, tn } from '../../src/i18n';
import { byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists } from './screen';
import { agentsShell, library, line, skillsScreens } from './skills_fixtures';

const screen = skillsScreens();

describe('a batch that fails for many skills', () => {
  it('names the first ones and counts the others', async () => {
    const ids = Array.from({ length: k_refused_named + 5 }, (_, index) => `skill-${String(index).padStart(2, '0')}`);
    const view = library(ids.map((id) => ({ id, applications: [line('claude', 'disabled', { actions: ['enable'] }), line('codex', 'disabled', { actions: ['enable'] })] })));
    agentsShell({
      skills_snapshot: () => view,
      set_skill_applications: () => {
        throw { code: 'stale_state', message: 'changed meanwhile', retryable: false };
      },
    });
    screen.restoreLists = stillLists();
    skillsView.data.value = view;
    setChecked(ids);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(10);
    const names = view.skills.map((skill) => skill.name);
    const said = byTestId('batch-failures', screen.root!)!.querySelector('p')!.textContent;
    expect(said).toBe(tn('skills.batchFailed', ids.length, { names: formatList([...names.slice(0, k_refused_named), tn('skills.moreNames', 5)]) }));
    expect(said).not.toContain(names[k_refused_named]);
  });
});

describe('a batch carried out whole', () => {
  it.each([
    ['enable', 'batch-apply', 'skills.batchApplied'],
    ['disable', 'batch-withdraw', 'skills.batchWithdrawn'],
  ] as const)('says how many skills it changed, for a screen reader too (%s)', async (command, button, words) => {
    const ids = ['one', 'two', 'three'];
    const state = command === 'enable' ? 'disabled' : 'enabled';
    const view = library(ids.map((id) => ({ id, applications: [line('claude', state, { actions: [command] }), line('codex', state, { actions: [command] })] })));
    agentsShell({
      skills_snapshot: () => view,
      set_skill_applications: (args) => {
        const request = args.request as { centerId: string };
        return { operationId: 'op', affected: [], value: view.skills.find((skill) => skill.id === request.centerId) };
      },
    });
    screen.restoreLists = stillLists();
    skillsView.data.value = view;
    setChecked(ids);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId(button, screen.root!)!));
    // Withdrawing asks first.
    if (command === 'disable') await act_(() => click(byTestId('batch-withdraw-confirm')!));
    await settle(10);
    const done = byTestId('batch-completed', screen.root!)!;
    expect(done.getAttribute('role')).toBe('status');
    expect(done.textContent).toContain(tn(words, 3));
    await act_(() => click(byTestId('batch-completed-dismiss', screen.root!)!));
    expect(byTestId('batch-completed', screen.root!)).toBeNull();
  });
});

describe('the question before a withdrawal from the batch bar', () => {
  it('counts the checked skills that are applied, not every one checked', async () => {
    const ids = ['one', 'two', 'three'];
    const view = library([
      { id: 'one', applications: [line('claude', 'enabled', { actions: ['disable'] })] },
      { id: 'two', applications: [line('claude', 'disabled', { actions: ['enable'] })] },
      { id: 'three', applications: [line('claude', 'disabled', { actions: ['enable'] })] },
    ]);
    agentsShell({ skills_snapshot: () => view });
    screen.restoreLists = stillLists();
    skillsView.data.value = view;
    setChecked(ids);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-withdraw', screen.root!)!));
    expect(byTestId('batch-withdraw-dialog')!.textContent).toContain(tn('skills.withdrawTitle', 1, { agents: 'claude and codex' }));
  });

  it('and the withdrawal then says it withdrew as many as it asked about', async () => {
    const ids = ['one', 'two', 'three'];
    const view = library([
      { id: 'one', applications: [line('claude', 'enabled', { actions: ['disable'] })] },
      { id: 'two', applications: [line('claude', 'enabled', { actions: ['disable'] })] },
      { id: 'three', applications: [line('claude', 'disabled', { actions: ['enable'] })] },
    ]);
    agentsShell({
      skills_snapshot: () => view,
      set_skill_applications: () => ({ operationId: 'op', affected: [], value: null }),
    });
    screen.restoreLists = stillLists();
    skillsView.data.value = view;
    setChecked(ids);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-withdraw', screen.root!)!));
    expect(byTestId('batch-withdraw-dialog')!.textContent).toContain(tn('skills.withdrawTitle', 2, { agents: 'claude and codex' }));
    await act_(() => click(byTestId('batch-withdraw-confirm')!));
    await settle(10);
    expect(byTestId('batch-completed', screen.root!)!.textContent).toContain(tn('skills.batchWithdrawn', 2));
  });
});
