// Deciding on candidates in batches. A batch that would take skills out of the library is
// previewed first and applied once the user confirms that preview; one that takes nothing out
// (taking skills in, ignoring or putting back candidates that are not in the library) is sent
// at once, without a confirmation, so that the back end refuses it, changing nothing, should
// it remove a skill after all, and it is then previewed and confirmed like the others. A batch
// that takes skills in is one batch: its same-name clashes are found before it starts and
// settled by the user's choice, so the back end never stops it part-way on one. A long batch
// that takes nothing out goes in pieces sized by time and is counted as it goes; a long one that
// takes skills out goes in pieces once confirmed, each under a confirmation of its own that must
// show what the user confirmed, and is counted and can be stopped between them. The back end
// refuses a take-in whole for one skill whose content it cannot read safely (a symbolic link in
// it, a special file, a name other computers cannot keep) or that is larger than the library
// keeps, before it writes anything: that skill is left out and the rest sent again, a few times
// at most.
import { signal } from '@preact/signals';
import { CallError, client } from '../../client';
import type { CenterSnapshot, Decision, DecisionChange, DecisionPreview, StoredItem } from '../../client/types';
import { candidates, decisionsStopped, discoveryView, holdingDiscoveryReads, showDecided, takenOut } from '../../state/discovery';
import { holdingSkillsReads, skillsView } from '../../state/skills';
import { errorCode, fieldTarget } from '../../ui/errors';

// Names in the order the Skills list shows them: api-docs, api-docs-2, … api-docs-10.
export const nameOrder = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export interface PendingConfirmation {
  changes: DecisionChange[];
  preview: DecisionPreview;
  // What the screen that asked does once the confirmed batch is carried out, or stopped between
  // its pieces with the candidates of `left` not sent.
  confirmed?: (left: readonly string[]) => void;
}

export const confirmation = signal<PendingConfirmation | null>(null);
// The confirmed batch while the back end carries it out, and why the last one failed. They live
// here rather than in the dialog: the dialog stays until the work has ended, and shows it again
// when the user comes back to the area meanwhile.
export const confirming = signal(false);
export const confirmFailure = signal<unknown>(null);
// A confirmed batch longer than one piece goes piece by piece: how many of the skills it takes
// out are out so far, of how many, while it runs; and whether the user asked it to stop, after
// the piece under way.
export const confirmedCount = signal<{ done: number; total: number } | null>(null);
export const confirmStopRequested = signal(false);

// A batch that takes nothing out goes in pieces once it is longer than the first piece; a
// shorter one is one command. The pieces after the first are sized by how long those before
// took for each change, so that the count moves about every `k_piece_goal_ms` however large
// the skills are, and hold at most `k_decisions_at_once` changes.
export const k_first_piece = 20;
export const k_decisions_at_once = 200;
export const k_piece_goal_ms = 500;

// The clock the pieces are timed by.
export const pieceClock = { now: () => performance.now() };

// How many changes the next piece carries, after `sent` changes took `elapsedMs`.
export function nextPieceSize(sent: number, elapsedMs: number): number {
  if (sent <= 0) return k_first_piece;
  const perChange = elapsedMs / sent;
  if (!(perChange > 0)) return k_decisions_at_once;
  return Math.max(1, Math.min(k_decisions_at_once, Math.floor(k_piece_goal_ms / perChange)));
}

// The codes of a refusal that is about the one skill the refusal names, which the user puts
// right in the source: content that cannot be read safely, a skill with more files, more levels
// of folders or more bytes than the library keeps, and a name no backup can carry.
const k_content_refusals: ReadonlySet<string> = new Set(['unsafe_content', 'skill_too_large', 'unsafe_skill_name']);
// How many such skills a take-in leaves out before it stops and leaves the rest unsent: each
// refusal costs the back end a reading of the whole batch.
export const k_refusals_left_out = 5;

export interface LeftOutSkill {
  itemId: string;
  name: string;
  error: unknown;
}

// A stop the user can ask for while a batch goes in pieces: no further piece is sent once
// `requested` says so, each piece sent ends whole, and `stopped` tells that some were not sent.
export interface Stopping {
  requested: () => boolean;
  stopped: boolean;
}

