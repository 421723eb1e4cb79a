// The Git step: when it stands in front of the page, and how it follows the back end's
// events without going back to an older state.
import { afterEach, describe, expect, it } from 'vitest';
import type { GitStartupSnapshot } from '../../src/client/types';
import { deliverEvent } from '../../src/client/transport';
import { applyGitSnapshot, gitStartup, gitStepVisible, isNewer, listenToStartup, startContributions } from '../../src/state/startup';
import { fakeShell, stopShell } from './fake_shell';

function snapshot(revision: number, change: Partial<GitStartupSnapshot> = {}): GitStartupSnapshot {
  return {
    revision,
    git: { state: 'unavailable', code: 'git_unavailable' },
    gate: 'pending',
    operation: 'idle',
    recommendation: { reference: 1, installer: { id: 'apt', name: 'APT', command: 'sudo apt install git' } },
    allowedActions: { install: false, recheck: true, skip: true, copy: true, official: true, openGuide: false },
    officialUrl: 'https://git-scm.com/download/linux',
    error: null,
    ...change,
  };
}

afterEach(() => {
  stopShell();
  gitStartup.value = null;
});

describe('the Git step', () => {
  it.each<[string, GitStartupSnapshot | null, boolean, boolean]>([
    ['no state yet', null, false, false],
    ['Git missing while start-up waits', snapshot(1), false, true],
    ['Git missing after the user went on without it', snapshot(1, { gate: 'skipped' }), false, false],
    ['Git found', snapshot(1, { git: { state: 'ready', version: 'git version 2.39' }, gate: 'satisfied' }), false, false],
    ['not checked yet', snapshot(1, { git: { state: 'unknown' } }), false, false],
    ['Git found and asked for from the settings', snapshot(1, { git: { state: 'ready', version: 'v' }, gate: 'satisfied' }), true, true],
  ])('with %s is shown: %s', (_what, state, requested, shown) => {
    expect(gitStepVisible(state, requested)).toBe(shown);
  });

  it('never goes back to an older state', () => {
    applyGitSnapshot(snapshot(4));
    applyGitSnapshot(snapshot(3, { gate: 'skipped' }));
    expect(gitStartup.value?.gate).toBe('pending');
    applyGitSnapshot(snapshot(5, { gate: 'skipped' }));
    expect(gitStartup.value?.gate).toBe('skipped');
  });

  it.each([
    [{ revision: 5, kind: 'completed', gitChanged: false }, true],
    [{ revision: 4, kind: 'progress', gitChanged: false }, false],
    [{ kind: 'progress' }, false],
    [null, false],
  ])('takes %j for a newer state: %s', (event, newer) => {
    expect(isNewer(event, snapshot(4))).toBe(newer);
  });

  it('reads the state again on an event that names a newer revision only', async () => {
    const shell = fakeShell({ git_startup_snapshot: () => snapshot(6, { gate: 'skipped' }) });
    applyGitSnapshot(snapshot(5));
    listenToStartup();
    deliverEvent('startup://git', { revision: 5, kind: 'progress', gitChanged: false });
    expect(shell.named('git_startup_snapshot')).toHaveLength(0);
    deliverEvent('startup://git', { revision: 6, kind: 'completed', gitChanged: false });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.named('git_startup_snapshot')).toHaveLength(1);
    expect(gitStartup.value?.revision).toBe(6);
  });

  it('runs the first Git check only when the back end contributes the Git step', async () => {
    const withStep = fakeShell({
      ui_contributions: () => ({ startup: ['git-install'], pages: [] }),
      initialize_git_startup: () => snapshot(2),
    });
    await startContributions();
    expect(withStep.named('initialize_git_startup')).toHaveLength(1);
    expect(gitStartup.value?.revision).toBe(2);

    gitStartup.value = null;
    const without = fakeShell({ ui_contributions: () => ({ startup: [], pages: [] }), initialize_git_startup: () => snapshot(2) });
    await startContributions();
    expect(without.named('initialize_git_startup')).toHaveLength(0);
    expect(gitStartup.value).toBeNull();
  });

  it('leaves the page as it is when the runtime cannot contribute', async () => {
    fakeShell({});
    await expect(startContributions()).resolves.toBeUndefined();
    expect(gitStartup.value).toBeNull();
  });
});
