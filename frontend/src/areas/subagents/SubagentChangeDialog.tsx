// A save or a delete of a subagent, as its preview describes it: on each agent concerned,
// what is written or taken away and in which files. Confirming sends the same request with
// the preview's confirmation; when the agents' files changed meanwhile the preview is taken
// again.
import { useSignal } from '@preact/signals';
import type { SubagentAction, SubagentAgentChange, SubagentEntry, SubagentsView } from '../../client/types';
import { confirmChange, requestChange, type ChangeOutcome, type PendingChange } from '../../state/subagents';
import { catalogues, language, t, tryT } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { BusyButton } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { errorCode } from '../../ui/errors';
import { CodeDetails } from '../../ui/ErrorNotice';
import { SubagentFailure } from './ChangedFile';

const hasText = (key: string) => key in catalogues[language.value];

// What an agent's extension notes about a subagent, in words; a note the catalogue does not
// know is said in general words, with its code under the details.
export function diagnosticText(code: string): string {
  return tryT(`subagentDiagnostic.${code}`, tryT(`error.${code}`, t('subagentDiagnostic.other')));
}

export function Diagnostic({ code }: { code: string }) {
  const known = hasText(`subagentDiagnostic.${code}`) || hasText(`error.${code}`);
  return (
    <span class="quiet" data-testid="subagent-diagnostic">
      {diagnosticText(code)}
      {known ? null : <CodeDetails code={code} />}
    </span>
  );
}

export function AgentChanges({ changes }: { changes: readonly SubagentAgentChange[] }) {
  return (
    <ul class="originals" data-testid="subagent-changes">
      {changes.map((change) => (
        <li key={`${change.agent.id}-${change.action}`} data-agent={change.agent.id}>
          <strong>
            {change.action === 'install'
              ? t('subagents.writeInto', { agent: agentName(change.agent) })
              : t('subagents.removeFrom', { agent: agentName(change.agent) })}
          </strong>
          {change.paths.map((path) => (
            <span key={path} class="mono quiet">
              {path}
            </span>
          ))}
          {change.diagnostics.map((code) => (
            <Diagnostic key={code} code={code} />
          ))}
        </li>
      ))}
    </ul>
  );
}

export function SubagentChangeDialog({
  pending: initial,
  name,
  entry,
  view,
  onClose,
  onDone,
}: {
  pending: PendingChange;
  name: string;
  // The subagent and its view, for a change stopped by a file changed outside Corvane.
  entry?: SubagentEntry | null;
  view?: SubagentsView | null;
  onClose: () => void;
  onDone: (outcome: ChangeOutcome) => void;
}) {
  const pending = useSignal(initial);
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const action: SubagentAction = pending.value.request.action;
  const removing = action.kind === 'delete';

  const confirm = async () => {
    busy.value = true;
    error.value = null;
    try {
      onDone(await confirmChange(pending.value));
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  const lookAgain = async () => {
    busy.value = true;
    error.value = null;
    try {
      const outcome = await requestChange(action);
      if (outcome.kind === 'confirm') pending.value = outcome.pending;
      else onDone(outcome);
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  const changes = pending.value.preview.agents;
  return (
    <Dialog
      title={removing ? t('subagents.deleteTitle', { name }) : t('subagents.saveTitle', { name })}
      onClose={onClose}
      testid="subagent-change-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={onClose}>
            {removing ? t('action.keep') : t('action.cancel')}
          </button>
          <BusyButton kind={removing ? 'danger' : 'primary'} busy={busy.value} onClick={confirm} testid="confirm-subagent-change">
            {removing ? t('subagents.delete') : t('subagents.saveAndUpdate')}
          </BusyButton>
        </>
      }
    >
      <p>
        {removing
          ? changes.length === 0
            ? t('subagents.deleteNowhere')
            : t('subagents.deleteText')
          : t('subagents.saveText')}
      </p>
      {changes.length > 0 ? <AgentChanges changes={changes} /> : null}
      {error.value ? (
        <SubagentFailure error={error.value} action={removing ? 'delete' : 'save'} entry={entry ?? null} view={view ?? null} />
      ) : null}
      {errorCode(error.value) === 'preview_stale' ? (
        <div class="row">
          <button type="button" class="button" data-testid="subagent-look-again" onClick={lookAgain}>
            {t('action.lookAgain')}
          </button>
        </div>
      ) : null}
    </Dialog>
  );
}
