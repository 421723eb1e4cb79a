// The skills a batch of decisions would take out of the library, with what each touches;
// nothing changes until the user confirms.
import { useSignal } from '@preact/signals';
import { t, tn } from '../../i18n';
import { BusyButton } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { confirmation, confirmPending } from './decisions';

// What goes with one skill, naming only what there is.
function removalText(references: {
  directAgentIds: readonly string[];
  managedEntryPaths: readonly string[];
  versionCount: number;
  subagents: readonly unknown[];
}): string {
  const parts = [
    references.directAgentIds.length > 0 ? tn('discovery.removalAgents', references.directAgentIds.length) : null,
    references.managedEntryPaths.length > 0 ? tn('discovery.removalEntries', references.managedEntryPaths.length) : null,
    references.versionCount > 0 ? tn('discovery.removalVersions', references.versionCount) : null,
    references.subagents.length > 0 ? tn('discovery.removalSubagents', references.subagents.length) : null,
  ].filter((part): part is string => part !== null);
  return parts.length > 0 ? parts.join(' · ') : t('discovery.removalNothing');
}

export function UnmanageDialog() {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const pending = confirmation.value;
  if (!pending) return null;
  const close = () => (confirmation.value = null);
  const count = pending.preview.removals.length;
  return (
    <Dialog
      title={tn('discovery.unmanageTitle', count)}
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
            {tn('discovery.unmanageConfirm', count)}
          </BusyButton>
        </>
      }
    >
      <p>{tn('discovery.unmanageIntro', count)}</p>
      <ul class="impact">
        {pending.preview.removals.map((removal) => (
          <li key={removal.itemId}>
            <strong>{removal.name}</strong>
            <div class="quiet mono">{removal.sourceLocation} · {removal.relativePath}</div>
            <div class="quiet">{removalText(removal.references)}</div>
          </li>
        ))}
      </ul>
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </Dialog>
  );
}
