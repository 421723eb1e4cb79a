// The skills a batch of decisions would take out of the library, with what each touches;
// nothing changes until the user confirms.
import { useRef } from 'preact/hooks';
import { t, tn } from '../../i18n';
import { BusyButton, WorkingLine } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { confirmation, confirmFailure, confirming, confirmPending, keepConfirmed, nameOrder } from './decisions';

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

// While the confirmed batch runs the dialog stays: it cannot be called back, so keeping the
// skills, the close button and Escape do nothing then, and the dialog shows that the work runs,
// then its failure; it closes once the skills are out. "Keep it" stays where the focus can
// reach it (it is only marked unavailable), so the focus stays inside the dialog meanwhile.
export function UnmanageDialog() {
  const keep = useRef<HTMLButtonElement>(null);
  const pending = confirmation.value;
  if (!pending) return null;
  const running = confirming.value;
  const count = pending.preview.removals.length;
  const removals = [...pending.preview.removals].sort(
    (a, b) => nameOrder.compare(a.name, b.name) || nameOrder.compare(a.relativePath, b.relativePath),
  );
  return (
    <Dialog
      title={tn('discovery.unmanageTitle', count)}
      onClose={keepConfirmed}
      testid="unmanage-dialog"
      footer={
        <>
          <button
            ref={keep}
            type="button"
            class="button"
            data-autofocus
            data-testid="keep-unmanage"
            aria-disabled={running ? 'true' : undefined}
            onClick={keepConfirmed}
          >
            {t('action.keep')}
          </button>
          <BusyButton
            kind="danger"
            busy={running}
            testid="confirm-unmanage"
            onClick={() => {
              // The button turns unavailable while the work runs: the focus waits on "Keep it".
              keep.current?.focus();
              void confirmPending();
            }}
          >
            {tn('discovery.unmanageConfirm', count)}
          </BusyButton>
        </>
      }
    >
      <p>{tn('discovery.unmanageIntro', count)}</p>
      <ul class="impact">
        {removals.map((removal) => (
          <li key={removal.itemId} data-testid="unmanage-removal" data-name={removal.name}>
            <strong>{removal.name}</strong>
            <div class="quiet mono">{removal.sourceLocation} · {removal.relativePath}</div>
            <div class="quiet">{removalText(removal.references)}</div>
          </li>
        ))}
      </ul>
      {running ? <WorkingLine text={tn('discovery.takingOut', count)} testid="unmanage-running" /> : null}
      {!running && confirmFailure.value ? <ErrorNotice error={confirmFailure.value} /> : null}
    </Dialog>
  );
}
