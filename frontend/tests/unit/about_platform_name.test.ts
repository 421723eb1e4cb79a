// The About section names the platform the way a user calls it, in either language; a platform
// the catalogue does not know is shown as the back end names it.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { SettingsArea } from '../../src/areas/settings/SettingsArea';
import { settings } from '../../src/state/app';
import { skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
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

const view = (chosen: 'en' | 'zh-CN') => settingsView({ language: chosen });

describe('the platform in About', () => {
  const cases: { lang: 'en' | 'zh-CN'; platform: string; shown: string }[] = [
    { lang: 'en', platform: 'linux', shown: 'Linux' },
    { lang: 'zh-CN', platform: 'linux', shown: 'Linux' },
    { lang: 'en', platform: 'macos', shown: 'macOS' },
    { lang: 'zh-CN', platform: 'plan9', shown: 'plan9' },
  ];
  for (const entry of cases) {
    it(`shows ${entry.platform} as ${entry.shown} in ${entry.lang}`, async () => {
      language.value = entry.lang;
      fakeShell({
        product_information: () => ({ name: 'Corvane', version: '1.2.0', platform: entry.platform, updateCheckAvailable: false, links: {} }),
        description_translation_agents: () => [],
        settings_snapshot: () => settings.value,
      });
      skillsView.data.value = { agents: [], total: 0, skills: [], storageIssues: [], builtIns: [] } as unknown as SkillsView;
      settings.value = view(entry.lang);
      root = await mount(h(SettingsArea, {}));
      await settle();
      const facts = byTestId('product-information', root)!;
      const terms = facts.querySelectorAll('dt').map((term) => term.textContent);
      const values = facts.querySelectorAll('dd').map((value) => value.textContent);
      expect(values[terms.indexOf(t('settings.platform'))]).toBe(entry.shown);
    });
  }
});
