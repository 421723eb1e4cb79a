// A change of language or theme that the back end refuses while Corvane changes the library
// (a take-in holds the library for its whole run) leaves the control on the value in effect,
// says why it was refused and what to do, and lets the same choice be made again.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SettingsChange, SettingsView } from '../../src/client/types';
import { SettingsArea } from '../../src/areas/settings/SettingsArea';
import { settings } from '../../src/state/app';
import { language, t } from '../../src/i18n';
import { skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { settingsView } from './settings_fixtures';
import { byTestId, dispatch, type MiniElement, type MiniField } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';
import { library } from './skills_fixtures';

const k_busy = { code: 'settings_busy', message: 'settings_busy', retryable: true };

// Answers held back until the test lets each go, refused or taken.
function heldChanges(stored: () => SettingsView) {
  const waiting: { change: SettingsChange; go: (refuse: boolean) => void }[] = [];
  return {
    handler: (args: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        const change = args.change as SettingsChange;
        waiting.push({ change, go: (refuse) => (refuse ? reject(k_busy) : resolve(stored())) });
      }),
    release: (setting: string, refuse: boolean) => {
      const at = waiting.findIndex((entry) => entry.change.setting === setting);
      waiting.splice(at, 1)[0].go(refuse);
    },
  };
}

// The user picks an entry: the control takes it, then tells the page.
async function pick(control: MiniElement, value: string) {
  await act_(() => {
    (control as MiniField).value = value;
    dispatch(control, 'change');
  });
}

const valueOf = (control: MiniElement) => (control as MiniField).value;

async function open(stored: () => SettingsView, changes: ReturnType<typeof heldChanges>) {
  const shell = fakeShell({
    product_information: () => ({ name: 'Corvane', version: '1', platform: 'linux', updateCheckAvailable: false, links: {} }),
    description_translation_agents: () => [],
    settings_snapshot: () => stored(),
    change_setting: changes.handler,
  });
  skillsView.data.value = library([]);
  settings.value = stored();
  const root = await mount(h(SettingsArea, {}));
  return { shell, root };
}

afterEach(() => {
  stopShell();
  settings.value = null;
  skillsView.data.value = null;
  language.value = 'en';
});

describe('a language or theme change refused while the library is being changed', () => {
  it.each([
    { setting: 'language', testid: 'settings-language', stored: 'en', chosen: 'zh-CN' },
    { setting: 'theme', testid: 'settings-theme', stored: 'light', chosen: 'dark' },
  ])('puts the $setting control back on the stored value and says why', async ({ setting, testid, stored, chosen }) => {
    const view = settingsView();
    const changes = heldChanges(() => view);
    const { shell, root } = await open(() => view, changes);
    const control = () => byTestId(testid, root)!;

    await pick(control(), chosen);
    await act_(() => changes.release(setting, true));
    await settle();

    expect(valueOf(control())).toBe(stored);
    const notice = root.querySelector('[data-reason="library-busy"]')!;
    expect(notice.textContent).toContain(t('settings.libraryBusy'));
    expect(notice.getAttribute('data-code')).toBe('settings_busy');
    expect(root.textContent).not.toContain(t('error.settings_busy'));

    // The same entry chosen again is a change again, and this time it is taken.
    await pick(control(), chosen);
    expect(shell.named('change_setting')).toHaveLength(2);
    await unmount(root);
  });

  it('keeps both controls right when two quick changes are both refused', async () => {
    const view = settingsView({ language: 'zh-CN', theme: 'dark' });
    const changes = heldChanges(() => view);
    const { shell, root } = await open(() => view, changes);
    const languageControl = () => byTestId('settings-language', root)!;
    const themeControl = () => byTestId('settings-theme', root)!;

    await pick(languageControl(), 'en');
    await pick(themeControl(), 'light');
    // The first is still at work while the second runs: it stays marked busy.
    expect(languageControl().hasAttribute('disabled')).toBe(true);
    await act_(() => changes.release('language', true));
    await act_(() => changes.release('theme', true));
    await settle();

    expect(valueOf(languageControl())).toBe('zh-CN');
    expect(valueOf(themeControl())).toBe('dark');
    // Each control says why beside it, in the page's own words.
    const notices = root.querySelectorAll('[data-reason="library-busy"]');
    expect(notices).toHaveLength(2);
    for (const notice of notices) expect(notice.textContent).toContain(t('settings.libraryBusy'));
    // Both can be chosen again.
    await pick(languageControl(), 'en');
    await pick(themeControl(), 'light');
    expect(shell.named('change_setting').map((call) => (call.args.change as SettingsChange).setting)).toEqual(['language', 'theme', 'language', 'theme']);
    await unmount(root);
  });
});
