// A control whose change runs keeps the keyboard focus: a skill's agent toggle and an on/off
// switch stay focusable while busy, ignore presses until the change is done, and the next
// press then makes the next change.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { ExtensionRegistryView, SettingsView, SkillSummary } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { SettingsArea } from '../../src/areas/settings/SettingsArea';
import { ExtensionsArea } from '../../src/areas/extensions/ExtensionsArea';
import { settings } from '../../src/state/app';
import { extensionsView, selectedExtensionId } from '../../src/state/extensions';
import { skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { settingsView } from './settings_fixtures';
import { byTestId, choose, click, MiniElement, testDocument } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { claude, library, line, resetSkillsPage } from './skills_fixtures';

// The list draws the rows that fit its height: the small document is given one.
beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

// The window's engine takes the focus from a control that turns disabled; the test document
// does not, so the test does it where the engine would.
function dropFocusIfDisabled(control: MiniElement) {
  if (control.hasAttribute('disabled')) control.blur();
}

// An answer held back until the test lets it go.
function held<T>() {
  const waiting: (() => void)[] = [];
  return {
    wait: (value: () => T) => new Promise<T>((resolve) => waiting.push(() => resolve(value()))),
    release: () => waiting.splice(0).forEach((go) => go()),
    count: () => waiting.length,
  };
}

afterEach(() => {
  stopShell();
  resetSkillsPage();
  settings.value = null;
  extensionsView.data.value = null;
  selectedExtensionId.value = null;
});

describe("a skill's agent toggle at work", () => {
  it('keeps the focus and ignores presses, then takes the next press', async () => {
    let applied = true;
    const row = (): SkillSummary =>
      library([
        {
          id: 'beta-lint',
          applications: [
            line('claude', 'disabled', { actions: ['enable'] }),
            applied ? line('codex', 'enabled', { relationExists: true, actions: ['disable'] }) : line('codex', 'disabled', { actions: ['enable'] }),
          ],
        },
      ]).skills[0];
    const answer = held<{ value: SkillSummary }>();
    const shell = fakeShell({
      skills_snapshot: () => library([{ id: 'beta-lint', applications: row().applications }]),
      discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
      command_skill_application: (args) =>
        answer.wait(() => {
          applied = args.command === 'enable';
          return { value: row() };
        }),
    });
    skillsView.data.value = library([{ id: 'beta-lint', applications: row().applications }]);
    const restore = stillLists();
    const root = await mount(h(SkillsArea, {}));
    const toggle = () => root.querySelector('[data-testid="skill-row"][data-name="beta-lint"] [data-testid="toggle-codex"]')!;

    const pressed = toggle();
    pressed.focus();
    await act_(() => click(pressed));
    dropFocusIfDisabled(pressed);
    expect(pressed.getAttribute('aria-disabled')).toBe('true');
    expect(testDocument.activeElement).toBe(pressed);

    // A second press while it works sends nothing more.
    await act_(() => click(pressed));
    expect(shell.named('command_skill_application')).toHaveLength(1);

    await act_(() => answer.release());
    await settle();
    expect(toggle().getAttribute('data-state')).toBe('disabled');
    expect(toggle().hasAttribute('aria-disabled')).toBe(false);
    expect(testDocument.activeElement).toBe(toggle());

    // The next press, from where the focus is, applies it again.
    await act_(() => click(testDocument.activeElement!));
    await act_(() => answer.release());
    await settle();
    expect(shell.named('command_skill_application').map((call) => call.args.command)).toEqual(['disable', 'enable']);
    expect(toggle().getAttribute('data-state')).toBe('enabled');
    await unmount(root);
    restore();
  });
});

describe('an on/off switch at work', () => {
  const view = (loginEnabled: boolean) => settingsView({}, { loginEnabled });

  it('keeps the focus on "Start at login" and ignores presses, then turns it back off', async () => {
    const answer = held<SettingsView>();
    const shell = fakeShell({
      product_information: () => ({ name: 'Corvane', version: '1', platform: 'linux', updateCheckAvailable: false, links: {} }),
      description_translation_agents: () => [],
      settings_snapshot: () => settings.value,
      change_setting: (args) => answer.wait(() => view((args.change as { value: boolean }).value)),
    });
    skillsView.data.value = { ...library([]), agents: [claude] };
    settings.value = view(false);
    const root = await mount(h(SettingsArea, {}));
    const control = byTestId('settings-login', root)!;

    control.focus();
    await act_(() => choose(control));
    dropFocusIfDisabled(control);
    expect(control.getAttribute('aria-disabled')).toBe('true');
    expect(testDocument.activeElement).toBe(control);

    // Pressed again while the change runs: nothing is sent, and the switch shows what is set.
    await act_(() => choose(control));
    expect(shell.named('change_setting')).toHaveLength(1);

    await act_(() => answer.release());
    await settle();
    expect(settings.value?.loginEnabled).toBe(true);
    expect(byTestId('settings-login', root)).toBe(control);
    expect(control.hasAttribute('aria-disabled')).toBe(false);
    expect(testDocument.activeElement).toBe(control);

    await act_(() => choose(control));
    await act_(() => answer.release());
    await settle();
    expect(shell.named('change_setting').map((call) => (call.args.change as { value: boolean }).value)).toEqual([true, false]);
    expect(settings.value?.loginEnabled).toBe(false);
    await unmount(root);
  });
});

describe("an extension's Enabled switch at work", () => {
  const registry = (revision: number, enabled: boolean): ExtensionRegistryView => ({
    revision,
    records: [
      {
        id: 'agent.codex', agentId: 'codex', name: 'Codex', publisher: 'Corvane', version: '1.0.0', packageHash: 'p', wasmHash: 'w',
        bundled: true, enabled, removed: false, permissions: [], requestedPermissions: [], lastGoodVersion: null, lastGoodHash: null,
        lastGoodPackageHash: null, diagnostic: null,
      },
    ],
    activeIds: ['agent.codex'],
    pendingIds: revision > 1 ? ['agent.codex'] : [],
    relationshipCounts: {},
    sourceRelationshipCounts: {},
  });

  it('keeps the focus and takes the next Space once the change is saved', async () => {
    let shown = registry(1, true);
    const answer = held<ExtensionRegistryView>();
    const shell = fakeShell({
      extension_snapshot: () => shown,
      skills_snapshot: () => library([]),
      discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
      set_extension_enabled: (args) => answer.wait(() => (shown = registry(shown.revision + 1, args.enabled as boolean))),
    });
    selectedExtensionId.value = 'agent.codex';
    const root = await mount(h(ExtensionsArea, {}));
    const control = byTestId('extension-enabled', root)!;

    control.focus();
    await act_(() => choose(control));
    dropFocusIfDisabled(control);
    expect(testDocument.activeElement).toBe(control);
    await act_(() => choose(control));
    expect(shell.named('set_extension_enabled')).toHaveLength(1);

    await act_(() => answer.release());
    await settle();
    expect(byTestId('extension-enabled', root)).toBe(control);
    expect(testDocument.activeElement).toBe(control);
    await act_(() => choose(control));
    await act_(() => answer.release());
    await settle();
    expect(shell.named('set_extension_enabled').map((call) => call.args.enabled)).toEqual([false, true]);
    await unmount(root);
  });
});
