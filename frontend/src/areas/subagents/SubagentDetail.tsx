// One subagent: when to use it, its role prompt and member skills, and its state on every
// agent: whether it is installed and current, what its member skills lack on that agent,
// the agent's own files it writes or would write, and installing or uninstalling it there.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client } from '../../client';
import type {
  AgentDescriptor,
  SubagentCapability,
  SubagentEntry,
  SubagentInstallationState,
  SubagentPreview,
  SubagentsView,
} from '../../client/types';
import {
  keptFilesOf,
  previewOnAgent,
  rememberKeptFiles,
  requestChange,
  subagentsView,
  type ChangeOutcome,
} from '../../state/subagents';
import { area } from '../../state/app';
import { commandApplication, showSkill, skillsView } from '../../state/skills';
import { t, tryT } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { Badge, BusyButton, type Tone } from '../../ui/common';
import { describeError, errorCode } from '../../ui/errors';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon, type IconName } from '../../ui/Icon';
import { Diagnostic, diagnosticText } from './SubagentChangeDialog';
import { changedPlaces, changedSentences, SubagentFailure } from './ChangedFile';

const k_states: Record<string, { tone: Tone; icon: IconName }> = {
  installed: { tone: 'good', icon: 'check' },
  not_installed: { tone: 'neutral', icon: 'off' },
  outdated: { tone: 'warn', icon: 'refresh' },
  changed: { tone: 'warn', icon: 'warning' },
  missing: { tone: 'warn', icon: 'warning' },
  unavailable: { tone: 'bad', icon: 'blocked' },
};

export function configurationWord(state: string): string {
  return tryT(`subagentState.${state}`, state);
}

interface AgentSlot {
  agent: AgentDescriptor | null;
  agentId: string;
  capability: SubagentCapability | null;
  // Why an agent named by an installation cannot be used now.
  reference: string | null;
}

function slotFor(view: SubagentsView, agentId: string): AgentSlot {
  const usable = view.agents.find((entry) => entry.agent.id === agentId);
  if (usable) return { agent: usable.agent, agentId, capability: usable.capability, reference: null };
  const named = view.agentReferences.find((entry) => entry.agent.id === agentId);
  return { agent: named?.agent ?? null, agentId, capability: null, reference: named?.state ?? 'not_found' };
}

type FilesState = { preview: SubagentPreview } | { error: unknown } | null;

// The reason a member skill holds an install back that applying the skill to the agent settles.
const k_not_applied = 'subagent_dependencies_not_enabled';

// The library skill a member names, when the library has it.
function librarySkill(nameKey: string, name: string | undefined) {
  const wanted = [nameKey, name ?? nameKey].map((value) => value.toLocaleLowerCase());
  return skillsView.data.value?.skills.find((skill) => wanted.includes(skill.name.toLocaleLowerCase())) ?? null;
}

