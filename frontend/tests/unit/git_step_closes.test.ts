// The Git step on a computer without Git, over a fake shell that keeps the step's state as the
// back end does (every look for Git puts the gate back to pending): opened again from the
// settings it closes with its button or Escape, gives the focus back to "Check Git", and does
// not come back for a choice already made; a new look that finds nothing says so once; an
// official page that cannot be opened shows its address.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { GitStartupSnapshot, SkillsView } from '../../src/client/types';
import { App } from '../../src/App';
import { GitStartupStep } from '../../src/areas/startup/GitStartupStep';
import { area, settings } from '../../src/state/app';
import { skillsView } from '../../src/state/skills';
import { applyGitSnapshot, gitStartup, gitStepPassed, gitStepRequested } from '../../src/state/startup';
import { t } from '../../src/i18n';
import { allByTestId, byTestId, click, pressKey, testDocument, type MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';
import { settingsView } from './settings_fixtures';

type Operation = GitStartupSnapshot['operation'];

// The Git prerequisite as the back end keeps it, with Git missing.
function gitMissing() {
  let revision = 1;
  let gate: GitStartupSnapshot['gate'] = 'pending';
  let operation: Operation = 'idle';
  let error: GitStartupSnapshot['error'] = null;
  const snapshot = (): GitStartupSnapshot => {
    const recheck = operation === 'idle' || operation === 'failed';
    return {
      revision,
      git: { state: 'unavailable', code: 'git_unavailable' },
      gate,
      operation,
      recommendation: { reference: 1, installer: { id: 'apt', name: 'APT', command: 'sudo apt install git' } },
      allowedActions: { install: false, recheck, skip: gate === 'pending' && recheck, copy: gate === 'pending', official: true, openGuide: recheck },
      officialUrl: 'https://git-scm.com/download/linux',
      error,
    };
  };
  // A look for Git: the gate goes back to pending.
  const look = (change: { operation?: Operation; error?: GitStartupSnapshot['error'] } = {}) => {
    revision += 1;
    gate = 'pending';
    operation = change.operation ?? 'idle';
    error = change.error ?? null;
    return snapshot();
  };
  return {
    snapshot,
    look,
    gate: () => gate,
    handlers: {
      git_startup_snapshot: () => snapshot(),
      open_git_startup: () => look(),
      recheck_git_startup: () => look({ error: { code: 'git_unavailable', message: 'git_unavailable' } }),
      skip_git_startup: () => {
        if (!snapshot().allowedActions.skip) throw { code: 'action_unavailable', message: 'action_unavailable', retryable: false };
        revision += 1;
        gate = 'skipped';
        return snapshot();
      },
    },
  };
}

const view = settingsView();
const library = { agents: [], total: 0, skills: [], storageIssues: [], builtIns: [] } as unknown as SkillsView;

let restoreLists: (() => void) | null = null;
let root: MiniElement | null = null;

// The window at start-up, standing at the Git step.
async function startWithoutGit(git: ReturnType<typeof gitMissing>, answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const shell = fakeShell({
    product_information: () => ({ name: 'Corvane', version: '1', platform: 'linux', updateCheckAvailable: false, links: {} }),
    description_translation_agents: () => [],
    settings_snapshot: () => view,
    skills_snapshot: () => library,
    ...git.handlers,
    ...answers,
  });
  skillsView.data.value = library;
  settings.value = view;
  area.value = 'settings';
  applyGitSnapshot(git.snapshot());
  restoreLists = stillLists();
  root = await mount(h(App, {}));
  return shell;
}

const shown = () => byTestId('git-startup', root!) !== null;
const need = (id: string) => {
  const found = byTestId(id, root!);
  if (!found) throw new Error(`nothing shows ${id}`);
  return found;
};

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists?.();
  restoreLists = null;
  stopShell();
  gitStartup.value = null;
  gitStepRequested.value = false;
  gitStepPassed.value = false;
  settings.value = null;
  skillsView.data.value = null;
  area.value = 'skills';
});