// The skills a take-in left out for their content, and whether it stopped at the last of them.
export interface LeavingOut {
  items: LeftOutSkill[];
  stopped: boolean;
}

// The candidate taken in whose content the back end refused, while nothing of the batch was
// carried out (the refusal carries no progress); null for any other failure.
function refusedContent(failure: unknown, changes: readonly DecisionChange[]): string | null {
  const api = failure instanceof CallError ? failure.api : null;
  const id = fieldTarget(api?.field);
  if (!api || api.progress || !id || !k_content_refusals.has(api.code)) return null;
  return changes.some((change) => change.item_id === id && change.decision === 'managed') ? id : null;
}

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

// Sends one piece of a batch that takes nothing out; with `leaving`, a skill whose content is
// refused is left out and the rest of the piece sent again, until the piece goes or too many
// were left out. Answers what was carried out.
async function applyLeavingOut(piece: DecisionChange[], leaving: LeavingOut | undefined): Promise<DecisionChange[]> {
  let sending = piece;
  for (;;) {
    try {
      await apply(sending, null);
      return sending;
    } catch (failure) {
      const refused = leaving ? refusedContent(failure, sending) : null;
      if (!leaving || !refused) throw failure;
      const name = candidates.value.find((item) => item.id === refused)?.name ?? refused;
      leaving.items.push({ itemId: refused, name, error: failure });
      sending = sending.filter((change) => change.item_id !== refused);
      if (leaving.items.length >= k_refusals_left_out) {
        leaving.stopped = true;
        return [];
      }
      if (sending.length === 0) return [];
    }
  }
}

// Whether the batch goes to the back end as more than one command (pieces of changes, then the
// replacements of library skills' content), and so is counted as it goes.
export function sentInPieces(changes: readonly DecisionChange[], replacements = 0): boolean {
  const pieces = removesNothing(changes) ? (changes.length > k_first_piece ? 2 : Math.min(changes.length, 1)) : Math.min(changes.length, 1);
  return pieces + replacements > 1;
}

// Each piece announces that the library and the candidates changed: the lists are read once,
// when the whole batch has ended, rather than after every piece.
function holdingReads<T>(work: () => Promise<T>): Promise<T> {
  return holdingSkillsReads(() => holdingDiscoveryReads(work));
}

// Applies the batch at once when it removes nothing, a long one piece by piece, telling after
// each piece what it carried out; otherwise leaves it for confirmation. Should the library have
// changed so that a piece would now remove a skill, what is left of the batch is previewed and
// confirmed as one.
export async function decideChanges(
  changes: DecisionChange[],
  onPiece?: (piece: readonly DecisionChange[]) => void,
  leaving?: LeavingOut,
  stopping?: Stopping,
): Promise<'applied' | 'confirm'> {
  let rest = changes;
  if (removesNothing(changes)) {
    try {
      let sent = 0;
      let elapsed = 0;
      while (rest.length > 0) {
        if (stopping?.requested()) {
          stopping.stopped = true;
          return 'applied';
        }
        const size = nextPieceSize(sent, elapsed);
        const piece = rest.length > size ? rest.slice(0, size) : rest;
        const started = pieceClock.now();
        const carried = await applyLeavingOut(piece, leaving);
        elapsed += pieceClock.now() - started;
        sent += piece.length;
        rest = rest.slice(piece.length);
        onPiece?.(carried);
        if (leaving?.stopped) return 'applied';
      }
      return 'applied';
    } catch (failure) {
      // The library changed since the page read it, and the batch would now remove a skill.
      if (errorCode(failure) !== 'confirmation_required') throw failure;
    }
  }
  const preview = await client.preview_discovery_decisions({ changes: rest });
  if (preview.removals.length > 0) {
    confirmFailure.value = null;
    confirmation.value = { changes: rest, preview };
    return 'confirm';
  }
  // A batch that takes skills out goes whole under its confirmation, or not at all.
  await apply(rest, preview.confirmation);
  onPiece?.(rest);
  return 'applied';
}

