// The library: every skill with its state in each agent, searchable and filterable, with a
// batch action for the checked skills and the detail of the chosen one beside the list.
import { signal, useComputed, useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { client } from '../../client';
import { area } from '../../state/app';
import { subagentsView } from '../../state/subagents';
import {
  agentFilter,
  agents,
  batchApplied,
  batchCompleted,
  batchDecisions,
  batchFailures,
  batchKept,
  checked,
  commandApplication,
  detail,
  isLeftAsItIs,
  isOwnFolder,
  isPending,
  leaveAsItIs,
  occupiedWhereLinked,
  openDecisions,
  removedSkill,
  runBatch,
  runningBatch,
  batchDone,
  batchStopped,
  batchStopRequested,
  stopBatch,
  search,
  selectSkill,
  selectedId,
  setChecked,
  skillsView,
  stateFilter,
  toggleChecked,
  visibleSkills,
  withdrawableIds,
  withdrawnPlaces,
  type ApplicationTarget,
  type AgentDecision,
  type StateFilter,
} from '../../state/skills';
import { formatList, formatNumber, language, t, tn } from '../../i18n';
import { errorCode } from '../../ui/errors';
import { Icon } from '../../ui/Icon';
import { useScrollStop } from '../../ui/scrollStop';
import { AgentToggles, agentName } from '../../ui/AgentToggles';
import { BatchStop, BusyButton, Loading, ProgressBar } from '../../ui/common';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { VirtualList } from '../../ui/VirtualList';
import { Dialog } from '../../ui/Dialog';
import { WithdrawQuestion, subagentsUsing, withdrawAsking } from './WithdrawQuestion';
import { FirstStart, OwnLeftOutNotice, ownLeftOut } from './FirstStart';
import { focusSkillsHeading, SkillDetailPanel } from './SkillDetailPanel';
import { ApplicationError, rootRefusalText } from './ApplicationError';
import { AgentConflictDialog } from '../shared/AgentConflictDialog';
import { StorageIssues } from '../shared/StorageIssues';
import { LeftOutAgents } from '../shared/LeftOutAgents';

const k_row_height = 48;

// The agent the batch bar applies to, as the user last chose it.
const batchTarget = signal<string>('all_detected');

// What a batch left to the user: each agent whose own folder holds a skill's name, with the
// decision one click away. An entry goes as soon as the list shows it settled, or once the user
// chose to leave the agent's folder as it is; the whole notice can be dismissed.

export function dropDecision({ centerId, agentId }: AgentDecision) {
  batchDecisions.value = batchDecisions.value.filter((entry) => entry.centerId !== centerId || entry.agentId !== agentId);
}

function dismissDecisions() {
  batchDecisions.value = [];
  batchApplied.value = null;
}

function BatchDecisions({ onDecide }: { onDecide: (decision: AgentDecision) => void }) {
  const open = openDecisions.value;
  if (open.length === 0) return null;
  const skills = new Map((skillsView.data.value?.skills ?? []).map((skill) => [skill.id, skill.name]));
  return (
    <div class="notice notice-warn" role="status" data-testid="batch-decisions">
      <Icon name="warning" />
      <div class="notice-body">
        <p>
          {batchApplied.value !== null ? `${tn('skills.batchApplied', batchApplied.value)}${language.value === 'zh-CN' ? '' : ' '}` : ''}
          {tn('skills.decisionsLeft', open.length)}
        </p>
        <ul class="decisions decisions-bounded" aria-label={tn('skills.decisionsLeft', open.length)}>
          {open.map((decision) => {
            const agent = agents.value.find((entry) => entry.id === decision.agentId);
            return (
              <li key={`${decision.centerId}-${decision.agentId}`} data-testid="batch-decision" data-agent={decision.agentId}>
                <span>
                  {t('conflict.ownFolder', { agent: agent ? agentName(agent) : decision.agentId, name: skills.get(decision.centerId) ?? '' })}
                </span>
                <button type="button" class="button" data-testid="batch-decide" onClick={() => onDecide(decision)}>
                  {t('conflict.decide')}
                </button>
              </li>
            );
          })}
        </ul>
        <button type="button" class="button button-plain" data-testid="batch-decisions-dismiss" onClick={dismissDecisions}>
          {t('action.dismiss')}
        </button>
      </div>
    </div>
  );
}

// How many of the checked skills are applied where the batch bar's target reaches: those a
// withdrawal takes away.
function withdrawable(ids: readonly string[], target: string): number {
  return withdrawableIds(ids, targetOf(target)).length;
}

// The batch bar's choice of agents as a request's target.
function targetOf(target: string): ApplicationTarget {
  return target === 'all_detected' ? { kind: 'all_detected' } : { kind: 'agent', agentId: target };
}

// The agents a withdrawal from the batch bar's target reaches, by name.
function withdrawnFrom(target: string): string {
  if (target !== 'all_detected') {
    const agent = agents.value.find((entry) => entry.id === target);
    return agent ? agentName(agent) : target;
  }
  return formatList(agents.value.map(agentName));
}

// The subagents installed where a withdrawal from the batch bar's target takes away a skill they
// use, each with its agent: their files there would name a skill that is gone.
function subagentsLeftWithout(ids: readonly string[], target: string): string[] {
  const found = new Set<string>();
  for (const { skill, agent } of withdrawnPlaces(ids, targetOf(target))) {
    for (const name of subagentsUsing(skill.name, agent.id)) found.add(t('skills.subagentOnAgent', { name, agent: agentName(agent) }));
  }
  return [...found];
}

// At most this many skills are named where an agent refused a batch: the rest are counted.
export const k_refused_named = 10;

// The first names, and how many more there are, as one list.
function someNames(all: readonly string[]): string {
  if (all.length <= k_refused_named) return formatList(all);
  return formatList([...all.slice(0, k_refused_named), tn('skills.moreNames', all.length - k_refused_named)]);
}

// A batch carried out whole says how many skills it changed, once the bar has closed, until the
// next batch, a new selection or a dismissal.
function BatchCompleted() {
  const completed = batchCompleted.value;
  if (completed === null || runningBatch.value !== null) return null;
  return (
    <div class="notice notice-good" role="status" data-testid="batch-completed">
      <Icon name="check" />
      <p class="notice-body">{tn(completed.command === 'enable' ? 'skills.batchApplied' : 'skills.batchWithdrawn', completed.count)}</p>
      <button type="button" class="button button-plain" data-testid="batch-completed-dismiss" onClick={() => (batchCompleted.value = null)}>
        {t('action.dismiss')}
      </button>
    </div>
  );
}

// The agents' own folders the last batch kept as their own copies, where the library skill's
// link took their place: named, so the user knows where to find them again.
function BatchKept() {
  const kept = batchKept.value;
  if (kept.length === 0 || runningBatch.value !== null) return null;
  // A skill removed since is left out; each agent is named as the skill's row names it.
  const skills = new Map((skillsView.data.value?.skills ?? []).map((skill) => [skill.id, skill]));
  const places = kept.flatMap(({ centerId, agentId }) => {
    const skill = skills.get(centerId);
    if (!skill) return [];
    const agent = skill.applications.find((entry) => entry.agent.id === agentId)?.agent ?? agents.value.find((entry) => entry.id === agentId);
    return [t('skills.batchKeptPlace', { name: skill.name, agent: agent ? agentName(agent) : agentId })];
  });
  if (places.length === 0) return null;
  return (
    <div class="notice" role="status" data-testid="batch-kept">
      <Icon name="info" />
      <p class="notice-body">{tn('skills.batchKept', places.length, { places: someNames(places) })}</p>
      <button type="button" class="button button-plain" data-testid="batch-kept-dismiss" onClick={() => (batchKept.value = [])}>
        {t('action.dismiss')}
      </button>
    </div>
  );
}

// The batch's progress and outcome are the state's, so the bar draws them again when the user
// comes back to Skills while the batch runs.
function BatchBar() {
  const target = batchTarget;
  // Withdrawing takes the skills out of the agents' folders: the user says so first.
  const confirming = useSignal(false);
  // The places held can be more than fit: the list is then a Tab stop, to scroll by keyboard.
  const heldList = useRef<HTMLUListElement>(null);
  useScrollStop(heldList);
  const batch = runningBatch.value;
  // A skill that has left the library since has no failure left to tell.
  const listed = skillsView.data.value?.skills;
  const present = listed ? new Set(listed.map((skill) => skill.id)) : null;
  const failures = { value: batchFailures.value.filter((entry) => present === null || present.has(entry.id)) };
  const ids = [...checked.value];
  const stopped = batchStopped.value;
  if (ids.length === 0 && batch === null && failures.value.length === 0 && stopped === null) return null;
  // The checked skills stay checked whatever the search and filters show, and the batch acts
  // on all of them: those the list does not show are counted, and can be let go of.
  const shown = new Set(visibleSkills.value.map((skill) => skill.id));
  const hidden = ids.filter((id) => !shown.has(id)).length;
  const run = (chosen: 'enable' | 'disable') =>
    runBatch(ids, targetOf(target.value), chosen);
  const names = new Map((skillsView.data.value?.skills ?? []).map((skill) => [skill.id, skill.name]));
  const running = batch !== null;
  const leftWithout = confirming.value ? subagentsLeftWithout(ids, target.value) : [];
  // The skills that failed, and apart from them the agents that something of their own kept
  // out of the batch, each said as the skill's detail says it, and the agents whose skill folder
  // refused the skills, each named once with its folder and the skills it did not get.
  const failed = failures.value.filter((entry) => !entry.held && !entry.refused);
  const held = failures.value.flatMap((entry) => (entry.held ?? []).map((place) => ({ id: entry.id, ...place })));
  const heldReason = (agentId: string, linked: boolean, entryPath: string | null) => {
    const agent = agents.value.find((entry) => entry.id === agentId);
    const name = agent ? agentName(agent) : agentId;
    if (linked) return t('application.occupiedRecorded', { agent: name });
    return entryPath ? t('application.heldByOtherAt', { agent: name, path: entryPath }) : t('application.heldByOther', { agent: name });
  };
  const refusals = new Map<string, { agentId: string; code: string; ids: string[] }>();
  for (const entry of failures.value) {
    for (const { agentId, code } of entry.refused ?? []) {
      const key = `${agentId}\u0000${code}`;
      const group = refusals.get(key) ?? { agentId, code, ids: [] };
      group.ids.push(entry.id);
      refusals.set(key, group);
    }
  }
  const refusedName = (agentId: string) => {
    const agent = agents.value.find((entry) => entry.id === agentId);
    return agent ? agentName(agent) : agentId;
  };
  return (
    <div class="batchbar" role="region" aria-label={t('skills.batch')} data-testid="batch-bar">
      <span data-testid="batch-checked" aria-live="polite">
        {hidden > 0
          ? t('skills.checkedCountHidden', { count: formatNumber(ids.length), hidden: formatNumber(hidden) })
          : t('skills.checkedCount', { count: formatNumber(ids.length) })}
      </span>
      <select
        aria-label={t('skills.batchTarget')}
        value={target.value}
        data-testid="batch-target"
        onChange={(event) => (target.value = (event.target as HTMLSelectElement).value)}
      >
        <option value="all_detected">{t('skills.allAgents')}</option>
        {agents.value.map((agent) => (
          <option key={agent.id} value={agent.id}>
            {agentName(agent)}
          </option>
        ))}
      </select>
      {/* Only the button of the running batch shows it working; the other waits for it. */}
      <BusyButton kind="primary" busy={batch?.command === 'enable'} disabled={running || ids.length === 0} onClick={() => run('enable')} testid="batch-apply">
        {t('skills.apply')}
      </BusyButton>
      <BusyButton
        busy={batch?.command === 'disable'}
        disabled={running || ids.length === 0}
        onClick={async () => {
          // The question names the subagents the withdrawal leaves without a skill they use.
          if (!subagentsView.data.value && !subagentsView.loading.value) await subagentsView.reload().catch(() => undefined);
          confirming.value = true;
        }}
        testid="batch-withdraw"
      >
        {t('skills.withdraw')}
      </BusyButton>
      {confirming.value ? (
        <Dialog
          title={tn('skills.withdrawTitle', withdrawable(ids, target.value) || ids.length, { agents: withdrawnFrom(target.value) })}
          onClose={() => (confirming.value = false)}
          testid="batch-withdraw-dialog"
          footer={
            <>
              <button type="button" class="button" data-autofocus onClick={() => (confirming.value = false)}>
                {t('action.cancel')}
              </button>
              <button
                type="button"
                class="button button-danger"
                data-testid="batch-withdraw-confirm"
                onClick={() => {
                  confirming.value = false;
                  void run('disable');
                }}
              >
                {t('skills.withdraw')}
              </button>
            </>
          }
        >
          <p>{tn('skills.withdrawText', withdrawable(ids, target.value) || ids.length)}</p>
          {leftWithout.length > 0 ? (
            <p data-testid="batch-withdraw-subagents">{tn('skills.batchWithdrawUsed', leftWithout.length, { names: formatList(leftWithout) })}</p>
          ) : null}
        </Dialog>
      ) : null}
      {hidden > 0 ? (
        <button
          type="button"
          class="button button-plain"
          disabled={running}
          data-testid="batch-clear-hidden"
          onClick={() => setChecked(ids.filter((id) => shown.has(id)))}
        >
          {t('skills.clearHidden')}
        </button>
      ) : null}
      <button type="button" class="button button-plain" disabled={running} onClick={() => setChecked([])}>
        {t('skills.clearSelection')}
      </button>
      {batch ? (
        <>
          <ProgressBar value={batchDone.value} max={batch.total} label={t('skills.batchProgress')} />
          <span class="quiet" data-testid="batch-count">
            {t('skills.batchCount', { done: formatNumber(batchDone.value), total: formatNumber(batch.total) })}
          </span>
          {/* Stops sending further skills; the changes under way end, each skill whole. */}
          <BatchStop requested={batchStopRequested.value} onStop={stopBatch} testid="batch" />
        </>
      ) : null}
      {stopped && !batch ? (
        <div class="notice" role="status" data-testid="batch-stopped">
          <Icon name="info" />
          <p class="notice-body">
            {stopped.interrupted
              ? tn(`skills.batchInterrupted.${stopped.command}`, stopped.total)
              : t(`skills.batchStopped.${stopped.command}`, { done: formatNumber(stopped.done), total: formatNumber(stopped.total) })}
          </p>
          <button type="button" class="button button-plain" data-testid="batch-stopped-dismiss" onClick={() => (batchStopped.value = null)}>
            {t('action.dismiss')}
          </button>
        </div>
      ) : null}
      {failures.value.length > 0 ? (
        <div class="batch-failures" data-testid="batch-failures">
          {failed.length > 0 ? (
            <>
              <p>
                {tn('skills.batchFailed', failed.length, {
                  // A failure of hundreds names the first few and counts the rest, so that the
                  // reason and what to do stay in view.
                  names: someNames(failed.map((entry) => names.get(entry.id) ?? entry.id)),
                })}
              </p>
              <ErrorNotice error={failed[0].error} />
              {/* A skill that went agent by agent and failed for one had already reached others. */}
              {failed.flatMap((entry) =>
                entry.partly
                  ? [
                      <p key={entry.id} data-testid="batch-failed-partly">
                        {t(`skills.batchFailedPartly.${entry.partly.command}`, {
                          name: names.get(entry.id) ?? entry.id,
                          agents: formatList(entry.partly.agents.map(refusedName)),
                        })}
                      </p>,
                    ]
                  : [],
              )}
            </>
          ) : null}
          {held.length > 0 ? (
            <div class="notice notice-error" role="alert" data-testid="batch-held" data-code="target_occupied">
              <Icon name="warning" />
              <div class="notice-body">
                <p>{tn('skills.batchHeld', held.length)}</p>
                <ul ref={heldList} class="decisions decisions-bounded" aria-label={tn('skills.batchHeld', held.length)}>
                  {held.map((place) => (
                    <li key={`${place.id}-${place.agentId}`} data-testid="batch-held-place" data-agent={place.agentId}>
                      {t('skills.batchHeldPlace', {
                        name: names.get(place.id) ?? place.id,
                        reason: heldReason(place.agentId, place.linked, place.entryPath),
                      })}
                    </li>
                  ))}
                </ul>
                <CodeDetails code="target_occupied" />
              </div>
            </div>
          ) : null}
          {[...refusals.values()].map((group) => (
            <div
              key={`${group.agentId}-${group.code}`}
              class="notice notice-error"
              role="alert"
              data-testid="batch-refused"
              data-agent={group.agentId}
              data-code={group.code}
            >
              <Icon name="warning" />
              <div class="notice-body">
                <p>
                  {tn('skills.batchRefused', group.ids.length, {
                    agent: refusedName(group.agentId),
                    names: someNames(group.ids.map((id) => names.get(id) ?? id)),
                  })}
                </p>
                <p>{rootRefusalText(group.agentId, group.code)}</p>
                <CodeDetails code={group.code} />
              </div>
            </div>
          ))}
          <button type="button" class="button button-plain" onClick={() => (batchFailures.value = [])}>
            {t('action.dismiss')}
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function SkillsArea() {
  const searchRef = useRef<HTMLInputElement>(null);
  const attention = useSignal<{ centerId: string; agentId: string } | null>(null);
  // A toggle's failure, with the agent it was for.
  const toggleError = useSignal<{ error: unknown; agentId: string } | null>(null);
  const view = skillsView.data.value;
  const list = visibleSkills.value;
  const activeIndex = useComputed(() => visibleSkills.value.findIndex((skill) => skill.id === selectedId.value));

  useEffect(() => {
    if (!view && !skillsView.loading.value && !skillsView.error.value) void skillsView.reload();
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'f' && area.value === 'skills') {
        event.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      removedSkill.value = null;
      ownLeftOut.value = null;
    };
  }, []);

  // The list read again after a removal may have no rows left to hold the focus the removal
  // gave it: the area's heading takes it then, rather than the page.
  const listShown = !!view && view.total > 0 && list.length > 0;
  useEffect(() => {
    if (listShown || removedSkill.value === null) return;
    const focused = document.activeElement;
    if (focused && focused !== document.body && document.body.contains(focused)) return;
    focusSkillsHeading();
  }, [listShown]);

  // An agent's folder that appeared after the list was read makes the change fail as
  // occupied: the decision opens at once, and the list is read again to show it.
  const toggle = async (centerId: string, agentId: string, command: 'enable' | 'disable') => {
    toggleError.value = null;
    const run = async () => {
      try {
        await commandApplication(centerId, agentId, command);
      } catch (error) {
        if (errorCode(error) === 'target_occupied') {
          void skillsView.reload();
          attention.value = { centerId, agentId };
        } else {
          toggleError.value = { error, agentId };
        }
      }
    };
    const row = skillsView.data.value?.skills.find((skill) => skill.id === centerId);
    const name = row?.name;
    const application = row?.applications.find((entry) => entry.agent.id === agentId)?.application;
    if (command === 'disable' && name !== undefined) {
      // The list does not say whether the link took the place of the agent's own folder, which
      // the withdrawal then leaves the agent without: the skill's detail says, as in its page.
      // Where something else has taken the link's place since, the agent keeps that.
      const replaced = application !== undefined && occupiedWhereLinked(application);
      const ownKept = replaced
        ? false
        : await client
            .skill_detail({ centerId })
            .then((detail) => detail.originalContents.some((original) => original.agentId === agentId))
            .catch(() => false);
      await withdrawAsking(name, agentId, run, ownKept);
    } else await run();
  };

  const header = (
    <header class="area-header">
      <h1 id="skills-title">{t('nav.skills')}</h1>
      {view ? (
        <span class="quiet" data-testid="skills-total">
          {/* A search or a filter says how many of the library it shows. */}
          {search.value.trim() === '' && agentFilter.value === 'all' && stateFilter.value === 'all'
            ? tn('skills.total', view.total)
            : tn('skills.shownOfTotal', view.total, { shown: formatNumber(list.length) })}
        </span>
      ) : null}
      <div class="toolbar">
        <input
          ref={searchRef}
          type="search"
          class="search"
          placeholder={t('skills.searchPlaceholder')}
          aria-label={t('skills.search')}
          data-testid="skills-search"
          value={search.value}
          onInput={(event) => (search.value = (event.target as HTMLInputElement).value)}
        />
        <select
          aria-label={t('skills.filterAgent')}
          data-testid="skills-agent-filter"
          value={agentFilter.value}
          onChange={(event) => (agentFilter.value = (event.target as HTMLSelectElement).value)}
        >
          <option value="all">{t('skills.allAgents')}</option>
          {agents.value.map((agent) => (
            <option key={agent.id} value={agent.id}>
              {agentName(agent)}
            </option>
          ))}
        </select>
        <select
          aria-label={t('skills.filterState')}
          data-testid="skills-state-filter"
          value={stateFilter.value}
          onChange={(event) => (stateFilter.value = (event.target as HTMLSelectElement).value as StateFilter)}
        >
          <option value="all">{t('skills.anyState')}</option>
          <option value="applied">{t('skills.stateApplied')}</option>
          <option value="not_applied">{t('skills.stateNotApplied')}</option>
          <option value="needs_attention">{t('application.needs_attention')}</option>
          <option value="unavailable">{t('application.unavailable')}</option>
        </select>
      </div>
    </header>
  );

  let body;
  if (skillsView.error.value && !view) {
    body = (
      <div class="area-message">
        <ErrorNotice error={skillsView.error.value} onRetry={() => void skillsView.reload()} testid="skills-error" />
      </div>
    );
  } else if (!view) {
    body = <Loading />;
  } else if (view.total === 0) {
    body = <FirstStart />;
  } else {
    const allChecked = list.length > 0 && list.every((skill) => checked.value.has(skill.id));
    body = (
      <div class="split">
        <div class="list-pane">
          <div class="list-head">
            <label class="check">
              <input
                type="checkbox"
                checked={allChecked}
                aria-label={t('skills.checkAll')}
                data-testid="skills-check-all"
                onChange={() => {
                  // The box stands for the rows shown: what another search chose stays chosen.
                  const shownIds = new Set(list.map((skill) => skill.id));
                  const others = [...checked.value].filter((id) => !shownIds.has(id));
                  setChecked(allChecked ? others : [...others, ...shownIds]);
                }}
              />
            </label>
            <span>{t('skills.name')}</span>
            <span class="list-head-agents">{t('skills.agents')}</span>
          </div>
          {list.length === 0 ? (
            <p class="quiet pad">{t('skills.noMatch')}</p>
          ) : (
            <VirtualList
              items={list}
              rowHeight={k_row_height}
              label={t('skills.list')}
              testid="skills-list"
              scrollKey="skills"
              resetKey={`${search.value.trim()}\n${agentFilter.value}\n${stateFilter.value}`}
              activeIndex={activeIndex.value}
              onActivate={(index) => {
                // The word that a skill was removed stands until the user turns to another one.
                removedSkill.value = null;
                selectSkill(list[index]?.id ?? null);
              }}
              onToggle={(index) => toggleChecked(list[index].id)}
              onSelectAll={() => setChecked(list.map((skill) => skill.id))}
              renderRow={(skill) => (
                <div class="skill-row" data-testid="skill-row" data-name={skill.name}>
                  <label class="check" onClick={(event) => event.stopPropagation()}>
                    <input
                      type="checkbox"
                      checked={checked.value.has(skill.id)}
                      aria-label={t('skills.checkOne', { name: skill.name })}
                      onChange={() => toggleChecked(skill.id)}
                    />
                  </label>
                  <span class="skill-name" title={skill.name}>{skill.name}</span>
                  <AgentToggles
                    applications={skill.applications}
                    busy={(agentId) => isPending(skill.id, agentId)}
                    locked={runningBatch.value?.ids.has(skill.id) ?? false}
                    onToggle={(agentId, command) => void toggle(skill.id, agentId, command)}
                    onAttention={(agentId) => {
                      // An agent's own folder is compared and decided on; the skill's own link
                      // to repair is applied again.
                      const entry = skill.applications.find((application) => application.agent.id === agentId)?.application;
                      if (entry && !isOwnFolder(entry) && entry.actions.includes('enable')) void toggle(skill.id, agentId, 'enable');
                      else attention.value = { centerId: skill.id, agentId };
                    }}
                    leftAsItIs={(agentId) => isLeftAsItIs(skill.id, agentId)}
                  />
                </div>
              )}
            />
          )}
        </div>
        {selectedId.value ? <SkillDetailPanel onAttention={(agentId) => (attention.value = { centerId: selectedId.value!, agentId })} /> : (
          <div class="detail-pane detail-empty">
            <p class="quiet">{t('skills.pickOne')}</p>
          </div>
        )}
      </div>
    );
  }

  return (
    <section class="area" aria-labelledby="skills-title" data-testid="area-skills">
      {header}
      <StorageIssues issues={skillsView.data.value?.storageIssues ?? []} />
      {view && view.total > 0 ? <LeftOutAgents /> : null}
      {/* What the empty library's take-in of an agent's own skills left out, once the others fill it. */}
      {view && view.total > 0 ? <OwnLeftOutNotice /> : null}
      <BatchBar />
      <BatchCompleted />
      <BatchKept />
      <BatchDecisions onDecide={(decision) => (attention.value = decision)} />
      {toggleError.value ? <ApplicationError error={toggleError.value.error} agentId={toggleError.value.agentId} /> : null}
      {removedSkill.value !== null ? (
        <div class="notice notice-good" role="status" data-testid="skill-removed">
          <Icon name="check" />
          <p class="notice-body">{t('skills.removed', { name: removedSkill.value })}</p>
          <button type="button" class="button button-plain" onClick={() => (removedSkill.value = null)}>
            {t('action.dismiss')}
          </button>
        </div>
      ) : null}
      {body}
      {attention.value ? (
        <AgentConflictDialog
          centerId={attention.value.centerId}
          agentId={attention.value.agentId}
          onClose={() => (attention.value = null)}
          onLeft={() => {
            if (!attention.value) return;
            dropDecision(attention.value);
            leaveAsItIs(attention.value.centerId, attention.value.agentId);
          }}
          onResolved={() => Promise.all([skillsView.reload(), selectedId.value ? detail.reload() : null])}
        />
      ) : null}
      <WithdrawQuestion />
    </section>
  );
}
