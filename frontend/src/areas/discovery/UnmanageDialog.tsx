// The skills a batch of decisions would take out of the library, with what each touches;
// nothing changes until the user confirms.
import { useSignal } from '@preact/signals';
import { formatNumber, t } from '../../i18n';
import { BusyButton } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { confirmation, confirmPending } from './decisions';

export function UnmanageDialog() {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const pending = confirmation.value;
  if (!pending) return null;
  const close = () => (confirmation.value = null);
  return (
    <Dialog
      title={t('discovery.unmanageTitle', { count: formatNumber(pending.preview.removals.length) })}
      onClose={close}
      testid="unmanage-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={close}>
            {t('action.keep')}
          </button>
          <BusyButton
            kind="danger"
            busy={busy.value}
            testid="confirm-unmanage"
            onClick={async () => {
              busy.value = true;
              error.value = null;
              try {
                await confirmPending();
              } catch (failure) {
                error.value = failure;
              } finally {
                busy.value = false;
              }
            }}
          >
            {t('discovery.unmanageConfirm')}
          </BusyButton>
        </>
      }
    >
      <p>{t('discovery.unmanageIntro')}</p>
      <ul class="impact">
        {pending.preview.removals.map((removal) => (
          <li key={removal.itemId}>
            <strong>{removal.name}</strong>
            <div class="quiet mono">{removal.sourceLocation} · {removal.relativePath}</div>
            <div class="quiet">
              {t('discovery.removalDetails', {
                agents: formatNumber(removal.references.directAgentIds.length),
                entries: formatNumber(removal.references.managedEntryPaths.length),
                versions: formatNumber(removal.references.versionCount),
                subagents: formatNumber(removal.references.subagents.length),
              })}
            </div>
          </li>
        ))}
      </ul>
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </Dialog>
  );
}