// Decides on these candidates; a batch sent in pieces tells how many it has carried out after
// each, and sends no further piece once asked to stop. With `leaving`, a take-in leaves out a
// skill whose content the back end refuses and notes it there, as `takeIn` does.
export function decide(
  ids: readonly string[],
  decision: Decision,
  onProgress?: (done: number) => void,
  stopping?: Stopping,
  leaving?: LeavingOut,
): Promise<'applied' | 'confirm'> {
  const changes = changesFor(ids, decision);
  let done = 0;
  const work = () =>
    decideChanges(
      changes,
      (piece) => {
        done += piece.length;
        onProgress?.(done);
      },
      leaving,
      stopping,
    );
  return sentInPieces(changes) ? holdingReads(work) : work();
}

// Where a confirmed batch going in pieces stands: the changes not sent yet, how many skills the
// pieces sent took out, and, should what is left no longer be what the user confirmed, its
// preview as it is now.
interface ConfirmedPieces {
  rest: DecisionChange[];
  takenOut: number;
  changed?: DecisionPreview;
}

// The confirmed batch in pieces. Each piece is previewed by itself just before it goes and sent
// under that preview's own confirmation, once every removal it shows is the very one the user
// confirmed (the same skill, agents, links, versions, subagents and stored content). A piece
// whose preview differs (as when it parts a skill from another of its origins that the batch
// also leaves) is no reason to ask again: what is left goes whole under its own preview when
// that shows what the user confirmed, and is shown to the user again only when it does not.
async function applyConfirmedInPieces(pending: PendingConfirmation, state: ConfirmedPieces): Promise<'done' | 'stopped' | 'changed'> {
  const confirmed = new Map(pending.preview.removals.map((removal) => [removal.itemId, JSON.stringify(removal)]));
  const asConfirmed = (preview: DecisionPreview, changes: readonly DecisionChange[]) => {
    const ids = new Set(changes.map((change) => change.item_id));
    const shown = pending.preview.removals.filter((removal) => ids.has(removal.itemId)).length;
    return preview.removals.length === shown && preview.removals.every((removal) => confirmed.get(removal.itemId) === JSON.stringify(removal));
  };
  const total = pending.preview.removals.length;
  const carried = (changes: readonly DecisionChange[], preview: DecisionPreview) => {
    state.rest = state.rest.slice(changes.length);
    state.takenOut += preview.removals.length;
    confirmedCount.value = { done: state.takenOut, total };
  };
  let sent = 0;
  let elapsed = 0;
  while (state.rest.length > 0) {
    if (confirmStopRequested.value) return 'stopped';
    const piece = state.rest.slice(0, nextPieceSize(sent, elapsed));
    const started = pieceClock.now();
    const preview = await client.preview_discovery_decisions({ changes: piece });
    if (!asConfirmed(preview, piece)) {
      const rest = await client.preview_discovery_decisions({ changes: state.rest });
      // What is left taking nothing out any more needs no one's confirmation.
      if (!asConfirmed(rest, state.rest) && rest.removals.length > 0) {
        state.changed = rest;
        return 'changed';
      }
      const all = state.rest;
      await apply(all, rest.confirmation);
      carried(all, rest);
      return 'done';
    }
    await apply(piece, preview.confirmation);
    elapsed += pieceClock.now() - started;
    sent += piece.length;
    carried(piece, preview);
  }
  return 'done';
}

// What is left of a confirmed batch after some of it went, as it is now, for the user to confirm.
function confirmRest(pending: PendingConfirmation, rest: DecisionChange[], preview: DecisionPreview) {
  if (confirmation.value === pending) confirmation.value = { ...pending, changes: rest, preview };
}

