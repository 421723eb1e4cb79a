// Removing a source: what it found and what stays (skills taken into the library stay there,
// applied where they are; of a source not read here, only that), then the confirmation.
import { useSignal } from '@preact/signals';
import { client } from '../../client';
import type { SourceRecord } from '../../client/types';
import { t, tn } from '../../i18n';
import { BusyButton } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { uncounted } from './sourceState';
import { sourceName } from './sourceName';

export function RemoveSourceDialog({ source, onClose }: { source: SourceRecord; onClose: () => void }) {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const managed = source.items.filter((item) => item.decision === 'managed').length;
  const remove = async () => {
    busy.value = true;
    error.value = null;
    try {
      await client.remove_source({ sourceId: source.id, confirmed: true });
      onClose();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };
  return (
    <Dialog
      title={t('remove.sourceTitle', { name: sourceName(source) })}
      onClose={onClose}
      testid="remove-source-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={onClose}>
            {t('action.keep')}
          </button>
          <BusyButton kind="danger" busy={busy.value} onClick={remove} testid="confirm-remove-source">
            {t('remove.sourceConfirm')}
          </BusyButton>
        </>
      }
    >
      <div class="impact" data-testid="source-removal-impact">
        <p class="mono">{source.locator}</p>
        {/* A source is only ever read: its folder or repository is left as it is. */}
        <p data-testid="source-place-stays">{t('remove.sourcePlaceStays')}</p>
        {uncounted(source) ? (
          <ul>
            <li>{t('remove.sourceUncounted')}</li>
          </ul>
        ) : (
          <ul>
            <li>{tn('remove.sourceFound', source.items.length)}</li>
            {managed > 0 ? <li>{tn('remove.sourceManagedStay', managed)}</li> : null}
            {source.items.length > managed ? <li>{tn('remove.sourceOthersGo', source.items.length - managed)}</li> : null}
          </ul>
        )}
      </div>
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </Dialog>
  );
}
