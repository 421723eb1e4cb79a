// Looking at a snapshot before it replaces what is on this device: the cloud version after a
// synchronization, an earlier version from the history, or a backup folder. Each is a preview
// first, made with the folders on this device that the saved sources are mapped to; then the
// apply, which carries back the preview's confirmation with the same mappings and the chosen
// way of keeping the current state. A change of mapping makes a new preview.
import { signal, type Signal } from '@preact/signals';
import { client } from '../client';
import type * as W from '../client/types';
import { k_apply_busy_codes, markSettled, reloadAccount, whenAccountFree } from './account';
import { exportError } from './backup';
import { forgetEndedOperations } from './discovery';

export interface ImportPreview extends W.SnapshotImportPreview {
  confirmation: string;
  sources: W.SnapshotRestoreSource[];
}

// Refusals of an apply that mean its preview no longer stands (what it was made of changed
// meanwhile, a background synchronization say): the user looks again before applying.
export const k_stale_preview_codes: ReadonlySet<string> = new Set([
  'confirmation_required',
  'snapshot_import_stale',
  'snapshot_baseline_stale',
  'snapshot_git_remote_changed',
  'preview_stale',
]);

// What an applied import did, the same for every kind of review.
export interface AppliedImport {
  protection: W.SnapshotImportProtectionReceipt;
  deviceProblems: W.SnapshotDeviceProblem[];
  sourceProblems: W.SourceRestoreProblem[];
  cleanupPending: boolean;
  presentationProblem: string | null;
  accepted: W.SnapshotAcceptance | null;
}

export function appliedFromOutcome(outcome: W.SnapshotApplyOutcome): AppliedImport {
  return {
    protection: outcome.protection,
    deviceProblems: outcome.imported?.deviceProblems ?? [],
    sourceProblems: outcome.sourceProblems,
    cleanupPending: outcome.imported?.cleanupPending ?? false,
    presentationProblem: outcome.presentationProblem,
    accepted: outcome.accepted ?? null,
  };
}

export function appliedFromBackup(outcome: W.SnapshotBackupImportOutcome): AppliedImport {
  return {
    protection: outcome.protection,
    deviceProblems: outcome.deviceProblems,
    sourceProblems: outcome.sourceProblems,
    cleanupPending: outcome.cleanupPending,
    presentationProblem: outcome.presentationProblem,
    accepted: null,
  };
}

export type ProtectionKind = W.SnapshotSyncProtectionChoice['type'];

// The cloud versions a restore or review applied from this page kept of the library it replaced,
// so that the history can say which one that is.
export const keptCloudVersions = signal<ReadonlySet<string>>(new Set());

export interface ProtectionDraft {
  kind: ProtectionKind;
  // The folder in which the backup of the current state is made, and the new folder's name.
  parent: string;
  name: string;
}

