// A batch of hundreds that fails for many skills names the first few and counts the rest, so
// that the reason and what to do stay in view under it.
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
