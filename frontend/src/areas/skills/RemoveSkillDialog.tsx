// Removing a skill from the library: first what it takes away (the agents it is applied to,
// their entries, its versions, the subagents that use it), then the confirmation.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client } from '../../client';
import type { ExtensionRecord, SkillRemovalPreview } from '../../client/types';
import { formatList, t, tn } from '../../i18n';
import { goToArea } from '../../state/app';
import { extensionKind, extensionsView, selectedExtensionId } from '../../state/extensions';
import { agents } from '../../state/skills';
import { agentName } from '../../ui/AgentToggles';
import { BusyButton, Loading } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';

// The extension that describes an agent: the one in use, else the one kept, else any.
function extensionOf(records: readonly ExtensionRecord[], agentId: string): ExtensionRecord | undefined {
  const described = records.filter((record) => extensionKind(record.capability) === 'agent' && record.agentId === agentId);
  return described.find((record) => record.enabled && !record.removed) ?? described.find((record) => !record.removed) ?? described[0];
}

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
    // Which agents are in use: the link in an agent whose extension is not cannot be taken
    // away, and the back end refuses the removal then.
    void extensionsView.reload();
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
  const registry = extensionsView.data.value;
  const records = registry?.records ?? [];
  // An agent out of use is not among the library's agents: its extension names it.
  const nameOf = (id: string) => {
    const agent = agents.value.find((entry) => entry.id === id);
    return agent ? agentName(agent) : (extensionOf(records, id)?.name ?? id);
  };
  const inactive = registry
    ? (impact?.directAgentIds ?? []).filter(
        (id) => !records.some((record) => record.agentId === id && extensionKind(record.capability) === 'agent' && registry.activeIds.includes(record.id)),
      )
    : [];
  // Turned off in Extensions, or on already and not running yet (until the next start, or it
  // could not be loaded).
  const turnedOff = inactive.filter((id) => !extensionOf(records, id)?.enabled);
  const notRunning = inactive.filter((id) => extensionOf(records, id)?.enabled);
  const openExtensions = () => {
    const record = extensionOf(records, inactive[0]);
    if (record) selectedExtensionId.value = record.id;
    onClose();
    goToArea('extensions');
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
            disabled={!preview.value || originals.length > 0 || inactive.length > 0}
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
          {inactive.length > 0 ? (
            <div class="notice notice-warn" role="status" data-testid="remove-agent-inactive">
              <Icon name="warning" />
              <div class="notice-body">
                {turnedOff.length > 0 ? (
                  <p>{tn('remove.agentTurnedOff', turnedOff.length, { agents: formatList(turnedOff.map(nameOf)) })}</p>
                ) : null}
                {notRunning.length > 0 ? (
                  <p>{tn('remove.agentNotRunning', notRunning.length, { agents: formatList(notRunning.map(nameOf)) })}</p>
                ) : null}
                <div class="row">
                  <button type="button" class="button" data-testid="remove-open-extensions" onClick={openExtensions}>
                    {t('agents.openExtensions')}
                  </button>
                </div>
              </div>
            </div>
          ) : null}
        </div>
      ) : null}
    </Dialog>
  );
}
