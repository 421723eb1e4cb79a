// The skills a batch of decisions would take out of the library, with what each touches;
// nothing changes until the user confirms.
import { useSignal } from '@preact/signals';
import { t, tn } from '../../i18n';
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
      title={tn('discovery.unmanageTitle', pending.preview.removals.length)}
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
              {[
                tn('discovery.removalAgents', removal.references.directAgentIds.length),
                tn('discovery.removalEntries', removal.references.managedEntryPaths.length),
                tn('discovery.removalVersions', removal.references.versionCount),
                tn('discovery.removalSubagents', removal.references.subagents.length),
              ].join(' · ')}
            </div>
          </li>
        ))}
      </ul>
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </Dialog>
  );
}
