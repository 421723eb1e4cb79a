// The arguments of an agent's program are checked before they are saved, by the rules the back
// end keeps them to: a row it would refuse is marked with what is wrong and nothing is sent; a
// refusal the page could not foresee (a flag the agent keeps for itself) is told as such, not
// as a choice among values that were never offered.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { SettingsArea } from '../../src/areas/settings/SettingsArea';
import { settings } from '../../src/state/app';
import { skillsView } from '../../src/state/skills';
import { t, type MessageKey } from '../../src/i18n';
import { allByTestId, byTestId, click, typeInto, type MiniElement } from './mini_dom';
import { act_, mount, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';
import { claude } from './skills_fixtures';
import { settingsView } from './settings_fixtures';

const view = (saved: { flag: string; value?: string }[] = []) =>
  settingsView({ agentInvocationArguments: saved.length > 0 ? { claude: saved } : {} });

function shell(changeSetting: (args: Record<string, unknown>) => unknown) {
  return fakeShell({
    product_information: () => ({ name: 'Corvane', version: '1', platform: 'linux', updateCheckAvailable: false, links: {} }),
    description_translation_agents: () => [],
    settings_snapshot: () => settings.value,
    change_setting: changeSetting,
  });
}

async function openArguments() {
  skillsView.data.value = { agents: [claude], total: 0, skills: [], storageIssues: [], builtIns: [] } as unknown as SkillsView;
  settings.value = view();
  const root = await mount(h(SettingsArea, {}));
  return { root, box: () => byTestId('arguments-claude', root)! };
}

const buttonNamed = (within: MiniElement, text: string) =>
  within.querySelectorAll('button').find((button) => button.textContent!.includes(text))!;

async function typeRow(box: MiniElement, flag: string, value: string) {
  await act_(() => click(buttonNamed(box, t('settings.addArgument'))));
  const row = allByTestId('argument-row', box).at(-1)!;
  await act_(() => typeInto(byTestId('argument-flag', row)!, flag));
  await act_(() => typeInto(byTestId('argument-value', row)!, value));
}

afterEach(() => {
  stopShell();
  settings.value = null;
  skillsView.data.value = null;
});

describe("checking an agent's arguments before they are saved", () => {
  const cases: { flag: string; value: string; problem: string; sentence: MessageKey; field: 'argument-flag' | 'argument-value' }[] = [
    { flag: 'model', value: 'x', problem: 'no_dash', sentence: 'settings.argumentNoDash', field: 'argument-flag' },
    { flag: '--model=opus', value: '', problem: 'equals', sentence: 'settings.argumentEquals', field: 'argument-flag' },
    { flag: '-', value: 'x', problem: 'dash_only', sentence: 'settings.argumentDashOnly', field: 'argument-flag' },
    { flag: '', value: 'opus', problem: 'no_flag', sentence: 'settings.argumentNoFlag', field: 'argument-flag' },
    { flag: '--model', value: 'op\u0000us', problem: 'nul', sentence: 'settings.argumentNul', field: 'argument-value' },
  ];
  for (const entry of cases) {
    it(`marks the row and sends nothing: ${JSON.stringify(entry.flag)} ${JSON.stringify(entry.value)}`, async () => {
      const calls = shell(() => view([{ flag: '--model', value: 'x' }]));
      const { root, box } = await openArguments();
      await typeRow(box(), entry.flag, entry.value);
      await act_(() => click(byTestId('save-arguments-claude', box())!));

      expect(calls.named('change_setting')).toEqual([]);
      const row = allByTestId('argument-row', box())[0]!;
      expect(row.getAttribute('data-problem')).toBe(entry.problem);
      expect(byTestId('argument-problem', row)!.textContent).toBe(t(entry.sentence));
      expect(byTestId(entry.field, row)!.getAttribute('aria-invalid')).toBe('true');
      expect(byTestId('arguments-marked', box())!.textContent).toBe(t('settings.argumentsMarked'));
      expect(box().textContent).not.toContain(t('error.settings_invalid_value'));

      // Put right, the row's mark goes as it is typed, and the arguments are saved.
      await act_(() => typeInto(byTestId('argument-flag', row)!, '--model'));
      await act_(() => typeInto(byTestId('argument-value', row)!, 'x'));
      expect(byTestId('argument-problem', box())).toBeNull();
      await act_(() => click(byTestId('save-arguments-claude', box())!));
      expect(calls.named('change_setting').map((call) => call.args.change)).toEqual([
        { setting: 'agentInvocationArguments', value: { agentId: 'claude', arguments: [{ flag: '--model', value: 'x' }] } },
      ]);
      expect(byTestId('arguments-marked', box())).toBeNull();
      await unmount(root);
    });
  }

  it("tells a flag the agent keeps for itself apart from the generic refusal, and stores nothing", async () => {
    const calls = shell(() => {
      throw { code: 'settings_invalid_value', message: 'settings_invalid_value', retryable: false };
    });
    const { root, box } = await openArguments();
    await typeRow(box(), '--print', '');
    await act_(() => click(byTestId('save-arguments-claude', box())!));

    expect(calls.named('change_setting').length).toBe(1);
    const refused = byTestId('arguments-refused', box())!;
    expect(refused.textContent).toContain(t('settings.argumentsRefused', { agent: 'Claude Code' }));
    expect(byTestId('error-code', refused)!.textContent).toBe(t('error.code', { code: 'settings_invalid_value' }));
    expect(box().textContent).not.toContain(t('error.settings_invalid_value'));
    expect(byTestId('argument-problem', box())).toBeNull();
    // The typed row stays for the user to change.
    expect((byTestId('argument-flag', box()) as unknown as { value: string }).value).toBe('--print');
    expect(byTestId('save-arguments-claude', box())).not.toBeNull();
    await unmount(root);
  });

  it('shows any other failure of the save with its own sentence', async () => {
    shell(() => {
      throw { code: 'settings_busy', message: 'settings_busy', retryable: true };
    });
    const { root, box } = await openArguments();
    await typeRow(box(), '--model', 'opus');
    await act_(() => click(byTestId('save-arguments-claude', box())!));
    expect(byTestId('arguments-refused', box())).toBeNull();
    expect(byTestId('error-notice', box())!.getAttribute('data-code')).toBe('settings_busy');
    await unmount(root);
  });
});
