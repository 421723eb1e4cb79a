// Deciding on candidates in batches. A batch that would take skills out of the library is
// previewed first and applied once the user confirms that preview; one that takes nothing out
// (taking skills in, ignoring or putting back candidates that are not in the library) is sent
// at once, without a confirmation, so that the back end refuses it, changing nothing, should
// it remove a skill after all, and it is then previewed and confirmed like the others. A batch
// that takes skills in is one batch: its same-name clashes are found before it starts and
// settled by the user's choice, so the back end never stops it part-way on one.
import { signal } from '@preact/signals';
import { client } from '../../client';
import type { CenterSnapshot, Decision, DecisionChange, DecisionPreview, StoredItem } from '../../client/types';
import { candidates, showDecided } from '../../state/discovery';
import { errorCode } from '../../ui/errors';

export interface PendingConfirmation {
  changes: DecisionChange[];
  preview: DecisionPreview;
}

export const confirmation = signal<PendingConfirmation | null>(null);

export function changesFor(ids: readonly string[], decision: Decision): DecisionChange[] {
  return ids.map((id) => ({ item_id: id, decision }));
}

// Whether the batch takes no skill out of the library, as the page last read the candidates:
// only a candidate in the library that is to leave it would be removed.
function removesNothing(changes: readonly DecisionChange[]): boolean {
  const known = new Map(candidates.value.map((item) => [item.id, item.decision]));
  return changes.every((change) => change.decision === 'managed' || (known.has(change.item_id) && known.get(change.item_id) !== 'managed'));
}

async function apply(changes: DecisionChange[], confirmation: string | null) {
  showDecided(changes, await client.set_discovery_decisions({ changes, confirmation }));
}

// Applies the batch at once when it removes nothing; otherwise leaves it for confirmation.
export async function decideChanges(changes: DecisionChange[]): Promise<'applied' | 'confirm'> {
  if (removesNothing(changes)) {
    try {
      await apply(changes, null);
      return 'applied';
    } catch (failure) {
      // The library changed since the page read it, and the batch would now remove a skill.
      if (errorCode(failure) !== 'confirmation_required') throw failure;
    }
  }
  const preview = await client.preview_discovery_decisions({ changes });
  if (preview.removals.length > 0) {
    confirmation.value = { changes, preview };
    return 'confirm';
  }
  await apply(changes, preview.confirmation);
  return 'applied';
}

export function decide(ids: readonly string[], decision: Decision): Promise<'applied' | 'confirm'> {
  return decideChanges(changesFor(ids, decision));
}

export async function confirmPending() {
  const pending = confirmation.value;
  if (!pending) return;
  await apply(pending.changes, pending.preview.confirmation);
  confirmation.value = null;
}

// The library compares names trimmed, in one normal form, without regard to case.
export const nameKey = (name: string) => name.trim().normalize('NFKC').toLocaleLowerCase();

// Skills of one name that cannot all go into the library: two or more of the batch with
// different contents, or one whose name a library skill with other content already has.
export interface Clash {
  key: string;
  name: string;
  items: StoredItem[];
  library: CenterSnapshot | null;
}

// What the user chose for a clash: keep the library skill, take one of the batch's skills
// (replacing the library skill's content when there is one), or leave them all for later.
export type ClashChoice = { keep: 'library' } | { keep: 'item'; itemId: string } | { keep: 'later' };

const contentOf = (item: StoredItem) => item.conflict?.candidateHash ?? item.content_hash;

// The clashes of a batch that takes these candidates in, in name order. A skill whose content
// is not known yet counts as different, since the back end would stop at it otherwise.
export function findClashes(items: readonly StoredItem[]): Clash[] {
  const groups = new Map<string, StoredItem[]>();
  for (const item of items) {
    if (item.decision === 'managed') continue;
    const key = nameKey(item.name);
    groups.set(key, [...(groups.get(key) ?? []), item]);
  }
  const clashes: Clash[] = [];
  for (const [key, members] of groups) {
    const library = members.find((item) => item.conflict?.relation === 'different')?.conflict?.existing ?? null;
    const contents = new Set(members.map((item) => contentOf(item) ?? `unknown:${item.id}`));
    if (library || contents.size > 1) clashes.push({ key, name: members[0]!.name, items: members, library });
  }
  return clashes.sort((a, b) => a.name.localeCompare(b.name));
}

export interface TakeInPlan {
  changes: DecisionChange[];
  // Candidates whose content replaces that of the library skill of their name, after the batch.
  replacements: string[];
  // How many skills the batch takes in.
  taking: number;
}

// One batch for the whole selection: every skill without a clash taken in; of a clash, the
// chosen skill taken in and the others set aside as ignored, or all left as they are.
export function planTakeIn(items: readonly StoredItem[], choices: ReadonlyMap<string, ClashChoice>): TakeInPlan {
  const clashes = findClashes(items);
  const clashed = new Map(clashes.flatMap((clash) => clash.items.map((item) => [item.id, clash] as const)));
  const changes: DecisionChange[] = [];
  const replacements: string[] = [];
  for (const item of items) {
    const clash = clashed.get(item.id);
    if (!clash) {
      changes.push({ item_id: item.id, decision: 'managed' });
      continue;
    }
    const choice = choices.get(clash.key) ?? { keep: 'later' };
    if (choice.keep === 'later') continue;
    if (choice.keep === 'item' && choice.itemId === item.id) {
      if (clash.library) replacements.push(item.id);
      else changes.push({ item_id: item.id, decision: 'managed' });
    } else if (item.decision !== 'ignored') {
      changes.push({ item_id: item.id, decision: 'ignored' });
    }
  }
  const taking = changes.filter((change) => change.decision === 'managed').length + replacements.length;
  return { changes, replacements, taking };
}

// Carries the plan out: the batch, then each chosen replacement of a library skill's content.
export async function takeIn(plan: TakeInPlan): Promise<'applied' | 'confirm'> {
  if (plan.changes.length > 0 && (await decideChanges(plan.changes)) === 'confirm') return 'confirm';
  for (const itemId of plan.replacements) {
    await client.resolve_discovery_conflict({ itemId, resolution: 'use_current', newName: null });
  }
  return 'applied';
}
