// The agents of this device: each with its state, its skill folder, the extension that
// describes it, whether its program can run work and what it supports for subagents; the
// skills whose place in its folder is taken by a folder of its own (the conflicts, compared
// file by file and settled here), the skills kept out by something there that Corvane did not
// make (another tool's link, a file), the library skills linked into its folder, the skills it
// has of its own (taken into the library from here), and the folders it had that are kept as
// saved originals.
import { useComputed, useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import {
  agentSummaries,
  appliedSkillsOf,
  heldPlacesOf,
  loadPrograms,
  needsRepair,
  ownFolderRead,
  ownFoldersOf,
  originals,
  originalsError,
  originalsOf,
  originalsScan,
  scanOriginals,
  unreadForOriginals,
  selectedAgent,
  selectedAgentId,
  type AgentSummary,
  type AppliedSkill,
} from '../../state/agents';
import { CallError } from '../../client/transport';
import type { DiscoveryConflict, StoredItem } from '../../client/types';
import { discoveryView, sources } from '../../state/discovery';
import { area, goToArea } from '../../state/app';
import { agentExtensionOf, agentExtensionsAtStart, agentProbeWithheld, extensionsView, selectedExtensionId } from '../../state/extensions';
import { agents, commandApplication, isLeftAsItIs, isPending, isSameContentCopy, leaveAsItIs, occupiedWhereLinked, readAgainFromOutside, skillsView } from '../../state/skills';
import { subagentsView } from '../../state/subagents';
import { formatList, formatNumber, t, tn, tryT } from '../../i18n';
import { agentName, stateIcon, stateWord } from '../../ui/AgentToggles';
import { Badge, BusyButton, EmptyState, Loading, ProgressBar } from '../../ui/common';
import { codeText, describeError, errorCode, refusedEntry } from '../../ui/errors';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { useKeptScroll } from '../../ui/keptScroll';
import { VirtualList } from '../../ui/VirtualList';
import { AgentConflictDialog } from '../shared/AgentConflictDialog';
import { ExportedNotice, OriginalsList } from '../shared/Originals';
import { LeftOutAgents, LookAgainButton } from '../shared/LeftOutAgents';
import { nameKey, ownItemsOf } from '../../state/ownSkills';
import { decide } from '../discovery/decisions';
import { NameConflictDialog } from '../discovery/NameConflictDialog';
import { ApplicationError } from '../skills/ApplicationError';

// Tall enough for a narrow list, where the marks go under the name and its count.
const k_row_height = 72;

function AvailabilityBadge({ summary }: { summary: AgentSummary }) {
  if (summary.leftOut) return <Badge tone="warn" icon="warning" text={t('agents.leftOutBadge')} testid="agent-availability" />;
  if (summary.extensionOff) return <Badge tone="neutral" icon="blocked" text={t('agents.notInUseBadge')} testid="agent-availability" />;
  const available = summary.agent.availability.state === 'available';
  return (
    <Badge
      tone={available ? 'good' : 'neutral'}
      icon={available ? 'check' : 'blocked'}
      text={available ? t('agents.detected') : t('agents.notDetected')}
      testid="agent-availability"
    />
  );
}

// What a row says under the agent's name: how many skills it has, or why it has none in use.
function rowLine(summary: AgentSummary): string {
  if (summary.leftOut) return t('agents.leftOutRow');
  if (summary.extensionOff) return t(`agents.offRow.${summary.extensionOff}`);
  if (summary.missing && agentProbeWithheld(extensionsView.data.value?.records ?? [], summary.agent.id)) return t('agents.probeWithheldRow');
  if (summary.missing) return t('agents.missingRow');
  return tn('agents.appliedCount', summary.applied);
}

function AgentRow({ summary }: { summary: AgentSummary }) {
  // A folder the user chose to leave as it is asks for no decision any more.
  const conflicts = summary.conflicts.filter(({ skill }) => !isLeftAsItIs(skill.id, summary.agent.id)).length;
  const name = agentName(summary.agent);
  const line = rowLine(summary);
  return (
    <div
      class="agent-row"
      data-testid="agent-row"
      data-agent={summary.agent.id}
      data-left-out={summary.leftOut ? 'yes' : undefined}
      data-missing={summary.missing ? 'yes' : undefined}
    >
      <div class="candidate-text">
        <span class="skill-name" title={name}>{name}</span>
        <span class="quiet ellipsis" title={line}>{line}</span>
      </div>
      <div class="row-badges">
        {conflicts > 0 ? <Badge tone="warn" icon="warning" text={tn('agents.conflictCount', conflicts)} /> : null}
        {summary.repairs > 0 ? (
          <Badge tone="warn" icon="warning" text={tn('agents.repairCount', summary.repairs)} testid="agent-repair-count" />
        ) : null}
        <AvailabilityBadge summary={summary} />
      </div>
    </div>
  );
}

function Facts({ summary }: { summary: AgentSummary }) {
  const { agent, extension, capability, program } = summary;
  return (
    <section class="detail-section" aria-label={t('agents.facts')}>
      <dl class="facts">
        <dt>{t('agents.state')}</dt>
        <dd data-testid="agent-state">
          {summary.leftOut ? (
            <>
              {tryT(`leftOut.${agent.availability.state === 'unavailable' ? agent.availability.code : ''}`, t('leftOut.other'), { agent: agentName(agent) })}
              <br />
              <span class="mono" data-testid="agent-left-out-path">
                {agent.userSkillsPath}
              </span>
              {agent.availability.state === 'unavailable' ? <CodeDetails code={agent.availability.code} /> : null}
            </>
          ) : agent.availability.state === 'available' ? (
            t('agents.detectedText')
          ) : (
            <>
              {summary.extensionOff
                ? t(`agents.offRow.${summary.extensionOff}`)
                : summary.missing && agentProbeWithheld(extensionsView.data.value?.records ?? [], agent.id)
                  ? t('agents.probeWithheldState')
                  : tryT(`agentState.${agent.availability.code}`, t('agents.notDetectedText'))}
              {summary.extensionOff ? null : <CodeDetails code={agent.availability.code} />}
            </>
          )}
        </dd>
        <dt>{t('agents.skillFolder')}</dt>
        <dd>
          {summary.missing && agent.userSkillsPath === '' ? (
            <span class="quiet" data-testid="agent-skill-folder">
              {t('agents.folderNotKnown')}
            </span>
          ) : (
            <>
              <span class="mono" data-testid="agent-skill-folder">
                {agent.userSkillsPath}
              </span>
              {summary.missing ? null : (
                <>
                  <br />
                  <span class="quiet" data-testid="agent-folder-hint">
                    {summary.leftOut
                      ? t('agents.leftOutFolder', { agent: agentName(agent) })
                      : agent.canCreateRoot
                        ? t('agents.folderCreated')
                        : t('agents.folderMustExist')}
                  </span>
                </>
              )}
            </>
          )}
        </dd>
        <dt>{t('agents.extension')}</dt>
        <dd data-testid="agent-extension">
          {extension ? (
            <>
              {t('agents.extensionLine', { name: extension.name, version: extension.version, publisher: extension.publisher })}
              <span class="quiet">
                {' · '}
                {extension.removed
                  ? t('extensions.removed')
                  : extension.enabled
                    ? t('extensions.enabled')
                    : t('extensions.disabled')}
              </span>
            </>
          ) : extensionsView.data.value ? (
            t('agents.noExtension')
          ) : (
            <span class="quiet">{t('state.unknown')}</span>
          )}
        </dd>
        <dt>{t('agents.program')}</dt>
        <dd data-testid="agent-program">
          {program ? (
            program.available ? (
              t('agents.programReady')
            ) : (
              <>
                {/* Said of this agent; the error's own sentence speaks of the work's choice of agent. */}
                {/* Not found because never looked for: the permission is what is missing. */}
                {program.unavailableReason === 'agent_unavailable' && agentProbeWithheld(extensionsView.data.value?.records ?? [], summary.agent.id)
                  ? t('agents.programNotChecked')
                  : program.unavailableReason
                    ? tryT(`agents.programReason.${program.unavailableReason}`, codeText(program.unavailableReason))
                    : t('agents.programUnavailable')}
                {program.unavailableReason ? <CodeDetails code={program.unavailableReason} /> : null}
              </>
            )
          ) : (
            <span class="quiet">{t('state.unknown')}</span>
          )}
        </dd>
        <dt>{t('agents.subagents')}</dt>
        <dd>
          {capability ? (
            capability.supported ? (
              t('agents.subagentsSupported', {
                reload: tryT(`subagentReload.${capability.reload}`, capability.reload),
              })
            ) : (
              t('agents.subagentsUnsupported')
            )
          ) : (
            <span class="quiet">{t('state.unknown')}</span>
          )}
        </dd>
        {summary.references !== null ? (
          <>
            <dt>{t('agents.references')}</dt>
            <dd>{tn('agents.referencesText', summary.references)}</dd>
          </>
        ) : null}
      </dl>
    </section>
  );
}

function Conflicts({ summary, onDecide }: { summary: AgentSummary; onDecide: (centerId: string) => void }) {
  return (
    <section class="detail-section" aria-label={t('agents.conflicts')} data-testid="agent-conflicts">
      <h3>{t('agents.conflicts')}</h3>
      {summary.conflicts.length === 0 ? (
        <p class="quiet">{t('agents.noConflicts')}</p>
      ) : (
        <>
          <p class="quiet">{t('agents.conflictsText', { agent: agentName(summary.agent) })}</p>
          <ul class="originals">
            {summary.conflicts.map(({ skill, application }) => (
              <li key={skill.id} data-testid="agent-conflict" data-skill={skill.name}>
                <strong>{skill.name}</strong>
                {application.application.entryPath ? (
                  <span class="mono quiet">{application.application.entryPath}</span>
                ) : null}
                {application.application.contentRelation ? (
                  <span class="quiet">
                    {application.application.contentRelation === 'same'
                      ? t('conflict.relationSame')
                      : t('conflict.relationDifferent')}
                  </span>
                ) : null}
                {isLeftAsItIs(skill.id, summary.agent.id) ? (
                  <span class="quiet" data-testid="conflict-left">{t('agents.conflictLeft', { agent: agentName(summary.agent) })}</span>
                ) : null}
                <div class="row">
                  <button
                    type="button"
                    class={`button ${isLeftAsItIs(skill.id, summary.agent.id) ? '' : 'button-primary'}`}
                    data-testid="decide-conflict"
                    onClick={() => onDecide(skill.id)}
                  >
                    <Icon name="warning" /> {t('agents.decide')}
                  </button>
                </div>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

// The library skills kept out of the agent by something in their place that Corvane did not make
// (another tool's link, a dotfiles link, a file): only said, with where each is, since only the
// tool that made it can take it away. Shown only when there is one.
function HeldPlaces({ summary }: { summary: AgentSummary }) {
  const id = summary.agent.id;
  const places = useComputed(() => heldPlacesOf(skillsView.data.value?.skills ?? [], id));
  if (places.value.length === 0) return null;
  return (
    <section class="detail-section" aria-label={t('agents.held')} data-testid="agent-held">
      <h3>
        {t('agents.held')} <span class="quiet">{formatNumber(places.value.length)}</span>
      </h3>
      <p class="quiet" data-testid="agent-held-text">{t('agents.heldText', { agent: agentName(summary.agent) })}</p>
      <ul class="originals">
        {places.value.map(({ skill, application }) => (
          <li key={skill.id} data-testid="agent-held-place" data-skill={skill.name}>
            <strong>{skill.name}</strong>
            {application.application.entryPath ? <span class="mono quiet">{application.application.entryPath}</span> : null}
          </li>
        ))}
      </ul>
    </section>
  );
}

function SavedOriginals({ summary }: { summary: AgentSummary }) {
  const list = useComputed(() => originalsOf(summary.agent.id, originals.value));
  const scan = originalsScan.value;
  // Read again with each list and each scan's end.
  void originals.value;
  const unread = unreadForOriginals(summary.agent.id);
  const skillName = (id: string) => skillsView.data.value?.skills.find((skill) => skill.id === id)?.name ?? id;
  const nameOf = (id: string) => {
    const agent = agents.value.find((entry) => entry.id === id);
    return agent ? agentName(agent) : id;
  };
  return (
    <section class="detail-section" aria-label={t('agents.originals')} data-testid="agent-originals">
      <h3>
        {t('agents.originals')} {list.value.length > 0 ? <span class="quiet" data-testid="agent-originals-count">{formatNumber(list.value.length)}</span> : null}
      </h3>
      <p class="quiet">{t('agents.originalsText', { agent: agentName(summary.agent) })}</p>
      {scan && scan.total > 0 ? (
        <div class="row" role="status">
          <ProgressBar value={scan.done} max={scan.total} label={t('agents.lookingForOriginals')} />
          <span class="quiet">
            {tn('agents.lookingProgress', scan.total, { done: formatNumber(scan.done) })}
          </span>
        </div>
      ) : null}
      {originalsError.value ? <ErrorNotice error={originalsError.value} /> : null}
      {list.value.length === 0 && !scan ? (
        // Not "none" while the skills not applied there are still to look through.
        <p class="quiet" data-testid="agent-originals-none">{unread.length > 0 ? t('agents.noOriginalsYet', { agent: agentName(summary.agent) }) : t('agents.noOriginals')}</p>
      ) : null}
      {list.value.length > 0 ? (
        <OriginalsList originals={list.value} label="skill" skillName={skillName} agentName={nameOf} />
      ) : null}
      {/* The skills withdrawn from the agent keep their originals too: finding them means
          reading every one, which is left to the user's asking. */}
      {!scan && unread.length > 0 ? (
        <div class="row" data-testid="agent-originals-further">
          <span class="quiet">{tn('agents.originalsFurther', unread.length, { agent: agentName(summary.agent) })}</span>
          <button type="button" class="button" data-testid="agent-originals-look-further" onClick={() => void scanOriginals(summary.agent.id, 4, true)}>
            {t('agents.originalsLookFurther')}
          </button>
        </div>
      ) : null}
    </section>
  );
}

// The library skills linked into the agent's folder, with where each link is. There may be
// thousands: only the rows in view of the short scrolling list are drawn.
const k_link_height = 28;
const k_links_in_view = 8;
const k_links_overscan = 6;

export function AppliedSkills({ summary }: { summary: AgentSummary }) {
  const id = summary.agent.id;
  const entries = useComputed(() => appliedSkillsOf(skillsView.data.value?.skills ?? [], id));
  const top = useSignal(0);
  const repairError = useSignal<unknown>(null);
  const list = entries.value;
  const first = Math.max(0, Math.floor(top.value / k_link_height) - k_links_overscan);
  const last = Math.min(list.length, first + k_links_in_view + 2 * k_links_overscan);
  const repair = async (centerId: string) => {
    repairError.value = null;
    try {
      await commandApplication(centerId, id, 'enable');
    } catch (failure) {
      repairError.value = failure;
    }
  };
  const rows = [];
  for (let index = first; index < last; index += 1) rows.push(<AppliedRow key={list[index].skill.id} entry={list[index]} onRepair={repair} />);
  return (
    <section class="detail-section" aria-label={t('agents.applied')} data-testid="agent-applied">
      <h3>
        {t('agents.applied')} <span class="quiet">{formatNumber(list.length)}</span>
      </h3>
      {summary.repairs > 0 ? (
        <p class="quiet" data-testid="agent-repairs-text">
          {tn('agents.repairsText', summary.repairs, { agent: agentName(summary.agent) })}
        </p>
      ) : null}
      {/* The heading counts every link of the library's there; these are not applied now. */}
      {summary.replaced > 0 ? (
        <p class="quiet" data-testid="agent-replaced-text">
          {tn('agents.replacedText', summary.replaced, { agent: agentName(summary.agent) })}
        </p>
      ) : null}
      {repairError.value ? <ApplicationError error={repairError.value} agentId={id} testid="agent-repair-error" /> : null}
      {list.length === 0 ? (
        <p class="quiet" data-testid="agent-applied-none">{t('agents.appliedNone', { agent: agentName(summary.agent) })}</p>
      ) : (
        <ul
          class="member-list"
          style={{ gap: 0, maxHeight: `${k_links_in_view * k_link_height + 12}px` }}
          tabIndex={0}
          aria-label={t('agents.appliedList', { agent: agentName(summary.agent) })}
          data-testid="agent-applied-list"
          data-count={list.length}
          onScroll={(event) => (top.value = (event.currentTarget as HTMLElement).scrollTop)}
        >
          {first > 0 ? <li role="presentation" style={{ height: `${first * k_link_height}px` }} /> : null}
          {rows}
          {last < list.length ? <li role="presentation" style={{ height: `${(list.length - last) * k_link_height}px` }} /> : null}
        </ul>
      )}
    </section>
  );
}

function AppliedRow({ entry, onRepair }: { entry: AppliedSkill; onRepair: (centerId: string) => Promise<void> }) {
  const { skill, application } = entry;
  const state = application.application.state;
  // A link replaced by the agent's own is withdrawn first, as the skill's detail says.
  const reason = application.application.reasonCode;
  const reasonText = occupiedWhereLinked(application.application)
    ? t('application.occupiedRecorded', { agent: agentName(application.agent) })
    : reason
      ? codeText(reason)
      : undefined;
  return (
    <li
      class="row"
      style={{ height: `${k_link_height}px`, flexWrap: 'nowrap', minWidth: 0 }}
      data-testid="agent-applied-skill"
      data-skill={skill.name}
      title={application.application.entryPath ?? undefined}
    >
      <strong class="ellipsis" style={{ flex: 'none', maxWidth: '45%' }} title={skill.name}>{skill.name}</strong>
      <span class="mono quiet ellipsis" style={{ flex: 1, minWidth: 0, wordBreak: 'normal' }}>
        {application.application.entryPath ?? ''}
      </span>
      {state !== 'enabled' ? (
        <span title={reasonText} style={{ flex: 'none' }}>
          <Badge tone="warn" icon={stateIcon(state)} text={stateWord(state)} />
        </span>
      ) : null}
      {needsRepair(application) && application.application.actions.includes('enable') ? (
        <BusyButton
          kind="plain"
          busy={isPending(skill.id, application.agent.id)}
          onClick={() => void onRepair(skill.id)}
          testid="agent-repair"
          title={reason ? codeText(reason) : undefined}
        >
          {t('agents.repair')}
        </BusyButton>
      ) : null}
    </li>
  );
}

// The skills in the agent's own folder that are not the library's links, as the agents' kind
// of source last read them; one not in the library yet is taken in as Discovery takes it in,
// and one whose name a library skill of other content has is compared first.
export function OwnSkills({ summary }: { summary: AgentSummary }) {
  const id = summary.agent.id;
  const name = agentName(summary.agent);
  const applied = useComputed(() => appliedSkillsOf(skillsView.data.value?.skills ?? [], id));
  const items = useComputed(() => ownFoldersOf(ownItemsOf(id), applied.value));
  const read = useComputed(() => ownFolderRead(sources.value, id));
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const refusedName = useSignal('');
  const clash = useSignal<DiscoveryConflict | null>(null);
  // The library skills this agent's folder holds an identical copy of, not linked yet.
  const copies = useComputed(() => {
    const names = new Set<string>();
    for (const skill of skillsView.data.value?.skills ?? []) {
      const entry = skill.applications.find((application) => application.agent.id === id)?.application;
      if (entry && isSameContentCopy(entry)) names.add(nameKey(skill.name));
    }
    return names;
  });
  const sameCopy = (item: StoredItem) => copies.value.has(nameKey(item.name));

  const takeIn = async (item: StoredItem) => {
    if (item.conflict?.relation === 'different') {
      clash.value = item.conflict;
      return;
    }
    busy.value = item.id;
    error.value = null;
    refusedName.value = item.name;
    try {
      await decide([item.id], 'managed');
    } catch (failure) {
      const detail = failure instanceof CallError ? failure.api?.conflict : undefined;
      if (errorCode(failure) === 'skill_name_conflict' && detail) clash.value = detail;
      else error.value = failure;
    } finally {
      busy.value = null;
    }
  };

  return (
    <section class="detail-section" aria-label={t('agents.ownSkills')} data-testid="agent-own-skills">
      <h3>
        {t('agents.ownSkills')} {read.value ? <span class="quiet">{formatNumber(items.value.length)}</span> : null}
      </h3>
      {/* A refusal of the skill's content names the skill, above the list of all of them. */}
      {error.value ? (
        <ErrorNotice
          error={error.value}
          text={refusedEntry(error.value) ? t('discovery.leftOutReason', { names: t('discovery.quotedName', { name: refusedName.value }), reason: describeError(error.value).message }) : undefined}
        />
      ) : null}
      {!read.value ? (
        <div class="row">
          <span class="quiet" data-testid="agent-own-unread">{t('agents.ownNotRead', { agent: name })}</span>
          <button type="button" class="button" data-testid="agent-own-open-sources" onClick={() => (area.value = 'sources')}>
            {t('agents.openSources')}
          </button>
        </div>
      ) : items.value.length === 0 ? (
        <p class="quiet" data-testid="agent-own-none">{t('agents.ownFoldersNone', { agent: name })}</p>
      ) : (
        <>
          <p class="quiet">{t('agents.ownFoldersText', { agent: name })}</p>
          <ul class="member-list own-list">
            {items.value.map((item) => (
              <li key={item.id} class="row" style={{ flexWrap: 'nowrap' }} data-testid="agent-own-skill" data-skill={item.name} data-decision={item.decision}>
                <span class="candidate-text" title={item.description ?? undefined}>
                  <strong class="ellipsis" title={item.name}>{item.name}</strong>
                  {item.conflict?.relation === 'different' && item.decision !== 'managed' ? (
                    <span class="quiet ellipsis">{t('agents.ownNameTaken')}</span>
                  ) : item.description ? (
                    <span class="quiet ellipsis">{item.description}</span>
                  ) : null}
                </span>
                {item.decision === 'managed' ? (
                  sameCopy(item) ? (
                    <Badge tone="neutral" icon="copy" text={t('agents.inLibrarySame')} testid="agent-own-in-library" />
                  ) : (
                    <Badge tone="neutral" icon="check" text={t('agents.inLibrary')} testid="agent-own-in-library" />
                  )
                ) : (
                  <BusyButton busy={busy.value === item.id} disabled={busy.value !== null} onClick={() => takeIn(item)} testid="agent-own-take-in">
                    {item.conflict?.relation === 'different' ? t('agents.decide') : t('agents.takeIn')}
                  </BusyButton>
                )}
              </li>
            ))}
          </ul>
        </>
      )}
      {clash.value ? <NameConflictDialog conflict={clash.value} onClose={() => (clash.value = null)} /> : null}
    </section>
  );
}

// A left-out agent's own skills, as its folder was last read: shown, never changed.
function OwnSkillsReadOnly({ summary }: { summary: AgentSummary }) {
  const items = ownItemsOf(summary.agent.id);
  return (
    <section class="detail-section" aria-label={t('agents.ownSkills')} data-testid="agent-own-skills">
      <h3>{t('agents.ownSkills')}</h3>
      {/* Said only of skills it lists: with none read, the line below says why. */}
      {items.length > 0 ? <p class="quiet">{t('agents.ownSkillsReadOnly', { agent: agentName(summary.agent) })}</p> : null}
      {items.length === 0 ? (
        <p class="quiet" data-testid="agent-own-none">{t('agents.ownSkillsNone')}</p>
      ) : (
        <ul class="originals">
          {items.map((item) => (
            <li key={item.id} data-testid="agent-own-skill" data-skill={item.name}>
              <strong>{item.name}</strong>
              {item.description ? <span class="quiet">{item.description}</span> : null}
              <span class="mono quiet">{item.relative_path}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// An agent whose program is gone is out of use until it is back: what it held stays in its
// folder, and looking again once it is installed brings the agent back.
// One whose extension may not check its program is out of use for that alone: the program may be
// there, and only the permission brings the agent back.
function ProgramMissing({ summary }: { summary: AgentSummary }) {
  const name = agentName(summary.agent);
  const records = extensionsView.data.value?.records ?? [];
  const openExtensions = () => {
    const record = agentExtensionOf(records, summary.agent.id);
    if (record) selectedExtensionId.value = record.id;
    goToArea('extensions');
  };
  if (summary.extensionOff) {
    return (
      <div class="notice notice-warn" role="status" data-testid="agent-extension-off">
        <Icon name="warning" />
        <div class="notice-body">
          <p>{t(`agents.offText.${summary.extensionOff}`, { agent: name })}</p>
          <div class="row">
            <button type="button" class="button" data-testid="agent-off-open-extensions" onClick={openExtensions}>
              {t('agents.openExtensions')}
            </button>
          </div>
        </div>
      </div>
    );
  }
  if (agentProbeWithheld(records, summary.agent.id)) {
    return (
      <div class="notice notice-warn" role="status" data-testid="agent-probe-withheld">
        <Icon name="warning" />
        <div class="notice-body">
          <p>{t('agents.probeWithheldText', { agent: name, permission: t('permission.cli_probe') })}</p>
          <div class="row">
            <button
              type="button"
              class="button"
              data-testid="agent-probe-open-extensions"
              onClick={openExtensions}
            >
              {t('agents.openExtensions')}
            </button>
          </div>
        </div>
      </div>
    );
  }
  return (
    <div class="notice notice-warn" role="status" data-testid="agent-program-missing">
      <Icon name="warning" />
      <div class="notice-body">
        <p>{t('agents.missingText', { agent: name })}</p>
        <div class="row">
          <LookAgainButton testid="agent-missing-look-again" />
        </div>
      </div>
    </div>
  );
}

function AgentDetail({ summary }: { summary: AgentSummary }) {
  const deciding = useSignal<string | null>(null);
  const ref = useKeptScroll<HTMLElement>(`agent-${summary.agent.id}`);
  return (
    <aside ref={ref} class="detail-pane" aria-label={t('agents.detail')} data-testid="agent-detail">
      <header class="detail-header">
        <div>
          <h2 data-testid="agent-name">{agentName(summary.agent)}</h2>
          <p class="quiet">{rowLine(summary)}</p>
          {/* The page is not whole while its saved originals are looked for further down. */}
          {originalsScan.value && originalsScan.value.total > 0 ? (
            <p class="quiet" data-testid="agent-looking">
              {t('agents.lookingForOriginals')} · {tn('agents.lookingProgress', originalsScan.value.total, { done: formatNumber(originalsScan.value.done) })}
            </p>
          ) : null}
        </div>
        <AvailabilityBadge summary={summary} />
      </header>
      <ExportedNotice agentId={summary.agent.id} />
      <Facts summary={summary} />
      {summary.leftOut ? (
        <OwnSkillsReadOnly summary={summary} />
      ) : summary.missing ? (
        <ProgramMissing summary={summary} />
      ) : (
        <>
          <Conflicts summary={summary} onDecide={(centerId) => (deciding.value = centerId)} />
          <HeldPlaces summary={summary} />
          <AppliedSkills summary={summary} />
          <OwnSkills summary={summary} />
          <SavedOriginals summary={summary} />
        </>
      )}
      {deciding.value ? (
        <AgentConflictDialog
          centerId={deciding.value}
          agentId={summary.agent.id}
          onClose={() => (deciding.value = null)}
          onLeft={() => {
            if (deciding.value) leaveAsItIs(deciding.value, summary.agent.id);
          }}
        />
      ) : null}
    </aside>
  );
}

// No agent found: either no extension describes one, or none of the described agents'
// programs is on this computer; each says what would change that.
function OpenExtensionsButton({ primary }: { primary?: boolean }) {
  return (
    <button
      type="button"
      class={`button ${primary ? 'button-primary' : ''}`}
      data-testid="agents-open-extensions"
      onClick={() => (area.value = 'extensions')}
    >
      {t('agents.openExtensions')}
    </button>
  );
}

// No agent is listed. Only the agent extensions loaded at this start describe agents that could
// be found; enabled ones that did not load are named, and those enabled since the start wait
// for the next one.
function NoAgents() {
  const { enabled, loaded, failed, waiting } = agentExtensionsAtStart(extensionsView.data.value);
  const names = (records: typeof enabled) => formatList(records.map((record) => record.name));
  const notes = (
    <>
      {loaded.length > 0 && failed.length > 0 ? (
        <p class="quiet" data-testid="agents-not-loaded">{t('agents.notLoadedAlso', { names: names(failed) })}</p>
      ) : null}
      {waiting.length > 0 ? <p class="quiet" data-testid="agents-waiting">{t('agents.waitingText', { names: names(waiting) })}</p> : null}
    </>
  );
  if (loaded.length > 0) {
    return (
      <EmptyState
        testid="agents-empty"
        title={t('agents.noneFoundTitle')}
        text={t('agents.noneFoundText', { names: names(loaded) })}
        action={
          <>
            {notes}
            <div class="row">
              <LookAgainButton testid="agents-look-again" primary />
              {failed.length > 0 ? <OpenExtensionsButton /> : null}
            </div>
          </>
        }
      />
    );
  }
  if (failed.length > 0) {
    return (
      <EmptyState
        testid="agents-empty"
        title={t('agents.notLoadedTitle')}
        text={t('agents.notLoadedText', { names: names(failed) })}
        action={
          <>
            {notes}
            <OpenExtensionsButton primary />
          </>
        }
      />
    );
  }
  return (
    <EmptyState
      testid="agents-empty"
      title={waiting.length > 0 ? t('agents.waitingTitle') : t('agents.emptyTitle')}
      text={waiting.length > 0 ? undefined : t('agents.emptyText')}
      action={
        <>
          {notes}
          <OpenExtensionsButton primary />
        </>
      }
    />
  );
}

export function AgentsArea() {
  const list = agentSummaries.value;
  const activeIndex = list.findIndex((summary) => summary.agent.id === selectedAgentId.value);
  const view = skillsView.data.value;

  // What the agents' folders and programs are now is read each time the area is shown: the user
  // may have changed them since (a folder put right, a program installed). The skills list is
  // read at once the first time, later as any outside read of it is, so that a change or a
  // batch of the page's own under way is not read half-done.
  useEffect(() => {
    if (skillsView.data.value === null) void skillsView.reload();
    else readAgainFromOutside();
    void loadPrograms();
    void extensionsView.reload();
    if (!subagentsView.data.value && !subagentsView.loading.value) void subagentsView.reload();
    // The agents' own skills are what the discovery snapshot lists for their folders.
    if (!discoveryView.data.value && !discoveryView.loading.value) void discoveryView.reload();
  }, []);

  // The first agent is shown when none was chosen yet.
  useEffect(() => {
    if (!selectedAgentId.value && list.length > 0) selectedAgentId.value = list[0].agent.id;
  }, [list.length]);

  // The originals are looked for again whenever the library changed.
  const current = selectedAgentId.value;
  useEffect(() => {
    if (current && view) void scanOriginals(current);
  }, [current, view]);

  let body;
  if (skillsView.error.value && !view) {
    body = (
      <div class="area-message">
        <ErrorNotice error={skillsView.error.value} onRetry={() => void skillsView.reload()} testid="agents-error" />
      </div>
    );
  } else if (!view) {
    body = <Loading />;
  } else if (list.length === 0) {
    body = <NoAgents />;
  } else {
    const summary = selectedAgent.value;
    body = (
      <div class="split split-wide-detail">
        <div class="list-pane">
          <VirtualList
            items={list}
            rowHeight={k_row_height}
            label={t('agents.list')}
            testid="agents-list"
            scrollKey="agents"
            activeIndex={activeIndex}
            onActivate={(index) => (selectedAgentId.value = list[index]?.agent.id ?? null)}
            renderRow={(entry) => <AgentRow summary={entry} />}
          />
        </div>
        {summary ? (
          <AgentDetail key={summary.agent.id} summary={summary} />
        ) : (
          <div class="detail-pane detail-empty">
            <p class="quiet">{t('agents.pickOne')}</p>
          </div>
        )}
      </div>
    );
  }

  return (
    <section class="area" aria-labelledby="agents-title" data-testid="area-agents">
      <header class="area-header">
        <h1 id="agents-title">{t('nav.agents')}</h1>
        {view ? (
          <span class="quiet">
            {tn('agents.total', list.length)} ·{' '}
            {t('agents.detectedCount', {
              count: formatNumber(list.filter((entry) => entry.agent.availability.state === 'available').length),
            })}
            {list.some((entry) => entry.leftOut)
              ? ` · ${t('agents.leftOutCount', { count: formatNumber(list.filter((entry) => entry.leftOut).length) })}`
              : null}
          </span>
        ) : null}
        {view && list.length > 0 ? (
          <div class="toolbar">
            <LookAgainButton testid="agents-header-look-again" />
          </div>
        ) : null}
      </header>
      <LeftOutAgents />
      {body}
    </section>
  );
}