// A name for a new backup folder that sorts by when it was made.
export function backupFolderName(prefix: string, now = new Date()): string {
  const two = (value: number) => String(value).padStart(2, '0');
  return `${prefix}-${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
}

// The choice the apply sends, or null while the draft is not complete.
export function protectionChoice(draft: ProtectionDraft): W.SnapshotSyncProtectionChoice | null {
  switch (draft.kind) {
    case 'cloudVersion':
      return { type: 'cloudVersion' };
    case 'directOverwrite':
      return { type: 'directOverwrite' };
    case 'localBackup':
      if (draft.parent === '' || draft.name.trim() === '') return null;
      return { type: 'localBackup', folder: { parent: draft.parent, name: draft.name.trim() } };
  }
}

// The sources whose saved place does not exist on this device can be given a folder here;
// a source kept at a remote address or by its provider cannot.
export function canMap(source: W.SnapshotRestoreSource): boolean {
  return source.locator.type === 'homeRelative' || source.locator.type === 'originalAbsolute';
}

export interface ImportReview<P extends ImportPreview> {
  kind: ReviewKind;
  protections: readonly ProtectionKind[];
  mappings: Signal<W.SourceMappings>;
  // The preview with the mappings it was made with, which the apply sends back.
  preview: Signal<{ value: P; mappings: W.SourceMappings } | null>;
  previewing: Signal<boolean>;
  previewError: Signal<unknown>;
  protection: Signal<ProtectionDraft>;
  applying: Signal<boolean>;
  applyError: Signal<unknown>;
  applied: Signal<AppliedImport | null>;
  load: () => Promise<void>;
  mapSource: (sourceKey: string, folder: string | null) => Promise<void>;
  apply: () => Promise<void>;
}

export type ReviewKind = 'sync' | 'history' | 'backup';

export function importReview<P extends ImportPreview>(options: {
  kind: ReviewKind;
  protections: readonly ProtectionKind[];
  preview: (mappings: W.SourceMappings) => Promise<P>;
  apply: (preview: P, mappings: W.SourceMappings, protection: W.SnapshotSyncProtectionChoice) => Promise<AppliedImport>;
  onApplied?: () => void;
}): ImportReview<P> {
  const mappings = signal<W.SourceMappings>({});
  const preview = signal<{ value: P; mappings: W.SourceMappings } | null>(null);
  const previewing = signal(false);
  const previewError = signal<unknown>(null);
  const protection = signal<ProtectionDraft>({ kind: options.protections[0], parent: '', name: backupFolderName('corvane-before-restore') });
  const applying = signal(false);
  const applyError = signal<unknown>(null);
  const applied = signal<AppliedImport | null>(null);
  let asked = 0;

  // Only the answer to the last request counts: a mapping changed meanwhile asked again.
  const load = async () => {
    const mine = ++asked;
    const shown = mappings.value;
    previewing.value = true;
    previewError.value = null;
    applyError.value = null;
    try {
      const value = await options.preview(shown);
      if (mine === asked) preview.value = { value, mappings: shown };
    } catch (error) {
      if (mine === asked) {
        preview.value = null;
        previewError.value = error;
      }
    } finally {
      if (mine === asked) previewing.value = false;
    }
  };

  const mapSource = (sourceKey: string, folder: string | null) => {
    const next = { ...mappings.value };
    if (folder) next[sourceKey] = folder;
    else delete next[sourceKey];
    mappings.value = next;
    preview.value = null;
    return load();
  };

  const apply = async () => {
    const shown = preview.value;
    const choice = protectionChoice(protection.value);
    if (!shown || !choice || applying.value || applied.value) return;
    applying.value = true;
    applyError.value = null;
    try {
      applied.value = await options.apply(shown.value, shown.mappings, choice);
      const kept = applied.value.protection;
      if (kept.type === 'cloudVersion') keptCloudVersions.value = new Set([...keptCloudVersions.value, kept.protectedRevision]);
      forgetEndedOperations();
      // A backup refused before judged the library this replaced: its refusal may hold no more.
      exportError.value = null;
      options.onApplied?.();
    } catch (error) {
      applyError.value = error;
    } finally {
      applying.value = false;
      void reloadAccount();
    }
  };

  return { kind: options.kind, protections: options.protections, mappings, preview, previewing, previewError, protection, applying, applyError, applied, load, mapSource, apply };
}

// ---------------------------------------------------------------------------------------
// The three reviews, one open at a time each.

export const syncReview = signal<ImportReview<W.SnapshotSyncReviewPreview> | null>(null);
export const historyRestore = signal<{ version: W.SnapshotHistoryVersion; review: ImportReview<W.SnapshotHistoryRestorePreview> } | null>(null);
export const backupImport = signal<{ source: string; review: ImportReview<W.SnapshotRestoreImpact> } | null>(null);

export function openSyncReview() {
  const review = importReview<W.SnapshotSyncReviewPreview>({
    kind: 'sync',
    protections: ['cloudVersion', 'localBackup', 'directOverwrite'],
    preview: (mappings) => whenAccountFree(() => client.preview_account_sync_review({ mappings })),
    apply: async (preview, mappings, protection) =>
      appliedFromOutcome(
        await whenAccountFree(
          () => client.apply_account_sync_review({ request: { confirmation: preview.confirmation, mappings, protection } }),
          k_apply_busy_codes,
        ),
      ),
    onApplied: markSettled,
  });
  syncReview.value = review;
  void review.load();
}

export function openHistoryRestore(version: W.SnapshotHistoryVersion) {
  const revision = version.revision;
  const review = importReview<W.SnapshotHistoryRestorePreview>({
    kind: 'history',
    protections: ['cloudVersion', 'localBackup', 'directOverwrite'],
    preview: (mappings) => whenAccountFree(() => client.preview_account_history_restore({ revision, mappings })),
    apply: async (preview, mappings, protection) =>
      appliedFromOutcome(
        await whenAccountFree(
          () => client.apply_account_history_restore({ revision, request: { confirmation: preview.confirmation, mappings, protection } }),
          k_apply_busy_codes,
        ),
      ),
    onApplied: markSettled,
  });
  historyRestore.value = { version, review };
  void review.load();
}

// A backup replaces the library without the cloud, so its current state is kept in a folder
// or not at all.
export function openBackupImport(source: string) {
  const review = importReview<W.SnapshotRestoreImpact>({
    kind: 'backup',
    protections: ['localBackup', 'directOverwrite'],
    preview: (mappings) => client.preview_account_backup({ source, mappings }),
    apply: async (preview, mappings, protection) => {
      if (protection.type === 'cloudVersion') throw new Error('a backup import keeps no cloud version');
      return appliedFromBackup(
        await client.import_account_backup({ request: { source, mappings, confirmation: preview.confirmation, protection } }),
      );
    },
  });
  backupImport.value = { source, review };
  void review.load();
}
