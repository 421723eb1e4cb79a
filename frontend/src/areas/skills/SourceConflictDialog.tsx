// The library copy changed while its source brought new content: keep the library content
// (the safe choice, first), or save the library changes as a version and then update. The
// files that differ are listed as the skill's detail lists them; the contents' hashes are
// folded away under the details. When only the library copy changed, the source still holds
// what the skill was taken from, and updating puts that content back: the dialog says so.
//
// Keeping the library content needs no command: the library already holds it, and the only
// confirmation the back end takes for a conflict is the one that saves and then updates.
// Keeping closes the dialog and leaves everything as it is; deciding later does the same.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client } from '../../client';
import type { ContentComparison, SkillDetail, SourceConflictPreview } from '../../client/types';
import { candidates } from '../../state/discovery';
import { t } from '../../i18n';
import { BusyButton, Loading } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { describeError, errorCode } from '../../ui/errors';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { ChangeList, ComparedBeforeCheck, comparedBeforeCheck, comparedCandidate, sourceUnchanged } from './sourceCompare';

// Refusals of a choice made on an older reading: looking again reads the preview anew.
const k_stale_codes: ReadonlySet<string> = new Set(['source_conflict_stale', 'preview_stale', 'source_check_stale']);

// `onUpdated` is waited for after the update, before the dialog closes: the button that opened
// it goes with the conflict, and the focus then goes to the list rather than to the page.
export function SourceConflictDialog({
  skill,
  onClose,
  onKept,
  onUpdated,
}: {
  skill: Pick<SkillDetail, 'id' | 'name' | 'source'> & Partial<Pick<SkillDetail, 'contentHealth' | 'document'>>;
  onClose: () => void;
  onKept: () => void;
  onUpdated?: () => Promise<unknown>;
}) {
  const centerId = skill.id;
  const preview = useSignal<SourceConflictPreview | null>(null);
  const comparison = useSignal<ContentComparison | null>(null);
  const compareFailed = useSignal(false);
  const error = useSignal<unknown>(null);
  const busy = useSignal(false);
  // Bumped by "Look again" after a refusal because things changed since the preview was read.
  const look = useSignal(0);
  // The library changes were kept as a version, and the update that was to follow was not made.
  const savedOnly = useSignal(false);
  const compared = comparedCandidate(candidates.value, skill);
  const itemId = compared?.id ?? null;
  useEffect(() => {
    preview.value = null;
    client
      .preview_source_conflict({ centerId })
      .then((value) => (preview.value = value))
      .catch((failure) => (error.value = failure));
  }, [centerId, skill.document?.contentHash, look.value]);
  useEffect(() => {
    comparison.value = null;
    compareFailed.value = false;
    if (!itemId) {
      compareFailed.value = true;
      return;
    }
    let stopped = false;
    client
      .compare_discovery_content({ itemId })
      .then((value) => !stopped && (comparison.value = value))
      .catch(() => !stopped && (compareFailed.value = true));
    return () => {
      stopped = true;
    };
    // The source read again, or the library copy changed meanwhile, is compared again.
  }, [itemId, centerId, compared?.content_hash, compared?.source_revision, skill.document?.contentHash, skill.contentHealth, look.value]);

  const saveThenUpdate = async (confirmation: string) => {
    busy.value = true;
    error.value = null;
    savedOnly.value = false;
    try {
      const answer = await client.sync_skill_source({ centerId, confirmation });
      await onUpdated?.().catch(() => {});
      if (answer.sourceSynced === false) {
        // The changes may be kept and the update not made (an agent wrote into the skill
        // meanwhile): said, and the choice read again for what the skill holds now.
        savedOnly.value = answer.centerSaved;
        error.value = { code: answer.sourceErrorCode ?? 'operation_failed', message: answer.sourceErrorMessage ?? '', retryable: false };
        look.value += 1;
        return;
      }
      onClose();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };
  const value = preview.value;
  const beforeCheck = comparedBeforeCheck(skill, compared, comparison.value);
  // The preview, once read, is what the choice is bound to.
  const libraryOnly = value ? value.sourceContentHash === value.savedArtifactHash : sourceUnchanged(skill.source);
  return (
    <Dialog
      title={libraryOnly ? t('conflict.libraryOnlyTitle') : t('conflict.sourceTitle')}
      onClose={onClose}
      testid="source-conflict-dialog"
      wide
      footer={
        <button type="button" class="button" data-testid="conflict-decide-later" onClick={onClose}>
          {t('conflict.decideLater')}
        </button>
      }
    >
      {savedOnly.value ? (
        <p data-testid="conflict-saved-not-updated">{t('conflict.savedNotUpdated')}</p>
      ) : null}
      {error.value ? (
        <ErrorNotice
          error={error.value}
          text={savedOnly.value && describeError(error.value).code === 'source_sync_conflict' ? t('conflict.changedWhileKept') : undefined}
        />
      ) : null}
      {k_stale_codes.has(errorCode(error.value) ?? '') && !busy.value ? (
        <div class="row">
          <button
            type="button"
            class="button"
            data-testid="conflict-look-again"
            onClick={() => {
              error.value = null;
              look.value += 1;
            }}
          >
            {t('action.lookAgain')}
          </button>
        </div>
      ) : null}
      {!value && !error.value ? <Loading /> : null}
      {value ? (
        <>
          <p>{libraryOnly ? t('conflict.libraryOnlyText') : t('conflict.sourceText')}</p>
          <h3>{t('conflict.filesDiffer')}</h3>
          {comparison.value ? (
            <>
              {/* A list of the source's last read is said to be one, never as complete. */}
              {compared && beforeCheck ? <ComparedBeforeCheck compared={compared} /> : null}
              {comparison.value.changes.length === 0 ? (
                beforeCheck ? null : <p class="quiet">{t('compare.same')}</p>
              ) : (
                <ChangeList changes={comparison.value.changes} />
              )}
            </>
          ) : compareFailed.value ? (
            <p class="quiet">{t('conflict.filesUnknown')}</p>
          ) : (
            <Loading />
          )}
          <details class="code-details" data-testid="conflict-hashes">
            <summary class="quiet">{t('error.details')}</summary>
            <div class="sides">
              <section class="side">
                <h3>{t('compare.library')}</h3>
                <p class="quiet">{t('conflict.savedHash')}</p>
                <p class="mono">{value.savedArtifactHash}</p>
                <p class="quiet">{t('conflict.actualHash')}</p>
                <p class="mono">{value.actualContentHash}</p>
              </section>
              <section class="side">
                <h3>{t('compare.source')}</h3>
                <p class="quiet">{t('conflict.sourceRevision')}</p>
                <p class="mono">{value.sourceRevision}</p>
                <p class="quiet">{t('conflict.sourceHash')}</p>
                <p class="mono">{value.sourceContentHash}</p>
              </section>
            </div>
          </details>
          {value.affectedCenters.length > 0 ? (
            <>
              <h3>{t('conflict.affected')}</h3>
              <ul>
                {value.affectedCenters.map((center) => (
                  <li key={center.centerId}>
                    {center.name}
                    {center.managedEntryPaths.map((path) => (
                      <div key={path} class="mono quiet">
                        {path}
                      </div>
                    ))}
                  </li>
                ))}
              </ul>
            </>
          ) : null}
          <div class="choices">
            <button
              type="button"
              class="button button-primary"
              disabled={busy.value}
              onClick={() => {
                onKept();
                onClose();
              }}
              data-testid="keep-library"
            >
              {libraryOnly ? t('conflict.keepLibraryChanges') : t('conflict.keepLibrary')}
            </button>
            <BusyButton
              busy={busy.value}
              disabled={!value.gitAvailable}
              onClick={() => saveThenUpdate(value.saveCenterThenSyncConfirmation)}
              testid="save-then-update"
            >
              {libraryOnly ? t('conflict.saveThenUseSource') : t('conflict.saveThenUpdate')}
            </BusyButton>
            {!value.gitAvailable ? <p class="quiet">{t('conflict.needsGit')}</p> : null}
          </div>
        </>
      ) : null}
    </Dialog>
  );
}
