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

// A snapshot older than the one shown is dropped: events and answers may cross.
export function applyGitSnapshot(snapshot: GitStartupSnapshot | null | undefined) {
  if (!snapshot || typeof snapshot.revision !== 'number') return;
  const current = gitStartup.value;
  if (current && snapshot.revision < current.revision) return;
  gitStartup.value = snapshot;
}

// The Git step stands in front of the page while start-up waits on it and Git is missing,
// or when the user asked for it.
export function gitStepVisible(snapshot: GitStartupSnapshot | null, requested: boolean): boolean {
  if (!snapshot) return false;
  if (requested) return true;
  return snapshot.gate === 'pending' && snapshot.git.state === 'unavailable';
}

export const showGitStep = computed(() => gitStepVisible(gitStartup.value, gitStepRequested.value));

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

// Opens the Git step from the settings: a fresh look for Git, then the step, whatever the
// gate says.
export async function openGitStep() {
  applyGitSnapshot(await client.open_git_startup());
  gitStepRequested.value = true;
}

export function closeGitStep() {
  gitStepRequested.value = false;
}
