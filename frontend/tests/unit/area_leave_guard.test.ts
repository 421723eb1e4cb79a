// Moving to another area drops what the area holds unsaved, so the rail asks first, with the
// question closing the window asks; staying keeps the typed work, and with nothing unsaved the
// rail moves at once.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { App } from '../../src/App';
import { area, settings } from '../../src/state/app';
import { skillsView } from '../../src/state/skills';
import { t } from '../../src/i18n';
import { allByTestId, byTestId, click, pressKey, typeInto, type MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';
import { claude } from './skills_fixtures';
import { settingsView } from './settings_fixtures';

const view = settingsView({ agentInvocationArguments: { claude: [{ flag: '--model', value: 'opus' }] } });

const library = { agents: [claude], total: 0, skills: [], storageIssues: [], builtIns: [] } as unknown as SkillsView;

function start() {
  fakeShell({
    product_information: () => ({ name: 'Corvane', version: '1', platform: 'linux', updateCheckAvailable: false, links: {} }),
    description_translation_agents: () => [],
    settings_snapshot: () => view,
    skills_snapshot: () => library,
  });
  skillsView.data.value = library;
  settings.value = view;
  area.value = 'settings';
}

const buttonNamed = (within: MiniElement, text: string) =>
  within.querySelectorAll('button').find((button) => button.textContent!.includes(text))!;
const flags = (root: MiniElement) =>
  allByTestId('argument-flag', root).map((field) => (field as unknown as { value: string }).value);

afterEach(() => {
  stopShell();
  settings.value = null;
  skillsView.data.value = null;
  area.value = 'skills';
});

describe('moving between areas with unsaved arguments', () => {
  it('asks first, keeps the typed row when the user stays, and drops it only when told to', async () => {
    start();
    const restore = stillLists();
    const root = await mount(h(App, {}));
    const box = () => byTestId('arguments-claude', root)!;
    await act_(() => click(buttonNamed(box(), t('settings.addArgument'))));
    const added = allByTestId('argument-row', box()).at(-1)!;
    await act_(() => typeInto(byTestId('argument-flag', added)!, '--effort'));
    await act_(() => typeInto(byTestId('argument-value', added)!, 'high'));

    // The rail and the keyboard's Escape both leave the user where the work is.
    for (const stay of ['button', 'escape']) {
      await act_(() => click(byTestId('nav-skills', root)!));
      const dialog = byTestId('leave-dialog')!;
      expect(dialog.textContent, stay).toContain(t('leave.title'));
      expect(dialog.textContent, stay).toContain(t('leave.text'));
      expect(area.value, stay).toBe('settings');
      if (stay === 'button') await act_(() => click(buttonNamed(dialog, t('leave.stay'))));
      else await act_(() => pressKey('Escape'));
      expect(byTestId('leave-dialog'), stay).toBeNull();
      expect(area.value, stay).toBe('settings');
      expect(flags(root), stay).toEqual(['--model', '--effort']);
    }

    await act_(() => click(byTestId('nav-skills', root)!));
    await act_(() => click(byTestId('leave-anyway')!));
    expect(byTestId('leave-dialog')).toBeNull();
    expect(area.value).toBe('skills');
    expect(byTestId('area-skills', root)).not.toBeNull();

    // Back in the settings only the saved argument is there, and nothing holds the rail.
    await act_(() => click(byTestId('nav-settings', root)!));
    expect(flags(root)).toEqual(['--model']);
    await act_(() => click(byTestId('nav-skills', root)!));
    expect(byTestId('leave-dialog')).toBeNull();
    expect(area.value).toBe('skills');
    await unmount(root);
    restore();
  });

  it('moves at once when nothing is unsaved, and after the typed row is removed again', async () => {
    start();
    const restore = stillLists();
    const root = await mount(h(App, {}));
    const box = () => byTestId('arguments-claude', root)!;
    await act_(() => click(buttonNamed(box(), t('settings.addArgument'))));
    await act_(() => typeInto(byTestId('argument-flag', allByTestId('argument-row', box()).at(-1)!)!, '--effort'));
    const remove = box().querySelectorAll(`[aria-label="${t('settings.removeArgument')}"]`).at(-1)!;
    await act_(() => click(remove));
    await act_(() => click(byTestId('nav-agents', root)!));
    expect(byTestId('leave-dialog')).toBeNull();
    expect(area.value).toBe('agents');
    await unmount(root);
    restore();
  });
});
