// The library copy changed while its source brought new content: keep the library content
// (the safe choice, first), or save the library changes as a version and then update.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client } from '../../client';
import type { SourceConflictPreview } from '../../client/types';
import { t } from '../../i18n';
import { BusyButton, Loading } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';

export function SourceConflictDialog({ centerId, onClose }: { centerId: string; onClose: () => void }) {
  const preview = useSignal<SourceConflictPreview | null>(null);
  const error = useSignal<unknown>(null);
  const busy = useSignal<string | null>(null);
  useEffect(() => {
    client
      .preview_source_conflict({ centerId })
      .then((value) => (preview.value = value))
      .catch((failure) => (error.value = failure));
  }, [centerId]);

  const choose = async (confirmation: string) => {
    busy.value = confirmation;
    error.value = null;
    try {
      await client.sync_skill_source({ centerId, confirmation });
      onClose();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };
  const value = preview.value;
  return (
    <Dialog title={t('conflict.sourceTitle')} onClose={onClose} testid="source-conflict-dialog" wide>
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {!value && !error.value ? <Loading /> : null}
      {value ? (
        <>
          <p>{t('conflict.sourceText')}</p>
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
            <BusyButton
              kind="primary"
              busy={busy.value === value.keepCenterConfirmation}
              disabled={busy.value !== null}
              onClick={() => choose(value.keepCenterConfirmation)}
              testid="keep-library"
            >
              {t('conflict.keepLibrary')}
            </BusyButton>
            <BusyButton
              busy={busy.value === value.saveCenterThenSyncConfirmation}
              disabled={busy.value !== null || !value.gitAvailable}
              onClick={() => choose(value.saveCenterThenSyncConfirmation)}
              testid="save-then-update"
            >
              {t('conflict.saveThenUpdate')}
            </BusyButton>
            {!value.gitAvailable ? <p class="quiet">{t('conflict.needsGit')}</p> : null}
          </div>
        </>
      ) : null}
    </Dialog>
  );
}
