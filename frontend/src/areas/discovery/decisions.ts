// Deciding on candidates in batches: preview first, and when the batch would take skills out
// of the library, the user confirms that preview before it is applied.
import { signal } from '@preact/signals';
import { client } from '../../client';
import type { Decision, DecisionChange, DecisionPreview } from '../../client/types';

export interface PendingConfirmation {
  changes: DecisionChange[];
  preview: DecisionPreview;
}

export const confirmation = signal<PendingConfirmation | null>(null);

export function changesFor(ids: readonly string[], decision: Decision): DecisionChange[] {
  return ids.map((id) => ({ item_id: id, decision }));
}

// Applies the batch at once when it removes nothing; otherwise leaves it for confirmation.
export async function decide(ids: readonly string[], decision: Decision): Promise<'applied' | 'confirm'> {
  const changes = changesFor(ids, decision);
  const preview = await client.preview_discovery_decisions({ changes });
  if (preview.removals.length > 0) {
    confirmation.value = { changes, preview };
    return 'confirm';
  }
  await client.set_discovery_decisions({ changes, confirmation: preview.confirmation });
  return 'applied';
}

// Takes a long batch into the library a few at a time, so the page can say how far it got;
// each step is previewed and applied like a batch of its own. A batch that takes skills out
// of the library stays one batch, since it is confirmed as a whole.
export async function decideInSteps(
  ids: readonly string[],
  decision: Decision,
  onProgress: (done: number) => void,
): Promise<'applied' | 'confirm'> {
  if (decision !== 'managed') return decide(ids, decision);
  const step = Math.max(1, Math.ceil(ids.length / 20));
  for (let start = 0; start < ids.length; start += step) {
    if ((await decide(ids.slice(start, start + step), decision)) === 'confirm') return 'confirm';
    onProgress(Math.min(ids.length, start + step));
  }
  return 'applied';
}

export async function confirmPending() {
  const pending = confirmation.value;
  if (!pending) return;
  await client.set_discovery_decisions({ changes: pending.changes, confirmation: pending.preview.confirmation });
  confirmation.value = null;
}
