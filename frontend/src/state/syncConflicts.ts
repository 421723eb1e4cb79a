// Settling the conflicts of a synchronization: the conflicts as the first preview lists them,
// with their three sides (the last agreed value, this device's and the cloud's), one choice
// per conflict, a preview of those choices, and the apply, which sends back exactly the
// previewed choices and mappings with the preview's confirmation. Before applying, the back
// end keeps this device's current state as a version in the cloud.
import { signal, type Signal } from '@preact/signals';
import { client } from '../client';
import type * as W from '../client/types';
import { failureCode, k_apply_busy_codes, markSettled, reloadAccount, whenAccountFree } from './account';
import { appliedFromOutcome, k_stale_preview_codes, type AppliedImport } from './snapshotReview';

export function conflictKey(conflict: W.SnapshotConflict): string {
  return JSON.stringify([conflict.kind, conflict.path, conflict.pointer]);
}

export type Side = 'local' | 'remote' | 'base';

// Which whole-value choices fit a conflict, the one that changes nothing here first.
export function sideChoices(detail: W.SnapshotConflictDetail): Side[] {
  const sides: Side[] = ['local', 'remote'];
  if (detail.conflict.kind !== 'invalid_references' && detail.base.type !== 'missing') sides.push('base');
  return sides;
}

export function canDelete(detail: W.SnapshotConflictDetail): boolean {
  const { kind } = detail.conflict;
  if (kind === 'invalid_references') return false;
  return kind === 'object_deleted_and_edited' || detail.local.type === 'missing' || detail.remote.type === 'missing';
}

// A file whose sides are all text (or absent) can be written by hand.
export function canEditText(detail: W.SnapshotConflictDetail): boolean {
  const values = [detail.local, detail.remote];
  return detail.conflict.kind === 'file' && values.some((value) => value.type === 'text') && values.every((value) => value.type === 'text' || value.type === 'missing');
}

export function canEditJson(detail: W.SnapshotConflictDetail): boolean {
  return detail.conflict.kind === 'field' && [detail.local, detail.remote].some((value) => value.type === 'json');
}

// Field by field: a conflict whose related places are all JSON values can be settled one
// place at a time.
export function canChooseFields(detail: W.SnapshotConflictDetail): boolean {
  return (
    detail.related.length > 0 &&
    detail.related.every((place) => [place.base, place.local, place.remote].every((value) => value.type === 'json' || value.type === 'missing'))
  );
}

// The field edits of the sides picked per place, or null while a place has no pick.
export function fieldsChoice(detail: W.SnapshotConflictDetail, picks: Readonly<Record<string, Side>>): W.SnapshotConflictChoice | null {
  const edits: { location: W.SnapshotConflict; change: W.SnapshotJsonChange }[] = [];
  for (const place of detail.related) {
    const pick = picks[conflictKey(place.location)];
    if (!pick) return null;
    const value = place[pick];
    if (value.type === 'missing') edits.push({ location: place.location, change: { type: 'remove' } });
    else if (value.type === 'json') edits.push({ location: place.location, change: { type: 'set', value: value.value } });
    else return null;
  }
  return { type: 'fields', edits };
}

export interface ConflictSession {
  details: Signal<W.SnapshotConflictDetail[]>;
  choices: Signal<ReadonlyMap<string, W.SnapshotConflictChoice>>;
  mappings: Signal<W.SourceMappings>;
  loading: Signal<boolean>;
  error: Signal<unknown>;
  // The last preview with what it was made of; cleared by any change of the choices.
  preview: Signal<{ value: W.SnapshotConflictPreview; resolutions: W.SnapshotConflictResolution[]; mappings: W.SourceMappings } | null>;
  applying: Signal<boolean>;
  applyError: Signal<unknown>;
  applied: Signal<AppliedImport | null>;
  open: () => Promise<void>;
  choose: (conflict: W.SnapshotConflict, choice: W.SnapshotConflictChoice | null) => void;
  mapSource: (sourceKey: string, folder: string | null) => void;
  resolutions: () => W.SnapshotConflictResolution[];
  previewChoices: () => Promise<void>;
  apply: () => Promise<void>;
}

