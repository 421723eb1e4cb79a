// The skills page's batch bar when the search or a filter hides skills that are checked: it says
// how many of the checked skills the list does not show, in both languages, and lets go of them
// so that Apply changes only the skills on screen.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { checked, search, skillsView, stateFilter } from '../../src/state/skills';
import { formatNumber, language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, choose, click, MiniElement, typeInto } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { library, line, resetSkillsPage } from './skills_fixtures';

// The list draws the rows that fit its height: the small document is given one.
beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const view = () =>
  library(['steady', 'git-gamma', 'git-alpha'].map((id) => ({ id, applications: [line('claude', 'disabled', { actions: ['enable'] })] })));

let restoreLists: () => void = () => {};
afterEach(() => {
  restoreLists();
  stopShell();
  search.value = '';
  stateFilter.value = 'all';
  resetSkillsPage();
  language.value = 'en';
});

async function open() {
  const shell = fakeShell({
    skills_snapshot: () => view(),
    set_skill_applications: () => ({ operationId: 'op', affected: [] }),
  });
  restoreLists = stillLists();
  skillsView.data.value = view();
  const root = await mount(h(SkillsArea, {}));
  const checkRow = (name: string) =>
    act_(() => choose(root.querySelector(`[data-testid="skill-row"][data-name="${name}"] input[type="checkbox"]`)!));
  return { shell, root, checkRow };
}

const applied = (shell: ReturnType<typeof fakeShell>) =>
  shell.named('set_skill_applications').map((call) => (call.args.request as { centerId: string }).centerId).sort();

describe('the batch bar with checked skills the list does not show', () => {
  it.each(['en', 'zh-CN'] as const)('in %s, counts them, and once let go of, Apply changes only the skills shown', async (shown) => {
    language.value = shown;
    const { shell, root, checkRow } = await open();
    await checkRow('steady');
    await checkRow('git-gamma');
    expect(byTestId('batch-checked', root)!.textContent).toBe(t('skills.checkedCount', { count: formatNumber(2) }));
    expect(byTestId('batch-clear-hidden', root)).toBeNull();

    // The search leaves git-gamma alone on screen; steady stays checked and is said to be so.
    await act_(() => typeInto(byTestId('skills-search', root)!, 'git-gamma'));
    expect(root.querySelectorAll('[data-testid="skill-row"]').map((row) => row.getAttribute('data-name'))).toEqual(['git-gamma']);
    expect(byTestId('batch-checked', root)!.textContent).toBe(
      t('skills.checkedCountHidden', { count: formatNumber(2), hidden: formatNumber(1) }),
    );
    expect(byTestId('batch-clear-hidden', root)!.textContent).toBe(t('skills.clearHidden'));

    await act_(() => click(byTestId('batch-clear-hidden', root)!));
    expect([...checked.value]).toEqual(['git-gamma']);
    expect(byTestId('batch-checked', root)!.textContent).toBe(t('skills.checkedCount', { count: formatNumber(1) }));
    expect(byTestId('batch-clear-hidden', root)).toBeNull();

    await act_(() => click(byTestId('batch-apply', root)!));
    await settle();
    expect(applied(shell)).toEqual(['git-gamma']);
    await unmount(root);
  });

  it('says so when only hidden skills are checked, and letting go of them closes the bar without a change', async () => {
    const { shell, root, checkRow } = await open();
    await checkRow('steady');
    // A filter hides it as well as a search: nothing is applied in any agent.
    await act_(() => {
      stateFilter.value = 'applied';
    });
    expect(byTestId('batch-checked', root)!.textContent).toBe(
      t('skills.checkedCountHidden', { count: formatNumber(1), hidden: formatNumber(1) }),
    );
    await act_(() => click(byTestId('batch-clear-hidden', root)!));
    expect(byTestId('batch-bar', root)).toBeNull();
    expect(applied(shell)).toEqual([]);
    await unmount(root);
  });

  it('counts nothing as hidden once the search shows the checked skills again, and Apply then takes them all', async () => {
    const { shell, root, checkRow } = await open();
    await checkRow('steady');
    await checkRow('git-alpha');
    await act_(() => typeInto(byTestId('skills-search', root)!, 'steady'));
    expect(byTestId('batch-checked', root)!.textContent).toBe(
      t('skills.checkedCountHidden', { count: formatNumber(2), hidden: formatNumber(1) }),
    );
    await act_(() => typeInto(byTestId('skills-search', root)!, ''));
    expect(byTestId('batch-checked', root)!.textContent).toBe(t('skills.checkedCount', { count: formatNumber(2) }));
    await act_(() => click(byTestId('batch-apply', root)!));
    await settle();
    expect(applied(shell)).toEqual(['git-alpha', 'steady']);
    await unmount(root);
  });
});

describe('a checked skill that leaves the library', () => {
  it('is no longer checked, nor counted as hidden, once the list no longer holds it', async () => {
    const { root, checkRow } = await open();
    await checkRow('steady');
    await checkRow('git-gamma');
    await act_(() => {
      const now = view();
      skillsView.data.value = { ...now, skills: now.skills.filter((skill) => skill.id !== 'steady'), total: 2 };
    });
    expect([...checked.value]).toEqual(['git-gamma']);
    expect(byTestId('batch-checked', root)!.textContent).toBe(t('skills.checkedCount', { count: formatNumber(1) }));
    await unmount(root);
  });
});
