// The start-up steps the back end contributes (today the Git step): which steps there are,
// the Git step's state as the back end last reported it, and its actions. The state follows
// `startup://git`: every event names a revision, and a newer one is read again.
import { computed, signal } from '@preact/signals';
import { client, events } from '../client';
import type { GitStartupSnapshot, UiContributions } from '../client/types';

export const k_git_step = 'git-install';

export const contributions = signal<UiContributions | null>(null);
export const gitStartup = signal<GitStartupSnapshot | null>(null);
// The user opened the Git step again from the settings, after it had been passed.
export const gitStepRequested = signal(false);
// The user went on without Git, or closed the step, in this run: a later look for Git, which
// sets the back end's gate to pending again, does not put the step back in front of the page.
export const gitStepPassed = signal(false);
// The button that opened the step again (its test id): it has the focus back when the step
// closes. The settings' "Check Git" unless another screen says.
const k_settings_opener = 'open-git-step';
let gitStepOpener = k_settings_opener;

// A snapshot older than the one shown is dropped: events and answers may cross.
export function applyGitSnapshot(snapshot: GitStartupSnapshot | null | undefined) {
  if (!snapshot || typeof snapshot.revision !== 'number') return;
  const current = gitStartup.value;
  if (current && snapshot.revision < current.revision) return;
  gitStartup.value = snapshot;
  if (snapshot.gate === 'skipped') gitStepPassed.value = true;
}

// The Git step stands in front of the page while start-up waits on it and Git is missing,
// unless the user has already passed it in this run, or when the user asked for it.
export function gitStepVisible(snapshot: GitStartupSnapshot | null, requested: boolean, passed = false): boolean {
  if (!snapshot) return false;
  if (requested) return true;
  return !passed && snapshot.gate === 'pending' && snapshot.git.state === 'unavailable';
}

export const showGitStep = computed(() => gitStepVisible(gitStartup.value, gitStepRequested.value, gitStepPassed.value));

// Whether an event names a state newer than the one shown.
export function isNewer(event: unknown, shown: GitStartupSnapshot | null): boolean {
  if (typeof event !== 'object' || event === null) return false;
  const revision = (event as { revision?: unknown }).revision;
  if (typeof revision !== 'number') return false;
  return !shown || revision > shown.revision;
}

export function listenToStartup() {
  events['startup://git']((event) => {
    if (!isNewer(event, gitStartup.value)) return;
    client
      .git_startup_snapshot()
      .then(applyGitSnapshot)
      .catch(() => {
        // The next event reads it again.
      });
  });
}

// Asks for the contributed steps and runs the first Git check when the Git step is one of
// them. Failures leave the page as it is: the areas show the runtime's own state.
export async function startContributions() {
  try {
    const value = await client.ui_contributions();
    contributions.value = value;
    if (value.startup.includes(k_git_step)) applyGitSnapshot(await client.initialize_git_startup());
  } catch {
    // The runtime is not there; nothing to contribute.
  }
}

// Opens the Git step from the settings, or from a screen that needs Git (`opener` names the
// button, by its test id, that gets the focus back on closing): a fresh look for Git, then the
// step, whatever the gate says.
export async function openGitStep(opener: string = k_settings_opener) {
  applyGitSnapshot(await client.open_git_startup());
  gitStepOpener = opener;
  gitStepRequested.value = true;
}

// The button that opened the step, for the focus to go back to.
export function gitStepOpenerId(): string {
  return gitStepOpener;
}

// Closes the step opened again. The look for Git it made put the gate back to pending; where
// Git is still missing, closing is going on without it, as the user did before (or does now),
// so the back end is told and the step is not asked again.
export async function closeGitStep() {
  gitStepRequested.value = false;
  gitStepPassed.value = true;
  const shown = gitStartup.value;
  if (!shown || shown.gate !== 'pending' || !shown.allowedActions.skip) return;
  try {
    applyGitSnapshot(await client.skip_git_startup());
  } catch {
    // The step stays closed all the same.
  }
}
