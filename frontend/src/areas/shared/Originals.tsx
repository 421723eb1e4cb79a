// The folders agents had where a library skill took their place, kept as saved originals:
// each can be put back into the agent (after a look at what that does) or exported to a new
// folder the user chooses.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client, shell } from '../../client';
import type { AgentOriginal, AgentOriginalRestorePreview } from '../../client/types';
import { newRequestId } from '../../state/resource';
import { formatSeconds, t } from '../../i18n';
import { BusyButton, Loading } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { errorCode } from '../../ui/errors';
import { ErrorNotice } from '../../ui/ErrorNotice';

function RestoreOriginalDialog({
  original,
  skillName,
  agentName,
  onClose,
}: {
  original: AgentOriginal;
  skillName: string;
  agentName: string;
  onClose: () => void;
}) {
  const preview = useSignal<AgentOriginalRestorePreview | null>(null);
  const error = useSignal<unknown>(null);
  const busy = useSignal(false);
  const load = () => {
    preview.value = null;
    error.value = null;
    client
      .preview_agent_original_restore({ centerId: original.centerId, agentId: original.agentId, originalId: original.id })
      .then((value) => (preview.value = value))
      .catch((failure) => (error.value = failure));
  };
  useEffect(load, [original.id]);

  const restore = async () => {
    if (!preview.value) return;
    busy.value = true;
    error.value = null;
    try {
      await client.restore_agent_original({
        request: {
          centerId: original.centerId,
          agentId: original.agentId,
          originalId: original.id,
          confirmation: preview.value.confirmation,
          requestId: newRequestId(),
        },
      });
      onClose();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  const shown = preview.value?.original ?? original;
  return (
    <Dialog
      title={t('originals.restoreTitle', { agent: agentName })}
      onClose={onClose}
      testid="restore-original-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={onClose}>
            {t('action.cancel')}
          </button>
          <BusyButton kind="primary" busy={busy.value} disabled={!preview.value} onClick={restore} testid="confirm-restore-original">
            {t('originals.restore')}
          </BusyButton>
        </>
      }
    >
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {errorCode(error.value) === 'agent_conflict_stale' ? (
        <div class="row">
          <button type="button" class="button" onClick={load}>
            {t('action.lookAgain')}
          </button>
        </div>
      ) : null}
      {!preview.value && !error.value ? <Loading /> : null}
      {preview.value ? (
        <>
          <p>{t('originals.restoreText', { agent: agentName, skill: skillName })}</p>
          <dl class="facts">
            <dt>{t('originals.place')}</dt>
            <dd class="mono">{shown.entryPath}</dd>
            <dt>{t('originals.savedAt')}</dt>
            <dd>{formatSeconds(shown.createdAt)}</dd>
          </dl>
          <p class="quiet">{t('originals.restoreKeeps', { skill: skillName })}</p>
        </>
      ) : null}
    </Dialog>
  );
}

export function OriginalsList({
  originals,
  skillName,
  agentName,
  label,
}: {
  originals: readonly AgentOriginal[];
  skillName: (centerId: string) => string;
  agentName: (agentId: string) => string;
  // What each row is named by: the agent (in a skill's detail) or the skill (in an agent's).
  label: 'agent' | 'skill';
}) {
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const exported = useSignal<string | null>(null);
  const restoring = useSignal<AgentOriginal | null>(null);

  const exportOriginal = async (original: AgentOriginal) => {
    busy.value = original.id;
    error.value = null;
    exported.value = null;
    try {
      const destination = await shell.showSaveDialog({
        title: t('originals.exportTitle'),
        defaultPath: `${skillName(original.centerId)}-${agentName(original.agentId)}`,
      });
      if (!destination) return;
      const result = await client.export_agent_original({
        request: { centerId: original.centerId, originalId: original.id, destination, requestId: newRequestId() },
      });
      exported.value = result.value;
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };

  return (
    <>
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {exported.value ? (
        <div class="notice" role="status" data-testid="original-exported">
          <p>{t('originals.exported', { path: exported.value })}</p>
        </div>
      ) : null}
      <ul class="originals">
        {originals.map((original) => (
          <li key={original.id} data-testid="original" data-skill={skillName(original.centerId)}>
            <strong>{label === 'agent' ? agentName(original.agentId) : skillName(original.centerId)}</strong>
            <span class="mono quiet">{original.entryPath}</span>
            <span class="quiet">{t('originals.savedOn', { time: formatSeconds(original.createdAt) })}</span>
            <div class="row">
              <button type="button" class="button" data-testid="restore-original" onClick={() => (restoring.value = original)}>
                {t('originals.putBack')}
              </button>
              <BusyButton busy={busy.value === original.id} onClick={() => exportOriginal(original)} testid="export-original">
                {t('originals.export')}
              </BusyButton>
            </div>
          </li>
        ))}
      </ul>
      {restoring.value ? (
        <RestoreOriginalDialog
          original={restoring.value}
          skillName={skillName(restoring.value.centerId)}
          agentName={agentName(restoring.value.agentId)}
          onClose={() => (restoring.value = null)}
        />
      ) : null}
    </>
  );
}