export function conflictSession(): ConflictSession {
  const details = signal<W.SnapshotConflictDetail[]>([]);
  const choices = signal<ReadonlyMap<string, W.SnapshotConflictChoice>>(new Map());
  const mappings = signal<W.SourceMappings>({});
  const loading = signal(false);
  const error = signal<unknown>(null);
  const preview = signal<ConflictSession['preview']['value']>(null);
  const applying = signal(false);
  const applyError = signal<unknown>(null);
  const applied = signal<AppliedImport | null>(null);
  let asked = 0;

  const resolutions = () =>
    details.value.flatMap((detail) => {
      const choice = choices.value.get(conflictKey(detail.conflict));
      return choice ? [{ conflict: detail.conflict, choice }] : [];
    });

  // A conflict the choices bring up (references that no longer fit) joins the list.
  const keep = (found: W.SnapshotConflictDetail[]) => {
    const known = new Set(details.value.map((detail) => conflictKey(detail.conflict)));
    const added = found.filter((detail) => !known.has(conflictKey(detail.conflict)));
    if (added.length > 0) details.value = [...details.value, ...added];
  };

  const run = async (sent: W.SnapshotConflictResolution[]) => {
    const mine = ++asked;
    const shownMappings = mappings.value;
    loading.value = true;
    error.value = null;
    applyError.value = null;
    try {
      const value = await whenAccountFree(() => client.preview_account_sync_conflicts({ resolutions: sent, mappings: shownMappings }));
      if (mine !== asked) return;
      keep(value.conflicts);
      preview.value = { value, resolutions: sent, mappings: shownMappings };
    } catch (failure) {
      if (mine === asked) {
        preview.value = null;
        error.value = failure;
      }
    } finally {
      if (mine === asked) loading.value = false;
    }
  };

  const open = async () => {
    details.value = [];
    choices.value = new Map();
    preview.value = null;
    applied.value = null;
    await run([]);
  };

  const choose = (conflict: W.SnapshotConflict, choice: W.SnapshotConflictChoice | null) => {
    const next = new Map(choices.value);
    if (choice) next.set(conflictKey(conflict), choice);
    else next.delete(conflictKey(conflict));
    choices.value = next;
    preview.value = null;
    applyError.value = null;
  };

  const mapSource = (sourceKey: string, folder: string | null) => {
    const next = { ...mappings.value };
    if (folder) next[sourceKey] = folder;
    else delete next[sourceKey];
    mappings.value = next;
    void run(resolutions());
  };

  const apply = async () => {
    const shown = preview.value;
    const confirmation = shown?.value.confirmation;
    if (!shown || !confirmation || applying.value || applied.value) return;
    applying.value = true;
    applyError.value = null;
    try {
      const outcome = await whenAccountFree(
        () => client.apply_account_sync_conflicts({ request: { confirmation, resolutions: shown.resolutions, mappings: shown.mappings } }),
        k_apply_busy_codes,
      );
      applied.value = appliedFromOutcome(outcome);
      markSettled();
    } catch (failure) {
      applyError.value = failure;
      // A preview that no longer stands is let go, so the choices can be previewed again.
      if (k_stale_preview_codes.has(failureCode(failure) ?? '')) preview.value = null;
    } finally {
      applying.value = false;
      void reloadAccount();
    }
  };

  return {
    details,
    choices,
    mappings,
    loading,
    error,
    preview,
    applying,
    applyError,
    applied,
    open,
    choose,
    mapSource,
    resolutions,
    previewChoices: () => run(resolutions()),
    apply,
  };
}

export const syncConflicts = signal<ConflictSession | null>(null);

export function openSyncConflicts() {
  const session = conflictSession();
  syncConflicts.value = session;
  void session.open();
}

// Whether the preview of the choices as they stand leaves nothing open.
export function readyToApply(session: ConflictSession): boolean {
  const shown = session.preview.value;
  return shown !== null && shown.value.confirmation !== null && shown.value.conflicts.length === 0;
}
