// A Settings drop-down changed from the keyboard keeps the focus: the control is disabled while
// its change is saved, which takes the focus from it in the window's engine, and it takes the
// focus back once the change is saved or refused, so the next key goes on from there. The
// language drop-down keeps it while the whole page turns to the other language.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SettingsChange, SettingsView } from '../../src/client/types';
import { SettingsArea } from '../../src/areas/settings/SettingsArea';
import { settings } from '../../src/state/app';
import { language, t } from '../../src/i18n';
import { programs } from '../../src/state/agents';
import { skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { settingsView } from './settings_fixtures';
import { byTestId, dispatch, type MiniElement, type MiniField, testDocument } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';
import { library } from './skills_fixtures';

const k_busy = { code: 'settings_busy', message: 'settings_busy', retryable: true };

// Each change is answered when the test lets it go: taken (the settings as they are then) or
// refused.
function heldChanges() {
  let stored = settingsView();
  const waiting: { change: SettingsChange; go: (refuse: boolean) => void }[] = [];
  return {
    stored: () => stored,
    handler: (args: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        const change = args.change as SettingsChange;
        waiting.push({
          change,
          go: (refuse) => {
            if (refuse) return reject(k_busy);
            const key = change.setting as keyof SettingsView['preferences'];
            stored = settingsView({ ...stored.preferences, [key]: change.value, revision: stored.preferences.revision + 1 });
            resolve(stored);
          },
        });
      }),
    release: (refuse = false) => waiting.splice(0, 1)[0].go(refuse),
  };
}

// ArrowDown on a focused drop-down: the engine picks the next entry and tells the page, then
// takes the focus from the control the page disabled.
async function arrowDown(control: MiniElement, value: string) {
  await act_(() => {
    (control as MiniField).value = value;
    dispatch(control, 'change');
  });
  if (control.hasAttribute('disabled')) control.blur();
}

async function open() {
  const changes = heldChanges();
  const shell = fakeShell({
    product_information: () => ({ name: 'Corvane', version: '1', platform: 'linux', updateCheckAvailable: false, links: {} }),
    description_translation_agents: () => [{ agentId: 'claude', displayName: 'Claude Code', available: true }],
    settings_snapshot: () => changes.stored(),
    change_setting: changes.handler,
  });
  skillsView.data.value = library([]);
  settings.value = changes.stored();
  const root = await mount(h(SettingsArea, {}));
  return { shell, root, changes };
}

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  settings.value = null;
  skillsView.data.value = null;
  programs.value = [];
  language.value = 'en';
  testDocument.activeElement = testDocument.body;
});

describe('a Settings drop-down changed from the keyboard', () => {
  it.each([
    { testid: 'settings-theme', first: 'dark', second: 'system' },
    { testid: 'settings-scan-concurrency', first: '3', second: '4' },
    { testid: 'settings-default-agent', first: 'claude', second: '' },
    { testid: 'settings-agent-concurrency', first: '2', second: '3' },
  ])('$testid keeps the focus after each change, so the next key goes on from it', async ({ testid, first, second }) => {
    const opened = await open();
    root = opened.root;
    const control = byTestId(testid, root)!;
    control.focus();

    await arrowDown(control, first);
    expect(control.hasAttribute('disabled')).toBe(true);
    await act_(() => opened.changes.release());
    await settle();
    expect(byTestId(testid, root)).toBe(control);
    expect(control.hasAttribute('disabled')).toBe(false);
    expect((control as MiniField).value).toBe(first);
    expect(testDocument.activeElement).toBe(control);

    // The next key, from where the focus is, makes the next change.
    await arrowDown(testDocument.activeElement!, second);
    await act_(() => opened.changes.release());
    await settle();
    expect(opened.shell.named('change_setting')).toHaveLength(2);
    expect((control as MiniField).value).toBe(second);
    expect(testDocument.activeElement).toBe(control);
  });

  it('keeps the language drop-down focused while the page turns to Chinese, and back', async () => {
    const opened = await open();
    root = opened.root;
    const control = byTestId('settings-language', root)!;
    control.focus();

    await arrowDown(control, 'zh-CN');
    await act_(() => opened.changes.release());
    await settle();
    expect(language.value).toBe('zh-CN');
    expect(root.querySelector('h1')!.textContent).toBe(t('nav.settings'));
    expect(byTestId('settings-language', root)).toBe(control);
    expect(testDocument.activeElement).toBe(control);

    await arrowDown(control, 'en');
    await act_(() => opened.changes.release());
    await settle();
    expect(language.value).toBe('en');
    expect(testDocument.activeElement).toBe(control);
  });

  it('gives the focus back to the control drawn anew when the change is refused', async () => {
    const opened = await open();
    root = opened.root;
    const control = byTestId('settings-theme', root)!;
    control.focus();

    await arrowDown(control, 'dark');
    await act_(() => opened.changes.release(true));
    await settle();
    const shown = byTestId('settings-theme', root)!;
    expect((shown as MiniField).value).toBe('light');
    expect(root.querySelector('[data-reason="library-busy"]')).not.toBeNull();
    expect(testDocument.activeElement).toBe(shown);
  });

  it('leaves the focus where the user put it while the change was saved', async () => {
    const opened = await open();
    root = opened.root;
    const control = byTestId('settings-language', root)!;
    const theme = byTestId('settings-theme', root)!;
    control.focus();

    await arrowDown(control, 'zh-CN');
    theme.focus();
    await act_(() => opened.changes.release());
    await settle();
    expect(testDocument.activeElement).toBe(theme);

    // A change made with the focus elsewhere (a pointer on the list) takes no focus either.
    await act_(() => {
      (control as MiniField).value = 'en';
      dispatch(control, 'change');
    });
    await act_(() => opened.changes.release());
    await settle();
    expect(language.value).toBe('en');
    expect(testDocument.activeElement).toBe(theme);
  });
});
