// Removing a skill from the library: first what it takes away (the agents it is applied to,
// their entries, its versions, the subagents that use it), then the confirmation.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client } from '../../client';
import type { SkillRemovalPreview } from '../../client/types';
import { t, tn } from '../../i18n';
import { agents } from '../../state/skills';
import { agentName } from '../../ui/AgentToggles';
import { BusyButton, Loading } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';

export function RemoveSkillDialog({ centerId, onClose, onRemoved }: { centerId: string; onClose: () => void; onRemoved: () => void }) {
  const preview = useSignal<SkillRemovalPreview | null>(null);
  const error = useSignal<unknown>(null);
  const busy = useSignal(false);
  useEffect(() => {
    try {
      client
        .preview_skill_removal({ centerId })
        .then((value) => (preview.value = value))
        .catch((failure) => (error.value = failure));
    } catch (failure) {
      error.value = failure;
    }
  }, [centerId]);

  const remove = async () => {
    if (!preview.value) return;
    busy.value = true;
    error.value = null;
    try {
      await client.remove_skill({ centerId, confirmation: preview.value.confirmation });
      onRemoved();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  const impact = preview.value?.impact;
  const originals = preview.value?.originalContents ?? [];
  const nameOf = (id: string) => {
    const agent = agents.value.find((entry) => entry.id === id);
    return agent ? agentName(agent) : id;
  };
  return (
    <Dialog
      title={impact ? t('remove.skillTitle', { name: impact.name }) : t('remove.skillTitleLoading')}
      onClose={onClose}
      testid="remove-skill-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={onClose}>
            {t('action.keep')}
          </button>
          <BusyButton
            kind="danger"
            busy={busy.value}
            disabled={!preview.value || originals.length > 0}
            onClick={remove}
            testid="confirm-remove-skill"
          >
            {t('remove.skillConfirm')}
          </BusyButton>
        </>
      }
    >
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {!preview.value && !error.value ? <Loading /> : null}
      {impact ? (
        <div class="impact" data-testid="removal-impact">
          {/* Only what goes with the skill is listed under the intro; no agent is a sentence of its own. */}
          {impact.directAgentIds.length === 0 ? <p>{t('remove.noAgents')}</p> : null}
          {impact.directAgentIds.length > 0 ||
          impact.managedEntryPaths.length > 0 ||
          impact.versionCount > 0 ||
          impact.subagents.length > 0 ? (
            <>
              <p>{t('remove.skillIntro')}</p>
              <ul>
                {impact.directAgentIds.length > 0 ? (
                  <li>{t('remove.agents', { agents: impact.directAgentIds.map(nameOf).join(', ') })}</li>
                ) : null}
                {impact.managedEntryPaths.map((path) => (
                  <li key={path} class="mono">
                    {t('remove.entry', { path })}
                  </li>
                ))}
                {impact.versionCount > 0 ? <li>{tn('remove.versions', impact.versionCount)}</li> : null}
                {impact.subagents.map((subagent) => (
                  <li key={subagent.subagentId}>{t('remove.subagent', { name: subagent.name })}</li>
                ))}
              </ul>
            </>
          ) : null}
          {originals.length > 0 ? (
            <div class="notice notice-warn" role="status">
              <p>{tn('remove.originalsFirst', originals.length)}</p>
            </div>
          ) : null}
        </div>
      ) : null}
    </Dialog>
  );
}
