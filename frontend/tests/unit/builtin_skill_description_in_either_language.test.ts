// A built-in skill in Settings is described in the interface language, else in the other one;
// with neither, its name stands alone, without a separator that leads to nothing.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { BuiltinSkill, SkillsView } from '../../src/client/types';
import { SettingsArea } from '../../src/areas/settings/SettingsArea';
import { settings } from '../../src/state/app';
import { skillsView } from '../../src/state/skills';
import { language } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { settingsView } from './settings_fixtures';
import { byTestId, type MiniElement } from './mini_dom';
import { mount, settle, unmount } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  settings.value = null;
  skillsView.data.value = null;
  language.value = 'en';
});

const builtIn = (id: string, name: string, en: string, zh: string): BuiltinSkill => ({
  id, itemId: `i-${id}`, name, descriptions: { en, 'zh-CN': zh }, centerId: null, conflictingCenterId: null, hidden: false,
  installedAgentIds: [], updateAvailable: false, nameConflict: false, sourceMissing: false,
});

describe('a built-in skill in Settings', () => {
  it.each([
    { lang: 'en', en: 'Keeps prose plain.', zh: '让文字平实。', shown: 'Writing style · Keeps prose plain.' },
    { lang: 'zh-CN', en: 'Keeps prose plain.', zh: '让文字平实。', shown: 'Writing style · 让文字平实。' },
    { lang: 'en', en: '', zh: '让文字平实。', shown: 'Writing style · 让文字平实。' },
    { lang: 'en', en: '  ', zh: '让文字平实。', shown: 'Writing style · 让文字平实。' },
    { lang: 'zh-CN', en: 'Keeps prose plain.', zh: '', shown: 'Writing style · Keeps prose plain.' },
    { lang: 'en', en: '', zh: '', shown: 'Writing style' },
  ] as const)('in $lang, described as "$shown"', async ({ lang, en, zh, shown }) => {
    language.value = lang;
    fakeShell({
      product_information: () => ({ name: 'Corvane', version: '1.2.0', platform: 'linux', updateCheckAvailable: false, links: {} }),
      description_translation_agents: () => [],
      settings_snapshot: () => settings.value,
    });
    skillsView.data.value = { agents: [], total: 0, skills: [], storageIssues: [], builtIns: [builtIn('writing-style', 'Writing style', en, zh)] } as unknown as SkillsView;
    settings.value = settingsView({ language: lang });
    root = await mount(h(SettingsArea, {}));
    await settle();
    const label = byTestId('builtin-writing-style', root)!.parentNode!;
    expect(label.querySelector('span')!.textContent).toBe(shown);
  });
});