describe('the Git step opened again from the settings without Git', () => {
  it.each(['close button', 'Escape'])(
    'closes with its %s after the user went on without Git, is not asked again, and gives the focus back',
    async (how) => {
      const git = gitMissing();
      const shell = await startWithoutGit(git);
      await act_(() => click(need('git-skip')));
      expect(shown()).toBe(false);

      await act_(() => click(need('open-git-step')));
      // The step's look for Git put the gate back to pending: the step is the one asked for.
      expect(git.gate()).toBe('pending');
      expect(shown()).toBe(true);
      expect(byTestId('git-skip', root!)).toBeNull();
      if (how === 'Escape') await act_(() => pressKey('Escape'));
      else await act_(() => click(need('git-close')));

      expect(shown()).toBe(false);
      expect(byTestId('area-settings', root!)).not.toBeNull();
      // The back end is told again that the user goes on without Git.
      expect(shell.named('skip_git_startup')).toHaveLength(2);
      expect(git.gate()).toBe('skipped');
      expect(testDocument.activeElement).toBe(byTestId('open-git-step', root!));

      // A later look for Git, which sets the gate to pending, does not bring the step back.
      await act_(() => applyGitSnapshot(git.look()));
      expect(shown()).toBe(false);
    },
  );

  it('closes while a look for Git is still running, and stays closed when the look ends', async () => {
    const git = gitMissing();
    const shell = await startWithoutGit(git, { open_git_startup: () => git.look({ operation: 'checking' }) });
    await act_(() => click(need('git-skip')));
    await act_(() => click(need('open-git-step')));
    expect(need('git-startup').getAttribute('data-operation')).toBe('checking');
    await act_(() => click(need('git-close')));
    expect(shown()).toBe(false);
    // Going on without Git was not offered during the look, so it was not asked for.
    expect(shell.named('skip_git_startup')).toHaveLength(1);

    await act_(() => applyGitSnapshot(git.look()));
    expect(shown()).toBe(false);
    expect(byTestId('area-settings', root!)).not.toBeNull();
  });

  it('still stands in front of the page at start-up until the user chooses', async () => {
    const git = gitMissing();
    await startWithoutGit(git);
    expect(shown()).toBe(true);
    await act_(() => pressKey('Escape'));
    expect(shown()).toBe(true);
    expect(byTestId('git-close', root!)).toBeNull();
  });
});

describe('a new look for Git', () => {
  it.each([
    // The look found no Git, which the state already says: said once, as a new look.
    { code: 'git_unavailable', alert: false, text: () => t('git.stillMissing') },
    // Another failure is a failure of its own.
    { code: 'installer_busy', alert: true, text: () => t('error.installer_busy') },
  ])('that ends with $code tells it once', async ({ code, alert, text }) => {
    const git = gitMissing();
    fakeShell({ ...git.handlers, recheck_git_startup: () => git.look({ error: { code, message: code } }) });
    applyGitSnapshot(git.snapshot());
    root = await mount(h(GitStartupStep, {}));
    await act_(() => click(need('git-recheck')));

    expect(need('git-status').textContent).toContain(t('git.notFound'));
    expect(need('git-error').textContent).toContain(text());
    expect(root.querySelectorAll('[role="alert"]')).toHaveLength(alert ? 1 : 0);
    // Each code once, under a sentence that says what to do.
    const codes = allByTestId('error-code', root).map((element) => element.textContent);
    expect(codes).toEqual(alert ? [t('error.code', { code: 'git_unavailable' }), t('error.code', { code })] : [t('error.code', { code })]);
    expect(root.textContent).not.toContain(t('error.default'));
  });
});

describe('the official page that cannot be opened here', () => {
  it('shows its address to open by hand, with a copy', async () => {
    const git = gitMissing();
    fakeShell({
      ...git.handlers,
      open_git_installation_page: () => {
        throw { code: 'open_failed', message: 'no browser', retryable: false };
      },
    });
    applyGitSnapshot(git.snapshot());
    root = await mount(h(GitStartupStep, {}));
    expect(byTestId('git-official-address', root)).toBeNull();
    await act_(() => click(need('git-official')));
    expect(root.textContent).toContain(t('error.open_failed'));
    const address = byTestId('git-official-address', root)!.querySelector('input') as unknown as { value: string };
    expect(address.value).toBe('https://git-scm.com/download/linux');
    expect(need('git-official-copy').textContent).toContain(t('git.copy'));
  });
});
