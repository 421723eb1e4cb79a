// Which of the page's long work is running, for the close guard (see `runningWork` in ./app).
import { effect } from '@preact/signals';
import { holdRunning } from './app';
import { decisionBatch, operations } from './discovery';
import { runningBatch } from './skills';

export function watchRunningWork() {
  effect(() => holdRunning('decisions', decisionBatch.value !== null));
  effect(() => holdRunning('skills-batch', runningBatch.value !== null));
  // A folder being added is searched for its skills; the refreshes Corvane starts by itself are
  // not the user's work to ask about.
  effect(() =>
    holdRunning('source-added', [...operations.value.values()].some((operation) => operation.progress.kind === 'add_source' && !operation.finished)),
  );
}
