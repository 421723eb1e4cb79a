// A batch's failures stay above the list until dismissed, but a skill that has left the library
// since has no failure left to tell: it is not named there by its id.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { batchFailures, skillsView } from '../../src/state/skills';
import { byTestId } from './mini_dom';
import { act_, mount, stillLists } from './screen';
import { agentsShell, library, line, skillsScreens } from './skills_fixtures';

const screen = skillsScreens();

describe('the failures of a batch', () => {
  it('leave out a skill removed from the library since', async () => {
    const failure = { code: 'application_state_stale', message: 'x', retryable: true };
    agentsShell({ skills_snapshot: () => skillsView.data.value });
    skillsView.data.value = library([
      { id: 'alpha', applications: [line('claude', 'disabled', { actions: ['enable'] }), line('codex', 'disabled', { actions: ['enable'] })] },
      { id: 'beta', applications: [line('claude', 'disabled', { actions: ['enable'] }), line('codex', 'disabled', { actions: ['enable'] })] },
    ]);
    batchFailures.value = [
      { id: 'alpha', error: failure },
      { id: 'beta', error: failure },
    ];
    screen.restoreLists = stillLists();
    screen.root = await mount(h(SkillsArea, {}));
    expect(byTestId('batch-failures', screen.root)!.textContent).toContain('alpha');

    await act_(() => {
      skillsView.data.value = library([
        { id: 'beta', applications: [line('claude', 'disabled', { actions: ['enable'] }), line('codex', 'disabled', { actions: ['enable'] })] },
      ]);
    });
    const shown = byTestId('batch-failures', screen.root)!.textContent;
    expect(shown).toContain('beta');
    expect(shown).not.toContain('alpha');

    await act_(() => {
      skillsView.data.value = library([]);
    });
    expect(byTestId('batch-failures', screen.root)).toBeNull();
    batchFailures.value = [];
  });
});
