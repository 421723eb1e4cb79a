// Closing the window while work the page carries out runs (a take-in or an apply of many
// skills, a folder being added) asks first, in words of its own; the same question for
// unsaved changes keeps its words, and switching areas is never held by running work.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { App } from '../../src/App';
import type { SkillsView } from '../../src/client/types';
import { area, goToArea, holdRunning, holdUnsaved, leaveRequest, runningWork, settings, started } from '../../src/state/app';
import { skillsView } from '../../src/state/skills';
import { listenToDiscovery, operations } from '../../src/state/discovery';
import { watchRunningWork } from '../../src/state/runningWork';
import { deliverEvent } from '../../src/client/transport';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import type { MiniElement } from './mini_dom';
import { claude } from './skills_fixtures';
import { settingsView } from './settings_fixtures';

const library = { agents: [claude], total: 0, skills: [], storageIssues: [], builtIns: [] } as unknown as SkillsView;

function start() {
  const shell = fakeShell({
    product_information: () => ({ name: 'Corvane', version: '1', platform: 'linux', updateCheckAvailable: false, links: {} }),
    description_translation_agents: () => [],
    settings_snapshot: () => settingsView(),
    skills_snapshot: () => library,
  });
  skillsView.data.value = library;
  settings.value = settingsView();
  area.value = 'settings';
  started.value = true;
  return shell;
}
let restoreLists: () => void = () => {};
listenToDiscovery();
watchRunningWork();

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  operations.value = new Map();
  for (const key of runningWork.value) holdRunning(key, false);
  holdUnsaved('test-editor', false);
  leaveRequest.value = null;
  restoreLists();
  stopShell();
  settings.value = null;
  skillsView.data.value = null;
  area.value = 'skills';
  language.value = 'en';
});

describe('closing while work runs', () => {
  it.each(['en', 'zh-CN'] as const)('turns the guard on, and the question says that the work stops where it is (%s)', async (shown) => {
    language.value = shown;
    const shell = start();
    restoreLists = stillLists();
    root = await mount(h(App, {}));
    await act_(() => holdRunning('test-work', true));
    expect(shell.named('set_navigation_guard').at(-1)?.args).toEqual({ enabled: true });
    // Switching areas is not held.
    await act_(() => goToArea('skills'));
    expect(area.value).toBe('skills');
    expect(byTestId('leave-dialog')).toBeNull();
    await act_(() => (leaveRequest.value = 'leave-1'));
    const dialog = byTestId('leave-dialog')!;
    expect(dialog.textContent).toContain(t('leave.runningText'));
    expect(dialog.textContent).toContain(t('leave.closeAnyway'));
    // The work ends while the question is open: it stays the question it was.
    await act_(() => holdRunning('test-work', false));
    expect(byTestId('leave-dialog')!.textContent).toContain(t('leave.runningText'));
    expect(shell.named('set_navigation_guard').at(-1)?.args).toEqual({ enabled: false });
  });

  it('holds while a folder being added is searched, and lets go once its search ends', async () => {
    const shell = start();
    restoreLists = stillLists();
    root = await mount(h(App, {}));
    const progress = { id: 'op-add', kind: 'add_source', state: 'running', message: null, diagnostics: [], targets: [], sourceScope: { providerId: 'local-directory' }, cancellable: true, cancelRequested: false };
    await act_(() => deliverEvent('discovery://progress', { operation: progress }));
    expect(shell.named('set_navigation_guard').at(-1)?.args).toEqual({ enabled: true });
    await act_(() => deliverEvent('discovery://completed', { ...progress, state: 'completed' }));
    expect(shell.named('set_navigation_guard').at(-1)?.args).toEqual({ enabled: false });
  });

  it('speaks of unsaved changes where there are some', async () => {
    start();
    restoreLists = stillLists();
    root = await mount(h(App, {}));
    await act_(() => {
      holdRunning('test-work', true);
      holdUnsaved('test-editor', true);
    });
    await act_(() => (leaveRequest.value = 'leave-2'));
    expect(byTestId('leave-dialog')!.textContent).toContain(t('leave.text'));
  });
});