// Applies a member skill the agent lacks, from the subagent's card: the card is read again after
// it, so that the install it held back is offered. A folder of the agent's own in the way is
// settled in the skill's detail, which the failure leads to.
function ApplyMember({ nameKey, name, agentId, agent }: { nameKey: string; name: string; agentId: string; agent: string }) {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const skill = librarySkill(nameKey, name);
  if (!skill) return null;
  const apply = async () => {
    busy.value = true;
    error.value = null;
    try {
      await commandApplication(skill.id, agentId, 'enable');
      await Promise.all([subagentsView.reload(), skillsView.reload()]);
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };
  return (
    <div data-testid={`apply-member-${nameKey}`}>
      <BusyButton kind="primary" busy={busy.value} onClick={apply} testid={`apply-member-${agentId}`}>
        {t('subagents.applyMember', { skill: name, agent })}
      </BusyButton>
      {error.value ? (
        <>
          <ErrorNotice error={error.value} />
          {errorCode(error.value) === 'target_occupied' ? (
            <button
              type="button"
              class="button"
              onClick={() => {
                showSkill(skill.id);
                area.value = 'skills';
              }}
            >
              {t('subagents.openSkill', { skill: name })}
            </button>
          ) : null}
        </>
      ) : null}
    </div>
  );
}

// Follows an operation whose clean-up was still to run until it is done.
async function followCleanup(operationId: string, stopped: () => boolean) {
  for (let attempt = 0; attempt < 30 && !stopped(); ++attempt) {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const state = await client.subagent_operation({ operationId });
    if (!state || !state.cleanupPending) return;
  }
}

function InstallationRow({
  entry,
  installation,
  slot,
  onOutcome,
}: {
  entry: SubagentEntry;
  installation: SubagentInstallationState;
  slot: AgentSlot;
  onOutcome: (outcome: ChangeOutcome) => void;
}) {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  // Which click the failure shown answers: each failed click says its failure anew.
  const attempt = useSignal(0);
  const failedAction = useSignal<'install' | 'uninstall'>('install');
  const files = useSignal<FilesState>(null);
  const cleaning = useSignal(false);
  // Looking again reads the agents' files anew, though the snapshot says the same.
  const looks = useSignal(0);
  const looking = useSignal(false);
  const name = slot.agent ? agentName(slot.agent) : slot.agentId;
  const usable = slot.reference === null;
  const state = k_states[installation.configurationState] ?? { tone: 'neutral' as Tone, icon: 'dot' as IconName };
  const supported = slot.capability?.supported ?? false;
  const stateKey = [
    entry.subagent.id,
    entry.subagent.revision,
    installation.installed,
    installation.revision,
    installation.configurationState,
    ...installation.dependencyIssues.map((issue) => `${issue.nameKey}=${issue.reasonCode}`),
  ].join(':');

  // The members the agent lacks are applied from here: the library's skills are read for them.
  const lacking = installation.dependencyIssues.some((issue) => issue.reasonCode === k_not_applied);
  useEffect(() => {
    if (lacking && !skillsView.data.value && !skillsView.loading.value) void skillsView.reload();
  }, [lacking]);

  // The files the agent keeps the subagent in: those an install writes, or those it wrote.
  useEffect(() => {
    // An agent that takes no subagents has nothing to show until one is recorded there.
    if (!usable || (!supported && !installation.installed)) return;
    let stopped = false;
    files.value = null;
    previewOnAgent(installation.installed ? 'uninstall' : 'install', entry.subagent.id, slot.agentId)
      .then((preview) => {
        if (installation.installed) {
          const kept = preview.agents.filter((change) => change.agent.id === slot.agentId).flatMap((change) => change.paths);
          rememberKeptFiles(entry.subagent.id, slot.agentId, installation.revision, kept);
        }
        if (!stopped) files.value = { preview };
      })
      .catch((failure) => !stopped && (files.value = { error: failure }));
    return () => {
      stopped = true;
    };
  }, [stateKey, looks.value]);

  const lookAgain = async () => {
    looking.value = true;
    error.value = null;
    try {
      await subagentsView.reload();
    } finally {
      looks.value += 1;
      looking.value = false;
    }
  };

  const run = async (kind: 'install' | 'uninstall') => {
    busy.value = true;
    error.value = null;
    failedAction.value = kind;
    try {
      const outcome = await requestChange({ kind, agentId: slot.agentId, subagentId: entry.subagent.id });
      onOutcome(outcome);
      if (outcome.kind === 'done' && outcome.result.cleanupPending && outcome.result.operationId) {
        cleaning.value = true;
        await followCleanup(outcome.result.operationId, () => !cleaning.value);
        cleaning.value = false;
      }
    } catch (failure) {
      attempt.value += 1;
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  const previewPaths = files.value && 'preview' in files.value ? files.value.preview.agents.flatMap((change) => change.paths) : [];
  const planned = files.value && 'preview' in files.value ? files.value.preview.agents.flatMap((change) => change.diagnostics) : [];
  const refusal = files.value && 'error' in files.value ? files.value.error : null;
  const refused = refusal !== null && !installation.installed && supported;
  const refusalCode = refused ? errorCode(refusal) : null;
  // The agent's plan for the subagent as it is fails with the reason its preview gave (a name
  // it cannot use, a file of its own in the place, a prompt it needs): that reason is said
  // once, and an install, which could only fail the same way until something changes, is not
  // offered; looking again plans it anew. Only a refusal that says trying again may pass keeps
  // the install.
  // A refusal for a member skill the agent lacks is the issue listed with that skill's name:
  // it is said there, with the way to settle it, and not again.
  const memberRefused = refusalCode !== null && installation.dependencyIssues.some((issue) => issue.reasonCode === refusalCode);
  const planRefused =
    refusalCode !== null &&
    (installation.diagnostics.includes(refusalCode) || memberRefused || !describeError(refusal).retryable);
  const diagnostics = installation.diagnostics.filter((code) => code !== refusalCode);
  // What the agent notes of the subagent as it stands is not said again among what installing notes.
  const plannedShown = planned.filter((code) => !diagnostics.includes(code));
  // A failed click is said every time, in place of the preview's refusal it may repeat.
  const failure = error.value;
  // The file the agent keeps the subagent in was changed outside Corvane: its preview stops, so
  // the files it was last seen kept in are named.
  const changed = installation.installed && installation.configurationState === 'changed';
  const paths =
    previewPaths.length > 0
      ? previewPaths
      : installation.installed
        ? keptFilesOf(entry.subagent.id, slot.agentId, installation.revision)
        : [];
  const changedWords = changed
    ? changedSentences(
        'look',
        changedPlaces(entry, null, slot.agentId).map((place) => ({ ...place, agent: name })),
        entry.subagent.name,
      )
    : null;
  // The agent loads what Corvane wrote on its own only while that is what its file holds.
  const loaded = installation.configurationState === 'installed' || installation.configurationState === 'outdated';
  return (
    <li data-testid={`installation-${slot.agentId}`} data-state={installation.configurationState}>
      <div class="application-head">
        <strong>{name}</strong>
        <Badge tone={state.tone} icon={state.icon} text={configurationWord(installation.configurationState)} />
      </div>
      {!usable ? <p class="quiet">{tryT(`subagentReference.${slot.reference}`, slot.reference ?? '')}</p> : null}
      {usable && !supported ? <p class="quiet">{t('subagents.agentUnsupported')}</p> : null}
      {installation.installed && installation.loadState === 'unverified' && loaded ? (
        <p class="quiet">{t('subagents.unverified', { agent: name })}</p>
      ) : null}
      {changedWords ? (
        <div class="notice notice-warn" role="status" data-testid="installation-changed">
          <Icon name="warning" />
          <div class="notice-body">
            <p>{changedWords[0]}</p>
            <p>{changedWords[1]}</p>
            <div class="row">
              <BusyButton busy={looking.value} onClick={() => void lookAgain()} testid={`look-again-${slot.agentId}`}>
                <Icon name="refresh" /> {t('action.lookAgain')}
              </BusyButton>
            </div>
          </div>
        </div>
      ) : null}
      {memberRefused ? (
        <p class="quiet" data-testid="install-refusal">
          {t('subagents.cannotInstall')}
        </p>
      ) : null}
      {installation.dependencyIssues.length > 0 ? (
        <ul class="issues">
          {installation.dependencyIssues.map((issue) => {
            const member = entry.members.find((entry_) => entry_.nameKey === issue.nameKey);
            const skill = member?.name ?? issue.nameKey;
            return (
              <li key={issue.nameKey} class="issue-line">
                <Icon name="warning" />
                <div class="issue-text">
                  {/* Installed, the subagent already names the skill: it was withdrawn from the
                      agent since, and applying it again is what mends it. */}
                  {t('subagents.memberIssue', {
                    skill,
                    reason: installation.installed && issue.reasonCode === k_not_applied ? t('subagents.memberWithdrawn') : diagnosticText(issue.reasonCode),
                  })}
                  {usable && issue.reasonCode === k_not_applied ? (
                    <ApplyMember nameKey={issue.nameKey} name={skill} agentId={slot.agentId} agent={name} />
                  ) : null}
                </div>
              </li>
            );
          })}
        </ul>
      ) : null}
      {diagnostics.length > 0 ? (
        <ul class="issues">
          {diagnostics.map((code) => (
            <li key={code}>
              <Diagnostic code={code} />
            </li>
          ))}
        </ul>
      ) : null}
      {paths.length > 0 ? (
        <div class="files" data-testid="native-files">
          <span class="quiet">{installation.installed ? t('subagents.filesWritten') : t('subagents.filesToWrite')}</span>
          {paths.map((path) => (
            <span key={path} class="mono">
              {path}
            </span>
          ))}
          {!installation.installed
            ? plannedShown.map((code) => <Diagnostic key={code} code={code} />)
            : null}
        </div>
      ) : null}
      {refused && !memberRefused ? (
        <div data-testid="install-refusal">
          <p class="quiet">{t('subagents.cannotInstall')}</p>
          {failure ? null : <ErrorNotice error={refusal} />}
          {planRefused ? (
            <div class="row">
              <BusyButton busy={looking.value} onClick={() => void lookAgain()} testid={`look-again-${slot.agentId}`}>
                <Icon name="refresh" /> {t('action.lookAgain')}
              </BusyButton>
            </div>
          ) : null}
        </div>
      ) : null}
      {failure && failedAction.value === 'uninstall' ? (
        <SubagentFailure key={attempt.value} error={failure} action="uninstall" entry={entry} view={null} agentId={slot.agentId} />
      ) : failure ? (
        <ErrorNotice key={attempt.value} error={failure} />
      ) : null}
      {cleaning.value ? <p class="quiet" role="status">{t('subagents.cleaning')}</p> : null}
      <div class="row">
        {!installation.installed && usable && !planRefused ? (
          <BusyButton
            kind="primary"
            busy={busy.value}
            disabled={!supported}
            onClick={() => run('install')}
            testid={`install-${slot.agentId}`}
            label={t('subagents.installInto', { agent: name })}
          >
            {t('subagents.install')}
          </BusyButton>
        ) : null}
        {installation.installed && usable && (installation.configurationState === 'outdated' || installation.configurationState === 'missing') ? (
          <BusyButton kind="primary" busy={busy.value} onClick={() => run('install')} testid={`update-${slot.agentId}`}>
            {t('subagents.update')}
          </BusyButton>
        ) : null}
        {/* A changed file is left as it is, so an uninstall could only be refused: Look again is
            the way out there. */}
        {installation.installed && !changed ? (
          <BusyButton busy={busy.value} onClick={() => run('uninstall')} testid={`uninstall-${slot.agentId}`}>
            {t('subagents.uninstall')}
          </BusyButton>
        ) : null}
      </div>
    </li>
  );
}

export function SubagentDetail({
  entry,
  view,
  onEdit,
  onDelete,
  onOutcome,
  deleting,
  error,
}: {
  entry: SubagentEntry;
  view: SubagentsView;
  onEdit: () => void;
  onDelete: () => void;
  onOutcome: (outcome: ChangeOutcome) => void;
  deleting: boolean;
  error: unknown;
}) {
  const showPrompt = useSignal(false);
  const { subagent } = entry;
  const long = subagent.rolePrompt.length > 600 || subagent.rolePrompt.split('\n').length > 8;
  return (
    <>
      <header class="detail-header">
        <div>
          <h2 data-testid="subagent-title">{subagent.name}</h2>
          <p>{subagent.description}</p>
          {entry.reasonCode ? <Badge tone="warn" icon="warning" text={tryT(`error.${entry.reasonCode}`, t('error.subagent_member_unavailable'))} /> : null}
        </div>
        <div class="row">
          <button type="button" class="button" data-testid="edit-subagent" onClick={onEdit}>
            <Icon name="edit" /> {t('subagents.edit')}
          </button>
          <BusyButton kind="danger" busy={deleting} onClick={onDelete} testid="delete-subagent">
            <Icon name="trash" /> {t('subagents.delete')}
          </BusyButton>
        </div>
      </header>
      {error ? <SubagentFailure error={error} action="delete" entry={entry} view={view} /> : null}
      <section class="detail-section" aria-label={t('subagents.members')}>
        <h3>{t('subagents.members')}</h3>
        {entry.members.length === 0 ? (
          <p class="quiet">{t('subagents.noMembers')}</p>
        ) : (
          <ul class="found-names">
            {entry.members.map((member) => (
              <li key={member.nameKey}>
                {member.name}
                {member.reasonCode ? (
                  <span class="quiet"> · {tryT(`error.${member.reasonCode}`, t('error.subagent_member_unavailable'))}</span>
                ) : member.description ? (
                  <span class="quiet"> · {member.description}</span>
                ) : null}
              </li>
            ))}
          </ul>
        )}
      </section>
      <section class="detail-section" aria-label={t('subagents.rolePrompt')}>
        <h3>{t('subagents.rolePrompt')}</h3>
        {subagent.rolePrompt === '' ? (
          <p class="quiet">{t('subagents.noPrompt')}</p>
        ) : (
          <>
            <pre class={`prompt ${showPrompt.value || !long ? '' : 'prompt-short'}`}>{subagent.rolePrompt}</pre>
            {long ? (
              <button type="button" class="button button-plain" aria-expanded={showPrompt.value} onClick={() => (showPrompt.value = !showPrompt.value)}>
                {showPrompt.value ? t('subagents.showLess') : t('subagents.showAll')}
              </button>
            ) : null}
          </>
        )}
      </section>
      <section class="detail-section" aria-label={t('subagents.onAgents')}>
        <h3>{t('subagents.onAgents')}</h3>
        {entry.installations.length === 0 ? <p class="quiet">{t('subagents.noAgents')}</p> : null}
        <ul class="applications">
          {entry.installations.map((installation) => (
            <InstallationRow
              // One card per subagent and agent: another subagent's card never lends this one its files.
              key={`${entry.subagent.id}\u0000${installation.agentId}`}
              entry={entry}
              installation={installation}
              slot={slotFor(view, installation.agentId)}
              onOutcome={onOutcome}
            />
          ))}
        </ul>
      </section>
    </>
  );
}
