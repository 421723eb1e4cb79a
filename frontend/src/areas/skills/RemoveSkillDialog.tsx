// Removing a skill from the library: first what it takes away (the agents it is applied to,
// their entries, its versions, the subagents that use it, and changes made in the library copy
// that are kept nowhere else), then the confirmation.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client } from '../../client';
import type { ContentChange, SkillDetail, SkillRemovalPreview } from '../../client/types';
import { formatList, formatNumber, language, t, tn } from '../../i18n';
import { goToArea } from '../../state/app';
import { candidates, readDiscoveryAgain } from '../../state/discovery';
import { agentExtensionOf, agentExtensionRunning, extensionsView, selectedExtensionId } from '../../state/extensions';
import { detail, occupiedWhereLinked } from '../../state/skills';
import { agentNameById } from '../../state/agents';
import { BusyButton, Loading } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { errorCode } from '../../ui/errors';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { comparedCandidate } from './sourceCompare';

// The agents of a list that names what goes, one after the other in the language's way: "Claude
// Code, Codex", "Claude Code、Codex".
const enumerate = (names: readonly string[]) => new Intl.ListFormat(language.value, { type: 'conjunction', style: 'narrow' }).format(names);

// The changes made in the library copy, file by file, where the page can tell them: against the
// skill's found copy in its source while that copy holds the very content last kept in the
// library. A found copy that changed since holds its own changes too, and is not listed. The
// found skills of a folder or an agent's folder carry no content hash: the comparison's own
// side of the source tells then.
function useLibraryChanges(skill: SkillDetail | null): { changes: ContentChange[]; more: number } | null {
  const changes = useSignal<{ changes: ContentChange[]; more: number } | null>(null);
  const compared = skill && skill.contentHealth === 'modified' ? comparedCandidate(candidates.value, skill) : undefined;
  const itemId = compared && (!compared.content_hash || compared.content_hash === skill!.artifactHash) ? compared.id : null;
  useEffect(() => {
    changes.value = null;
    if (!itemId || !skill) return;
    let stopped = false;
    client
      .compare_discovery_content({ itemId })
      .then((comparison) => {
        if (stopped || comparison.incoming.contentHash !== skill.artifactHash) return;
        changes.value = { changes: comparison.changes, more: Math.max(0, comparison.totalChanges - comparison.changes.length) };
      })
      // Without the list the warning still stands.
      .catch(() => {});
    return () => {
      stopped = true;
    };
  }, [itemId, skill?.artifactHash, skill?.document?.contentHash]);
  return changes.value;
}

// What the library copy's changes are, from the library's side: a file only in the found copy
// was removed in the library, one only in the library was added there.
const libraryChangeWord = (change: ContentChange) =>
  change.change === 'modified' ? t('compare.modified') : change.change === 'added' ? t('compare.removed') : t('compare.added');

// Changes in the library copy that are not kept as a version go with the skill, and so do its
// versions: keeping them as a version first would not keep them. A copy of the skill's folder
// is the way to keep them; its place is shown through an agent it is applied to, or named by
// the link an agent reaches it through. Taking the skill out in Discovery says it in its words.
const k_unkept_words = {
  remove: { plain: 'remove.unkeptChanges', show: 'remove.unkeptChangesShow', at: 'remove.unkeptChangesAt' },
  takeOut: { plain: 'discovery.unkeptChanges', show: 'discovery.unkeptChangesShow', at: 'discovery.unkeptChangesAt' },
} as const;

