// An agent already has its own folder where the library skill would go: show both side by
// side and offer the one resolution the back end has, which moves the agent's folder aside as a
// saved original that can be put back later; leaving the dialog leaves the folder as it is.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client } from '../../client';
import type { AgentConflictPreview, ContentComparison } from '../../client/types';
import { newRequestId } from '../../state/resource';
import { agents, skillsView } from '../../state/skills';
import { t } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { BusyButton, Loading } from '../../ui/common';
import { Comparison } from '../../ui/Comparison';
import { Dialog } from '../../ui/Dialog';
import { errorCode } from '../../ui/errors';
import { ErrorNotice } from '../../ui/ErrorNotice';

// `onLeft` hears that the user chose to leave the agent's folder as it is (rather than only
// closing the dialog); `onResolved` is waited for after the library skill took the folder's
// place, before the dialog closes, so that what opened it (a decision the resolution settles)
// is gone by then and the focus goes to the area's list instead of the page.
export function AgentConflictDialog({
  centerId,
  agentId,
  onClose,
  onLeft,
  onResolved,
}: {
  centerId: string;
  agentId: string;
  onClose: () => void;
  onLeft?: () => void;
  onResolved?: () => Promise<unknown>;
}) {
  const preview = useSignal<AgentConflictPreview | null>(null);
  const comparison = useSignal<ContentComparison | null>(null);
  const error = useSignal<unknown>(null);
  const busy = useSignal(false);
  const agent = agents.value.find((entry) => entry.id === agentId);
  const name = agent ? agentName(agent) : agentId;
  const skill = skillsView.data.value?.skills.find((entry) => entry.id === centerId)?.name;

  const load = () => {
    preview.value = null;
    comparison.value = null;
    error.value = null;
    client
      .preview_agent_conflict({ centerId, agentId })
      .then((value) => {
        preview.value = value;
        return client.compare_agent_content({ centerId, agentId });
      })
      .then((value) => (comparison.value = value))
      .catch((failure) => (error.value = failure));
  };
  useEffect(load, [centerId, agentId]);

  const resolve = async () => {
    if (!preview.value) return;
    busy.value = true;
    error.value = null;
    try {
      await client.resolve_agent_conflict({
        request: {
          centerId,
          agentId,
          candidateItemId: preview.value.candidateItemId,
          choice: 'use_center',
          previewToken: preview.value.useCenterToken,
          requestId: newRequestId(),
        },
      });
      // The folder is the library's link now, whatever reading the views again comes to.
      await onResolved?.().catch(() => {});
      onClose();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  return (
    <Dialog
      title={skill ? t('conflict.ownFolder', { agent: name, name: skill }) : t('conflict.agentTitle', { agent: name })}
      onClose={onClose}
      testid="agent-conflict-dialog"
      wide
      footer={
        <>
          {/* The safe choice, first, is the one drawn as the main one. */}
          <button
            type="button"
            class="button button-primary"
            data-testid="keep-agent-folder"
            onClick={() => {
              onLeft?.();
              onClose();
            }}
          >
            {t('conflict.leaveAgentFolder', { agent: name })}
          </button>
          <BusyButton busy={busy.value} disabled={!preview.value} onClick={resolve} testid="use-library">
            {t('conflict.useLibrary')}
          </BusyButton>
        </>
      }
    >
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {errorCode(error.value) === 'agent_conflict_stale' ? (
        <div class="row">
          <button type="button" class="button" data-testid="conflict-look-again" onClick={load}>
            {t('action.lookAgain')}
          </button>
        </div>
      ) : null}
      {!preview.value && !error.value ? <Loading /> : null}
      {preview.value ? (
        <>
          <p>{t('conflict.agentText', { agent: name, path: preview.value.entryPath })}</p>
          <p class="quiet">
            {preview.value.relation === 'same' ? t('conflict.relationSame') : t('conflict.relationDifferent')}
          </p>
          <p>{t('conflict.keptAsOriginal')}</p>
        </>
      ) : null}
      {comparison.value ? (
        <Comparison comparison={comparison.value} leftLabel={t('compare.library')} rightLabel={t('compare.agentFolder', { agent: name })} />
      ) : null}
    </Dialog>
  );
}
