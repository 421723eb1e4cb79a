// Settings' choice of the agent for background work marks an agent that cannot do it now, and
// says where to see why.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentChoice, SkillsView } from '../../src/client/types';
import { SettingsArea } from '../../src/areas/settings/SettingsArea';
import { settings } from '../../src/state/app';
import { skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { byTestId } from './mini_dom';
import { mount, settle, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';
import { claude } from './skills_fixtures';
import { settingsView } from './settings_fixtures';

const choice = (available: boolean): AgentChoice => ({
  agentId: 'claude', displayName: 'Claude Code', available, supportedOutputFormats: ['json'], ...(available ? {} : { unavailableReason: 'agent_invocation_unsupported' }),
});

afterEach(() => {
  stopShell();
  skillsView.data.value = null;
  language.value = 'en';
});

describe('the agent for background work', () => {
  it.each([
    ['en', false],
    ['zh-CN', false],
    ['en', true],
  ] as const)('in %s, with the agent available: %s, says where to see why it is not', async (shown, available) => {
    language.value = shown;
    fakeShell({
      product_information: () => ({ name: 'Corvane', version: '1', platform: 'linux', updateCheckAvailable: false, links: {} }),
      description_translation_agents: () => [choice(available)],
      settings_snapshot: () => settings.value,
    });
    skillsView.data.value = { agents: [claude], total: 0, skills: [], storageIssues: [], builtIns: [] } as unknown as SkillsView;
    settings.value = settingsView();
    const root = await mount(h(SettingsArea, {}));
    await settle();
    const hint = byTestId('settings-agent-unavailable-hint', root);
    expect(hint?.textContent ?? null).toBe(available ? null : t('settings.agentUnavailableHint'));
    await unmount(root);
  });
});