// Carries out the confirmed batch, one command or, when longer, piece by piece with a count; its
// failure is kept for the dialog to show.
export async function confirmPending() {
  const pending = confirmation.value;
  if (!pending || confirming.value) return;
  confirming.value = true;
  confirmFailure.value = null;
  confirmStopRequested.value = false;
  const inPieces = pending.changes.length > k_first_piece;
  const state: ConfirmedPieces = { rest: pending.changes, takenOut: 0 };
  const total = pending.preview.removals.length;
  try {
    let outcome: 'done' | 'stopped' | 'changed' = 'done';
    if (inPieces) {
      confirmedCount.value = { done: 0, total };
      outcome = await holdingReads(() => applyConfirmedInPieces(pending, state));
    } else {
      await apply(pending.changes, pending.preview.confirmation);
    }
    if (outcome === 'changed' && state.changed) {
      confirmFailure.value = new CallError('set_discovery_decisions', {
        kind: 'api',
        error: { code: 'preview_stale', message: 'the confirmed preview no longer matches the library', retryable: true },
      });
      if (state.takenOut > 0) takenOut.value = state.takenOut;
      confirmRest(pending, state.rest, state.changed);
      return;
    }
    confirmation.value = null;
    if (outcome === 'stopped') decisionsStopped.value = { decision: 'pending', done: state.takenOut, total, out: true };
    else takenOut.value = total;
    pending.confirmed?.(outcome === 'stopped' ? state.rest.map((change) => change.item_id) : []);
  } catch (failure) {
    confirmFailure.value = failure;
    // A batch stopped part-way by the back end went as far as its progress says: those changes
    // are out of what is left, and the lists are read again to show them.
    const completed = new Set(failure instanceof CallError ? (failure.api?.progress?.completed ?? []) : []);
    if (completed.size > 0) {
      state.rest = state.rest.filter((change) => !completed.has(change.item_id));
      state.takenOut += pending.preview.removals.filter((removal) => completed.has(removal.itemId)).length;
      void discoveryView.reload();
      void skillsView.reload();
    }
    if (state.takenOut > 0) takenOut.value = state.takenOut;
    // Something changed since the preview, such as an edit made through an agent's link: the
    // dialog shows what the batch would take out now, and the user confirms that. A batch that
    // went in part shows what is left of it.
    if (errorCode(failure) === 'preview_stale' || state.rest !== pending.changes) {
      try {
        confirmRest(pending, state.rest, await client.preview_discovery_decisions({ changes: state.rest }));
      } catch (again) {
        confirmFailure.value = again;
      }
    }
  } finally {
    confirming.value = false;
    confirmedCount.value = null;
    confirmStopRequested.value = false;
  }
}

// The user asks the confirmed batch going in pieces to stop after the piece under way.
export function stopConfirmed() {
  if (confirming.value && confirmedCount.value !== null) confirmStopRequested.value = true;
}

// Once the batch waiting for the user's confirmation is carried out, or stopped, `then` runs
// with the candidates it did not send; keeping the skills drops it with the confirmation.
export function whenConfirmed(then: (left: readonly string[]) => void) {
  const pending = confirmation.value;
  if (pending) confirmation.value = { ...pending, confirmed: then };
}

// The user keeps the skills: the confirmation is dropped, unless the confirmed batch already
// runs, which cannot be called back.
export function keepConfirmed() {
  if (confirming.value) return;
  confirmation.value = null;
  confirmFailure.value = null;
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

// Whether every skill of a clash within the batch has been read: one that has not may well hold
// the same content as the others, and is said to be unread rather than different.
export const clashFullyRead = (clash: Clash) => clash.items.every((item) => contentOf(item) != null);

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
  return clashes.sort((a, b) => nameOrder.compare(a.name, b.name));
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
// One sent in pieces tells after each how many skills it has taken in. With `leaving`, a skill
// whose content the back end refuses is left out and noted there; once too many were, the rest
// is not sent. Asked to stop, it sends nothing further once the piece or replacement under way
// has ended.
export async function takeIn(
  plan: TakeInPlan,
  onProgress?: (done: number) => void,
  leaving?: LeavingOut,
  stopping?: Stopping,
): Promise<'applied' | 'confirm'> {
  let done = 0;
  const work = async (): Promise<'applied' | 'confirm'> => {
    const counted = (piece: readonly DecisionChange[]) => {
      done += piece.filter((change) => change.decision === 'managed').length;
      onProgress?.(done);
    };
    if (plan.changes.length > 0 && (await decideChanges(plan.changes, counted, leaving, stopping)) === 'confirm') return 'confirm';
    if (leaving?.stopped || stopping?.stopped) return 'applied';
    for (const itemId of plan.replacements) {
      if (stopping?.requested()) {
        stopping.stopped = true;
        return 'applied';
      }
      await client.resolve_discovery_conflict({ itemId, resolution: 'use_current', newName: null });
      done += 1;
      onProgress?.(done);
    }
    return 'applied';
  };
  return sentInPieces(plan.changes, plan.replacements.length) ? holdingReads(work) : work();
}
