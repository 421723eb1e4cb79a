// A snapshot looked at before it replaces the library here: the cloud version, an earlier
// version from the history, or a backup. The preview comes first; the replace button asks
// for a way to keep the current library and, for replacing without a copy, for a tick. A
// build without the step says so in place, as no failure of the user's.
import { useSignal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import { t } from '../../i18n';
import { failureCode, isNotInBuild } from '../../state/account';
import { k_stale_preview_codes, protectionChoice, type ImportPreview, type ImportReview } from '../../state/snapshotReview';
import { BusyButton, WorkingLine } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { AppliedSummary, FailureInView, FailureWithReceipt, ImportChanges, namesOf, ProtectionChoices, ReviewFooter, SourceMappings, UnsavedSkillsOf } from './ImportParts';

export function ReviewDialog<P extends ImportPreview>({
  review,
  title,
  intro,
  applyLabel,
  onClose,
  testid,
  children,
  previewFailure,
  failedIntro,
}: {
  review: ImportReview<P>;
  title: string;
  intro: string;
  applyLabel: string;
  onClose: () => void;
  testid: string;
  children?: ComponentChildren;
  // What stands in place of the failed preview's notice when the caller knows better what
  // went wrong.
  previewFailure?: ComponentChildren;
  // Said above a failed preview: what was looked at, so the refusal is read against it.
  failedIntro?: string;
}) {
  const overwriteUnderstood = useSignal(false);
  const shown = review.preview.value;
  const applied = review.applied.value;
  const applying = review.applying.value;
  const draft = review.protection.value;
  const choice = protectionChoice(draft);
  const ready = shown !== null && choice !== null && (draft.kind !== 'directOverwrite' || overwriteUnderstood.value);
  const stale = k_stale_preview_codes.has(failureCode(review.applyError.value) ?? '');
  // While it looks again the preview shown is the one that went out of date: applying waits.
  // Closing while the apply runs would hide its outcome; the dialog stays until it answers.
  const close = () => {
    if (!applying) onClose();
  };

  let body;
  if (applied) {
    body = <AppliedSummary applied={applied} sourceNames={namesOf(shown?.value.sources)} />;
  } else {
    body = (
      <>
        {/* What the snapshot would change is only said of one that could be looked at. */}
        {review.previewError.value ? (failedIntro ? <p data-testid="review-looked-in">{failedIntro}</p> : null) : <p>{intro}</p>}
        {children}
        {review.previewing.value ? (
          <WorkingLine text={t('review.previewing')} testid="review-previewing" />
        ) : null}
        {review.previewError.value && review.kind !== 'backup' && isNotInBuild(review.previewError.value) ? (
          <div class="notice" role="status" data-testid="review-not-in-build">
            <Icon name="info" />
            <p>{t(`review.notInBuild.${review.kind}`)}</p>
          </div>
        ) : review.previewError.value && previewFailure ? (
          previewFailure
        ) : review.previewError.value ? (
          <>
            <ErrorNotice error={review.previewError.value} onRetry={() => void review.load()} testid="review-preview-error" />
            <UnsavedSkillsOf error={review.previewError.value} />
          </>
        ) : null}
        {shown ? (
          <>
            <ImportChanges preview={shown.value} />
            <SourceMappings sources={shown.value.sources} mappings={shown.mappings} disabled={applying} onMap={(key, folder) => void review.mapSource(key, folder)} />
            <ProtectionChoices
              kinds={review.protections}
              draft={draft}
              disabled={applying}
              onChange={(next) => (review.protection.value = next)}
              overwriteUnderstood={overwriteUnderstood.value}
              onOverwriteUnderstood={(understood) => (overwriteUnderstood.value = understood)}
            />
          </>
        ) : null}
        {applying ? (
          <WorkingLine text={t('review.applying')} testid="review-applying" />
        ) : null}
        {review.applyError.value ? (
          <FailureInView error={review.applyError.value} testid="review-failure">
            {/* The user did confirm: what they confirmed no longer stands. */}
            <FailureWithReceipt
              error={review.applyError.value}
              testid="review-apply-error"
              changes={shown?.value.changes}
              text={failureCode(review.applyError.value) === 'confirmation_required' ? t('review.confirmationStale') : undefined}
            />
            {stale ? (
              <button type="button" class="button" data-testid="review-again" onClick={() => void review.load()}>
                {t('review.previewAgain')}
              </button>
            ) : null}
          </FailureInView>
        ) : null}
      </>
    );
  }

  return (
    <Dialog
      title={title}
      onClose={close}
      testid={testid}
      wide
      footer={
        <ReviewFooter done={applied !== null} applying={applying} onClose={close} closeTestid="review-close">
          <BusyButton kind="primary" busy={applying} disabled={!ready || stale || review.previewing.value} testid="review-apply" onClick={() => void review.apply()}>
            {applyLabel}
          </BusyButton>
        </ReviewFooter>
      }
    >
      {body}
    </Dialog>
  );
}
