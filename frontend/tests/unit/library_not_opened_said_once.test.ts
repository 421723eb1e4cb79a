// A library that could not be opened at start stays unopened while Corvane runs: every command
// answers a copy of that failure. The banner says it once, with the advice to start Corvane
// again once it is put right; the areas point to the banner instead of saying it again, and
// Settings offers no "Try again" that could only fail the same way. A failure of the settings
// alone, with the library open, is still tried again from Settings.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { App } from '../../src/App';
import { CallError } from '../../src/client';
import type { ApiError } from '../../src/client/types';
import { area, settings, startupError } from '../../src/state/app';
import { skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { act_, mount, stillLists, unmount } from './screen';
import { byTestId, click, testDocument, type MiniElement } from './mini_dom';
import { settingsView } from './settings_fixtures';

const stateFailed: ApiError = { code: 'state_failed', message: 'state store failed', retryable: true };

// The shell after the start: `failure` for every command but those that need no library.
function shell(failure: ApiError, answers: Record<string, () => unknown> = {}) {
  const handlers = new Proxy(
    {
      product_information: () => ({ name: 'Corvane', version: '1', platform: 'linux', updateCheckAvailable: false, links: {} }),
      ...answers,
    } as Record<string, () => unknown>,
    {
      get: (known, command: string) =>
        known[command] ??
        (() => {
          throw failure;
        }),
    },
  );
  return fakeShell(handlers);
}

let root: MiniElement | null = null;
let restore: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restore();
  stopShell();
  startupError.value = null;
  settings.value = null;
  skillsView.data.value = null;
  skillsView.error.value = null;
  area.value = 'skills';
  language.value = 'en';
});

const sentences = (text: string) => testDocument.body.textContent!.split(text).length - 1;
const retryButtons = () => testDocument.querySelectorAll('button').filter((button) => button.textContent!.trim() === t('action.retry'));

describe.each(['en', 'zh-CN'] as const)('a library that could not be opened, in %s', (shown) => {
  it('is said once, in the banner, with the advice to start Corvane again, in every area', async () => {
    language.value = shown;
    const calls = shell(stateFailed);
    startupError.value = new CallError('initialize_settings', { kind: 'api', error: stateFailed });
    restore = stillLists();
    root = await mount(h(App, {}));
    const banner = byTestId('startup-error', root)!;
    expect(banner.textContent).toContain(t('error.state_failed'));
    expect(byTestId('startup-restart', banner)!.textContent).toBe(t('startup.restart'));
    for (const name of ['skills', 'discovery', 'agents', 'settings'] as const) {
      await act_(() => click(byTestId(`nav-${name}`, root!)!));
      expect(sentences(t('error.state_failed')), name).toBe(1);
      expect(testDocument.body.textContent, name).toContain(t('startup.notOpen'));
      // Nothing offers a retry that would only answer the same failure.
      expect(retryButtons(), name).toHaveLength(0);
    }
    expect(calls.named('skills_snapshot').length).toBeGreaterThan(0);
    expect(calls.named('initialize_settings')).toHaveLength(0);
  });
});

it('a failure of the settings alone is tried again from Settings', async () => {
  const readFailed: ApiError = { code: 'settings_read_failed', message: 'settings_read_failed', retryable: false };
  const view = settingsView();
  const calls = shell(stateFailed, { initialize_settings: () => view, skills_snapshot: () => ({ agents: [], total: 0, skills: [], storageIssues: [] }) });
  startupError.value = new CallError('initialize_settings', { kind: 'api', error: readFailed });
  area.value = 'settings';
  restore = stillLists();
  root = await mount(h(App, {}));
  expect(byTestId('startup-restart', root)).toBeNull();
  await act_(() => click(retryButtons()[0]!));
  expect(calls.named('initialize_settings')).toHaveLength(1);
  expect(byTestId('startup-error', root)).toBeNull();
  expect(settings.value).toEqual(view);
});