export function UnkeptChanges({ skill, takingOut = false }: { skill: SkillDetail; takingOut?: boolean }) {
  const reveal = useSignal<{ busy: boolean; error: unknown }>({ busy: false, error: null });
  const listed = useLibraryChanges(skill);
  const shown = skill.applications.find(
    ({ application }) => application.state === 'enabled' && application.actions.includes('reveal'),
  );
  const linked = shown
    ? undefined
    : skill.applications.find(({ application }) => application.state === 'enabled' && !!application.entryPath);
  const words = k_unkept_words[takingOut ? 'takeOut' : 'remove'];
  const show = async () => {
    if (!shown) return;
    reveal.value = { busy: true, error: null };
    try {
      await client.reveal_skill_location({ centerId: skill.id, agentId: shown.agent.id });
      reveal.value = { busy: false, error: null };
    } catch (failure) {
      reveal.value = { busy: false, error: failure };
    }
  };
  return (
    <div class="notice notice-warn" role="alert" data-testid="remove-unkept-changes">
      <Icon name="warning" />
      <div class="notice-body">
        <p>
          {shown
            ? t(words.show)
            : linked
              ? t(words.at, { path: linked.application.entryPath! })
              : t(words.plain)}
        </p>
        {listed && listed.changes.length > 0 ? (
          <>
            <p>{t('remove.unkeptFiles')}</p>
            <ul class="changes" data-testid="remove-changed-files">
              {listed.changes.map((change) => (
                <li key={change.path} data-change={change.change}>
                  <span class="change-kind">{libraryChangeWord(change)}</span> <span class="mono">{change.path}</span>
                </li>
              ))}
              {listed.more > 0 ? <li class="quiet">{t('compare.more', { count: formatNumber(listed.more) })}</li> : null}
            </ul>
          </>
        ) : null}
        {reveal.value.error ? <ErrorNotice error={reveal.value.error} /> : null}
        {shown ? (
          <div class="row">
            <BusyButton busy={reveal.value.busy} onClick={show} testid="remove-reveal-skill">
              <Icon name="folder" /> {t('skills.reveal')}
            </BusyButton>
          </div>
        ) : null}
      </div>
    </div>
  );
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
    // Whether the library copy has changes of its own: it may have been edited through an
    // agent's link since the detail was read.
    if (detail.data.value?.id === centerId) void detail.reload();
  }, [centerId]);

  const remove = async () => {
    if (!preview.value) return;
    busy.value = true;
    error.value = null;
    try {
      await client.remove_skill({ centerId, confirmation: preview.value.confirmation });
      readDiscoveryAgain();
      onRemoved();
    } catch (failure) {
      error.value = failure;
      // Something changed since the preview, such as an edit made through an agent's link: the
      // dialog shows what the removal would take now, and the user confirms that.
      if (errorCode(failure) === 'preview_stale') {
        if (detail.data.value?.id === centerId) void detail.reload();
        try {
          preview.value = await client.preview_skill_removal({ centerId });
        } catch (again) {
          error.value = again;
        }
      }
    } finally {
      busy.value = false;
    }
  };

  const impact = preview.value?.impact;
  const shown = detail.data.value;
  const skill = shown && shown.id === centerId ? shown : null;
  const originals = preview.value?.originalContents ?? [];
  // The agents whose folder holds the skill's link: not one whose own content took its place.
  const linkedAgents = (impact?.directAgentIds ?? []).filter(
    (id) => !skill?.applications.some(({ agent, application }) => agent.id === id && occupiedWhereLinked(application)),
  );
  const registry = extensionsView.data.value;
  const records = registry?.records ?? [];
  // An agent out of use is not among the library's agents: it is named as it was listed, or by
  // its extension.
  const nameOf = agentNameById;
  const inactive = registry
    ? (impact?.directAgentIds ?? []).filter(
        (id) => !agentExtensionRunning(registry, id),
      )
    : [];
  // Removed from Extensions (brought back there), turned off there, or on already and not
  // running yet (until the next start, or it could not be loaded).
  const removed = inactive.filter((id) => agentExtensionOf(records, id)?.removed ?? true);
  const turnedOff = inactive.filter((id) => !removed.includes(id) && !agentExtensionOf(records, id)!.enabled);
  const notRunning = inactive.filter((id) => !removed.includes(id) && !turnedOff.includes(id));
  const openExtensions = () => {
    const record = agentExtensionOf(records, inactive[0]);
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
            disabled={!preview.value || originals.length > 0 || inactive.length > 0 || (impact?.subagents.length ?? 0) > 0}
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
          {impact.directAgentIds.length > 0 || impact.managedEntryPaths.length > 0 || impact.versionCount > 0 ? (
            <>
              <p>{t('remove.skillIntro')}</p>
              <ul>
                {linkedAgents.length > 0 ? <li>{t('remove.agents', { agents: enumerate(linkedAgents.map(nameOf)) })}</li> : null}
                {impact.managedEntryPaths.map((path) => {
                  // Where the agent's own content took the link's place, that content stays:
                  // only the record of the link goes.
                  const own = skill?.applications.find(
                    ({ application }) => application.entryPath === path && occupiedWhereLinked(application),
                  );
                  return (
                    <li key={path} class="mono" data-testid="remove-entry" data-kept={own ? 'yes' : undefined}>
                      {own ? t('remove.entryKept', { agent: nameOf(own.agent.id), path }) : t('remove.entry', { path })}
                    </li>
                  );
                })}
                {impact.versionCount > 0 ? <li>{tn('remove.versions', impact.versionCount)}</li> : null}
              </ul>
            </>
          ) : null}
          {skill?.contentHealth === 'modified' ? <UnkeptChanges skill={skill} /> : null}
          {/* The library keeps a skill that subagents use: they are named, with what to do. */}
          {impact.subagents.length > 0 ? (
            <div class="notice notice-warn" role="status" data-testid="remove-subagents-first">
              <p>{tn('remove.subagentsFirst', impact.subagents.length, { names: formatList(impact.subagents.map((subagent) => subagent.name)) })}</p>
            </div>
          ) : null}
          {originals.length > 0 ? (
            <div class="notice notice-warn" role="status">
              <p>
                {tn('remove.originalsFirst', originals.length, {
                  agents: formatList([...new Set(originals.map((original) => original.agentId))].map(nameOf)),
                })}
              </p>
            </div>
          ) : null}
          {inactive.length > 0 ? (
            <div class="notice notice-warn" role="status" data-testid="remove-agent-inactive">
              <Icon name="warning" />
              <div class="notice-body">
                {removed.length > 0 ? (
                  <p>{tn('remove.agentRemoved', removed.length, { agents: formatList(removed.map(nameOf)) })}</p>
                ) : null}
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
