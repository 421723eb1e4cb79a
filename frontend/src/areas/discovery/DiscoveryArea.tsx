// Every candidate the sources found, by decision: take them into the library, ignore them or
// put them back to pending, in batches; settle same-name conflicts; translate descriptions.
import { useComputed, useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import type { Decision, DiscoveryConflict, StoredItem } from '../../client/types';
import { area } from '../../state/app';
import {
  candidates,
  offeredCandidates,
  decisionBatch,
  decisionFailure,
  decisionsDone,
  decisionsStopped,
  decisionStopRequested,
  discoveryView,
  frontMatterIssueOf,
  leaveDecisions,
  nameConflict,
  providers,
  sources,
  stopDecisions,
  takenIn,
  takenOut,
  takeInLeftOut,
  type DecisionBatch,
  type TakeInLeftOut,
} from '../../state/discovery';
import { formatList, formatNumber, t, tn } from '../../i18n';
import { Badge, BatchStop, BusyButton, EmptyState, Loading, ProgressBar, TabPanel, Tabs, useActions } from '../../ui/common';
import { client } from '../../client';
import { errorCode, fieldTarget } from '../../ui/errors';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { FrontMatterNotice } from '../../ui/Comparison';
import { Icon } from '../../ui/Icon';
import { VirtualList } from '../../ui/VirtualList';
import { requestAdd } from '../../state/navigation';
import { CallError } from '../../client';
import { decide, findClashes, nameOrder, planTakeIn, sentInPieces, takeIn, changesFor, whenConfirmed, type Clash, type ClashChoice, type LeavingOut, type Stopping } from './decisions';
import { BatchClashDialog } from './BatchClashDialog';
import { agentsHolding, k_agent_provider } from '../../state/ownSkills';
import { agents, selectSkill, showSkill, skillsView } from '../../state/skills';
import { agentName } from '../../ui/AgentToggles';
import { NameConflictDialog } from './NameConflictDialog';
import { forgetEndedTranslations, TranslateDialog, TranslationDraft, TranslationsOutsideDialog } from './Translation';
import { UnmanageDialog } from './UnmanageDialog';
import { decisionTab, shownSource } from './place';
import { awaitsRefresh } from '../sources/sourceState';
import { itemSourceName, sourceName } from '../sources/sourceName';
import { foundAt } from './foundAt';
import { LeftOutNotice } from '../shared/LeftOutNotice';
import { OpenInSkills } from '../shared/OpenInSkills';
import { searchForm } from '../../ui/search';

const k_row_height = 52;
const selection = { value: null as string | null };

export function filterCandidates(
  items: readonly StoredItem[],
  decision: Decision,
  text: string,
  sourceId: string | null = null,
): StoredItem[] {
  const needle = searchForm(text.trim());
  return items
    .filter((item) => item.decision === decision && (sourceId === null || item.source_id === sourceId))
    .filter(
      (item) =>
        !needle ||
        searchForm(item.name).includes(needle) ||
        searchForm(item.description ?? '').includes(needle) ||
        searchForm(itemSourceName(item)).includes(needle) ||
        searchForm(item.source_name).includes(needle),
    )
    .sort((a, b) => nameOrder.compare(a.name, b.name) || nameOrder.compare(itemSourceName(a), itemSourceName(b)));
}

// Two names a listener would hear as one.
const labelKey = (name: string) => name.trim().toLocaleLowerCase();

// The agents whose own folder already holds a skill of the candidate's name; none for a skill
// found in an agent's own folder, which is that folder.
function holdersOf(item: StoredItem): string[] {
  return item.source_provider_id === k_agent_provider ? [] : agentsHolding(item.name);
}

// The candidate a refused batch names (the one refused, or the one it stopped at), so that the
// notice can say which skill its reason is about.
export function refusedCandidate(failure: unknown, items: readonly StoredItem[]): StoredItem | null {
  if (!(failure instanceof CallError)) return null;
  const id = failure.api?.progress?.failed ?? fieldTarget(failure.api?.field);
  return id ? (items.find((item) => item.id === id) ?? null) : null;
}

// The source column may be cut short: its tooltip names the source and where it reads from.
function sourceTitle(item: StoredItem): string {
  const name = itemSourceName(item);
  return item.source_locator && item.source_locator !== name ? `${name}\n${item.source_locator}` : name;
}

// Where the skill is: the whole path of its folder on this computer, or its path inside the
// repository it was found in.
function FoundAtFacts({ item }: { item: StoredItem }) {
  const place = foundAt(item, providers.value.find((provider) => provider.id === item.source_provider_id));
  if (place.kind === 'repository') {
    return (
      <>
        <dt>{t('discovery.inRepository')}</dt>
        <dd class="mono" data-testid="candidate-path" title={place.address}>
          {place.path === '' ? t('discovery.repositoryTop') : place.path}
        </dd>
      </>
    );
  }
  return (
    <>
      <dt>{t(place.kind === 'folder' ? 'discovery.folder' : 'discovery.path')}</dt>
      <dd class="mono" data-testid="candidate-path">
        {place.path}
      </dd>
    </>
  );
}

function namesOfAgents(ids: readonly string[]): string {
  return formatList(ids.map((id) => {
    const agent = agents.value.find((entry) => entry.id === id);
    return agent ? agentName(agent) : id;
  }));
}

export function CandidateDetail({ item, onConflict, onDecide, busy }: { item: StoredItem; onConflict: (c: DiscoveryConflict) => void; onDecide: (ids: string[], d: Decision) => void; busy: boolean }) {
  const draft = (discoveryView.data.value?.descriptionTranslations ?? []).find((entry) => entry.itemId === item.id);
  const holders = holdersOf(item);
  const unreadable = item.description ? null : frontMatterIssueOf(item);
  return (
    <aside class="detail-pane" aria-label={t('discovery.detail')} data-testid="candidate-detail">
      <header class="detail-header">
        <div>
          <h2>{item.name}</h2>
          {item.description ? <p>{item.description}</p> : unreadable ? null : <p class="quiet">{t('discovery.noDescription')}</p>}
        </div>
      </header>
      {unreadable ? <FrontMatterNotice issue={unreadable} where={t('discovery.foundCopy')} /> : null}
      <section class="detail-section">
        <dl class="facts">
          <dt>{t('discovery.source')}</dt>
          <dd data-testid="candidate-source">{itemSourceName(item)}</dd>
          <FoundAtFacts item={item} />
          <dt>{t('discovery.decision')}</dt>
          <dd>{t(`decision.${item.decision}`)}</dd>
          {item.content_hash ? (
            <>
              <dt>{t('discovery.hash')}</dt>
              <dd class="mono">{item.content_hash.slice(0, 16)}</dd>
            </>
          ) : null}
        </dl>
        {item.contentReadIssue ? (
          <ErrorNotice error={{ code: item.contentReadIssue.code, message: '', retryable: item.contentReadIssue.retryable }} />
        ) : null}
        {holders.length > 0 ? (
          <div class="notice notice-warn" role="status" data-testid="candidate-held">
            <Icon name="warning" />
            <p>{tn('discovery.heldText', holders.length, { agents: namesOfAgents(holders), name: item.name })}</p>
          </div>
        ) : null}
        <div class="row">
          {item.decision !== 'managed' ? (
            <button type="button" class="button button-primary" data-testid="detail-manage" disabled={busy} onClick={() => onDecide([item.id], 'managed')}>
              {t('discovery.manage')}
            </button>
          ) : null}
          {item.decision !== 'ignored' ? (
            <button type="button" class="button" disabled={busy} onClick={() => onDecide([item.id], 'ignored')}>
              {t('discovery.ignore')}
            </button>
          ) : null}
          {item.decision !== 'pending' ? (
            <button type="button" class="button" data-testid="detail-back-pending" disabled={busy} onClick={() => onDecide([item.id], 'pending')}>
              {t('discovery.backToPending')}
            </button>
          ) : null}
          {item.decision === 'managed' ? (
            <button type="button" class="button" data-testid="detail-open-skills" onClick={() => void openLibrarySkillOf(item)}>
              {t('discovery.openSkills')}
            </button>
          ) : null}
          {item.conflict ? (
            <button type="button" class="button" data-testid="open-conflict" onClick={() => onConflict(item.conflict!)}>
              <Icon name="warning" /> {t('discovery.resolveConflict')}
            </button>
          ) : null}
        </div>
      </section>
      {draft ? (
        <section class="detail-section">
          <h3>{t('translate.section')}</h3>
          <TranslationDraft draft={draft} />
        </section>
      ) : null}
    </aside>
  );
}

// The codes of a failure that refuses a take-in for the whole batch rather than for one skill:
// its reason (the library's disk short of the space the batch needs) is no skill's, so none is
// named, even should the failure point at the item the batch stopped at.
const k_whole_batch_refusals: ReadonlySet<string> = new Set(['insufficient_space', 'insufficient_file_slots']);

// A batch that failed: the skill it names, how much of it was carried out, then what happened
// and what to do. `took` counts the skills taken in before it failed: by the pieces before the
// one that failed, and by that one as far as its progress says. A take-in that carried nothing
// out says that nothing was taken in; one that took some in says how many. The general text of
// a batch that failed part-way says the rest was done, so a batch that failed having done
// nothing says it could not be carried out instead.
function DecisionFailure({ error, decision, took = 0 }: { error: unknown; decision: Decision | null; took?: number }) {
  const api = error instanceof CallError ? error.api : null;
  const refused = api && k_whole_batch_refusals.has(api.code) ? null : refusedCandidate(error, candidates.value);
  const managed = decision === 'managed';
  const doneHere = api?.progress?.completed.length ?? 0;
  const nothing = api !== null && took === 0 && (managed || doneHere === 0);
  const noneDone = api?.code === 'operation_failed' && took === 0 && doneHere === 0;
  return (
    <div data-testid="decision-failed">
      {refused ? (
        <p data-testid="decision-failed-name">
          {t(managed ? 'discovery.notTaken' : 'discovery.notChanged', { name: refused.name })}
        </p>
      ) : null}
      {nothing ? (
        <p data-testid="decision-failed-nothing">{t(managed ? 'discovery.nothingTaken' : 'discovery.nothingChanged')}</p>
      ) : managed && took > 0 ? (
        <p data-testid="decision-failed-taken">{tn('discovery.someTaken', took)}</p>
      ) : null}
      <ErrorNotice error={error} text={noneDone ? t('discovery.batchNotDone') : undefined} />
      <OpenEditedSkill error={error} />
    </div>
  );
}

// A take-in stopped at content a library skill holds with unkept edits names that skill: it
// can be opened from here, to keep its changes as a version first.
function OpenEditedSkill({ error }: { error: unknown }) {
  const api = error instanceof CallError ? error.api : null;
  const name = api?.code === 'stored_content_edited' ? api.field : undefined;
  const skill = name ? skillsView.data.value?.skills.find((entry) => entry.name === name) : undefined;
  useEffect(() => {
    if (name && !skillsView.data.value && !skillsView.loading.value) void skillsView.reload();
  }, [name]);
  if (!skill) return null;
  return (
    <div class="row">
      <OpenInSkills id={skill.id} name={skill.name} testid="open-edited-skill" />
    </div>
  );
}

function LeftOutOfTakeIn({ leftOut }: { leftOut: TakeInLeftOut }) {
  return (
    <LeftOutNotice
      items={leftOut.items}
      stopped={leftOut.stopped}
      took={leftOut.took}
      stoppedKeys={{ none: 'discovery.leftOutStopped', part: 'discovery.leftOutStoppedPart' }}
      testid="take-in-left-out"
    />
  );
}

// A batch under way: how many skills it takes in, or that it decides; one sent in pieces
// counts what it has carried out after each piece, and can be stopped between them.
function DecisionProgress({ batch }: { batch: DecisionBatch }) {
  const done = decisionsDone.value;
  const words = batch.decision === 'managed' ? tn('discovery.takingIn', batch.total) : t('discovery.deciding');
  return (
    <>
      {done === null ? <ProgressBar label={t('discovery.deciding')} /> : <ProgressBar value={done} max={batch.total} label={t('discovery.deciding')} />}
      <span class="quiet" data-testid="decision-progress">
        {words}
      </span>
      {done !== null ? (
        <span class="quiet" role="status" data-testid="decision-count">
          {t('skills.batchCount', { done: formatNumber(done), total: formatNumber(batch.total) })}
        </span>
      ) : null}
      {done === null ? null : <BatchStop requested={decisionStopRequested.value} onStop={stopDecisions} testid="decision" />}
    </>
  );
}

// Skills, on the library skill a candidate taken in became. The back end names it in what
// putting the candidate back would remove (a preview: nothing changes); a skill the candidate
// joined, that other sources keep too, is found by its name and content, else its name. Where
// none is found the list opens with nothing chosen, never on another skill chosen there before.
async function openLibrarySkillOf(item: StoredItem) {
  let centerId: string | null = null;
  try {
    const preview = await client.preview_discovery_decisions({ changes: [{ item_id: item.id, decision: 'pending' }] });
    centerId = preview.removals.find((removal) => removal.itemId === item.id)?.centerId ?? null;
  } catch {
    // Without the answer the skill is looked for in the list.
  }
  const skills = skillsView.data.value?.skills ?? [];
  const sameContent = (skill: { artifactHash: string }) => !!item.content_hash && skill.artifactHash === item.content_hash;
  const found =
    skills.find((skill) => skill.id === centerId) ??
    skills.find((skill) => skill.name === item.name && sameContent(skill)) ??
    skills.find((skill) => skill.name === item.name);
  if (found) showSkill(found.id);
  else if (centerId) showSkill(centerId);
  else selectSkill(null);
  area.value = 'skills';
}

// A batch stopped between its pieces: how much of it was carried out, and that the rest was not.
function DecisionsStopped({ stopped }: { stopped: { decision: Decision; done: number; total: number; out?: boolean } }) {
  const numbers = { done: formatNumber(stopped.done), total: formatNumber(stopped.total) };
  return (
    <div class="notice" role="status" data-testid="decisions-stopped">
      <Icon name="info" />
      <p class="notice-body">
        {stopped.out
          ? t('discovery.batchStopped.out', numbers)
          : stopped.decision === 'managed'
            ? t('discovery.batchStopped.managed', numbers)
            : t('discovery.batchStopped.other', numbers)}
      </p>
      {stopped.decision === 'managed' && stopped.done > 0 ? (
        <button type="button" class="button" data-testid="go-skills" onClick={() => (area.value = 'skills')}>
          {t('discovery.openSkills')}
        </button>
      ) : null}
    </div>
  );
}

// Sources restored with a library list nothing until they are read again: the empty area says
// so and refreshes them, rather than asking for a source to be added.
function RestoredSources({ waiting }: { waiting: readonly string[] }) {
  const { busy, error, run } = useActions();
  const refresh = () => run('refresh', () => client.refresh_sources({ sourceIds: [...waiting] }));
  return (
    <EmptyState
      testid="discovery-restored"
      title={t('discovery.restoredTitle')}
      text={tn('discovery.restoredText', waiting.length)}
      action={
        <>
          <BusyButton kind="primary" busy={busy.value !== null} testid="discovery-refresh-restored" onClick={refresh}>
            {tn('discovery.refreshRestored', waiting.length)}
          </BusyButton>
          {error.value ? <ErrorNotice error={error.value} onRetry={() => void refresh()} /> : null}
        </>
      }
    />
  );
}

export function DiscoveryArea() {
  const searchRef = useRef<HTMLInputElement>(null);
  const tab = useSignal<Decision>(decisionTab.value);
  const text = useSignal('');
  const selected = useSignal<string | null>(selection.value);
  const checked = useSignal<ReadonlySet<string>>(new Set());
  const clashing = useSignal<{ ids: string[]; items: StoredItem[]; clashes: Clash[] } | null>(null);
  const taken = takenIn;
  const conflict = nameConflict;
  const translating = useSignal<string[] | null>(null);
  decisionTab.value = tab.value;
  selection.value = selected.value;
  const view = discoveryView.data.value;
  // The one source a source's own button asked for, while it is still there.
  const onlySource = useComputed(() => sources.value.find((source) => source.id === shownSource.value) ?? null);
  const list = useComputed(() => filterCandidates(offeredCandidates.value, tab.value, text.value, onlySource.value?.id ?? null));
  // Skills taken in from these sources that their sources no longer list: applied back to the
  // folder they came from, which is now the library's link.
  const absentManaged = useComputed(() => {
    const only = onlySource.value?.id;
    return sources.value.filter((source) => !only || source.id === only).reduce((sum, source) => sum + (source.absent_managed_count ?? 0), 0);
  });
  const counts = useComputed(() => {
    const result: Record<Decision, number> = { pending: 0, managed: 0, ignored: 0 };
    const only = onlySource.value?.id;
    for (const item of offeredCandidates.value) if (!only || item.source_id === only) result[item.decision] += 1;
    return result;
  });

  useEffect(() => {
    if (!view && !discoveryView.loading.value && !discoveryView.error.value) void discoveryView.reload();
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'f' && area.value === 'discovery') {
        event.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      leaveDecisions();
      forgetEndedTranslations();
    };
  }, []);

  // Taking in is one batch; its clashes are asked about first, once, and settled in it. The
  // batch's progress and outcome are the state's: a batch outlives the screen that started it.
  // A long one goes in pieces, counted as they are carried out.
  const run = async (ids: string[], decision: Decision, choices?: ReadonlyMap<string, ClashChoice>) => {
    if (decisionBatch.value !== null) return;
    const wanted = new Set(ids);
    const chosen = decision === 'managed' ? candidates.value.filter((item) => wanted.has(item.id)) : [];
    if (decision === 'managed' && !choices) {
      const clashes = findClashes(chosen);
      if (clashes.length > 0) {
        clashing.value = { ids, items: chosen, clashes };
        return;
      }
    }
    const plan = decision === 'managed' ? planTakeIn(chosen, choices ?? new Map()) : null;
    decisionBatch.value = { decision, chosen: ids.length, total: plan ? plan.taking : ids.length };
    decisionsDone.value = (plan ? sentInPieces(plan.changes, plan.replacements.length) : sentInPieces(changesFor(ids, decision))) ? 0 : null;
    decisionFailure.value = null;
    taken.value = null;
    takenOut.value = null;
    takeInLeftOut.value = null;
    decisionsStopped.value = null;
    decisionStopRequested.value = false;
    // How many skills the take-in has carried out: fewer than planned when some were left out.
    let took = 0;
    const counted = (done: number) => {
      took = done;
      if (decisionsDone.value !== null) decisionsDone.value = done;
    };
    const leaving: LeavingOut = { items: [], stopped: false };
    const stopping: Stopping = { requested: () => decisionStopRequested.peek(), stopped: false };
    try {
      const outcome = plan ? await takeIn(plan, counted, leaving, stopping) : await decide(ids, decision, counted, stopping);
      if (stopping.stopped) decisionsStopped.value = { decision, done: took, total: plan ? plan.taking : ids.length };
      else if (plan && outcome === 'applied' && took > 0) taken.value = took;
      // A batch that takes skills out waits for the user's confirmation: the skills stay
      // selected while the user decides, and after keeping them; once they are out, they are
      // no longer selected, and those a stop left unsent stay selected to be sent again.
      if (outcome === 'confirm') {
        whenConfirmed((left) => {
          const unsent = new Set(left);
          checked.value = new Set([...checked.value].filter((id) => !wanted.has(id) || unsent.has(id)));
        });
      } else if (leaving.stopped || stopping.stopped) {
        // A take-in that stopped, or a batch the user stopped, leaves the skills it did not send
        // selected, for the user to send again; those it left out are no longer selected.
        const now = new Map(candidates.value.map((item) => [item.id, item.decision]));
        const refused = new Set(leaving.items.map((item) => item.itemId));
        checked.value = new Set([...checked.value].filter((id) => !refused.has(id) && now.get(id) !== decision));
      } else {
        checked.value = new Set();
      }
    } catch (failure) {
      // What the failed command carried out before it stopped counts with the pieces before it.
      const progress = failure instanceof CallError ? failure.api?.progress : undefined;
      if (plan && progress) {
        const takingIn = new Set(plan.changes.filter((change) => change.decision === 'managed').map((change) => change.item_id));
        took += progress.completed.filter((id) => takingIn.has(id)).length;
      }
      // What the failed command carried out is not announced (its answer is the failure): the
      // candidates and the library are read again to show it.
      if (progress && progress.completed.length > 0) {
        await Promise.all([discoveryView.reload(), skillsView.reload()]).catch(() => undefined);
      }
      // The pieces carried out before the batch stopped leave the selection.
      const now = new Map(candidates.value.map((item) => [item.id, item.decision]));
      checked.value = new Set([...checked.value].filter((id) => now.get(id) !== decision));
      const detail = failure instanceof CallError ? failure.api?.conflict : undefined;
      if (errorCode(failure) === 'skill_name_conflict' && detail) conflict.value = detail;
      else decisionFailure.value = { error: failure, decision, took };
    } finally {
      if (leaving.items.length > 0) takeInLeftOut.value = { items: leaving.items, stopped: leaving.stopped, took };
      decisionBatch.value = null;
      decisionsDone.value = null;
      decisionStopRequested.value = false;
    }
  };
  const batch = decisionBatch.value;
  const running = batch !== null;
  const toggleChecked = (id: string) => {
    const next = new Set(checked.value);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    checked.value = next;
  };

  const items = list.value;
  // The names that more than one listed skill has.
  const repeated = new Set<string>();
  const named = new Set<string>();
  for (const item of items) {
    const key = labelKey(item.name);
    if (named.has(key)) repeated.add(key);
    named.add(key);
  }
  // The detail shows a skill the list shows: not one the tab, the source filter or the search
  // leaves out (one just decided on moves to another tab).
  const current = items.find((item) => item.id === selected.value) ?? null;
  const ids = [...checked.value];
  const allChecked = items.length > 0 && items.every((item) => checked.value.has(item.id));

  let body;
  if (discoveryView.error.value && !view) {
    body = <ErrorNotice error={discoveryView.error.value} onRetry={() => void discoveryView.reload()} testid="discovery-error" />;
  } else if (!view) {
    body = <Loading />;
  } else if (candidates.value.length === 0 && sources.value.some(awaitsRefresh)) {
    body = <RestoredSources waiting={sources.value.filter(awaitsRefresh).map((source) => source.id)} />;
  } else if (candidates.value.length === 0) {
    body = (
      <EmptyState
        testid="discovery-empty"
        title={t('discovery.emptyTitle')}
        text={absentManaged.value > 0 ? `${t('discovery.emptyText')} ${tn('discovery.tabEmpty.managedAbsent', absentManaged.value)}` : t('discovery.emptyText')}
        action={
          <button type="button" class="button button-primary" onClick={() => requestAdd('folder')}>
            {t('sources.addFolder')}
          </button>
        }
      />
    );
  } else {
    body = (
      <>
        <Tabs
          label={t('discovery.decisions')}
          testid="decision-tabs"
          panelId="discovery-panel"
          current={tab.value}
          onSelect={(key) => {
            tab.value = key;
            checked.value = new Set();
          }}
          tabs={(['pending', 'managed', 'ignored'] as Decision[]).map((key) => ({
            key,
            label: t(`decision.${key}`),
            count: counts.value[key],
          }))}
        />
        {onlySource.value ? (
          <div class="row" role="status" data-testid="discovery-source-filter">
            <span>{t('discovery.onlySource', { name: sourceName(onlySource.value) })}</span>
            <button
              type="button"
              class="button"
              data-testid="discovery-show-all"
              onClick={() => {
                shownSource.value = null;
                checked.value = new Set();
              }}
            >
              {t('discovery.showAll')}
            </button>
          </div>
        ) : null}
        {ids.length > 0 || batch ? (
          <div class="batchbar" role="region" aria-label={t('discovery.batch')} data-testid="discovery-batch">
            {/* While a batch runs its progress says how many it takes; the count is of what is ticked now. */}
            <span aria-live="polite" data-testid="discovery-checked">
              {ids.length > 0 ? t('skills.checkedCount', { count: formatNumber(ids.length) }) : ''}
            </span>
            {tab.value !== 'managed' ? (
              <BusyButton kind="primary" busy={batch?.decision === 'managed'} disabled={running} testid="batch-manage" onClick={() => run(ids, 'managed')}>
                {t('discovery.manage')}
              </BusyButton>
            ) : null}
            {tab.value !== 'ignored' ? (
              <BusyButton busy={batch?.decision === 'ignored'} disabled={running} testid="batch-ignore" onClick={() => run(ids, 'ignored')}>
                {t('discovery.ignore')}
              </BusyButton>
            ) : null}
            {tab.value !== 'pending' ? (
              <BusyButton busy={batch?.decision === 'pending'} disabled={running} testid="batch-pending" onClick={() => run(ids, 'pending')}>
                {t('discovery.backToPending')}
              </BusyButton>
            ) : null}
            <button type="button" class="button" data-testid="batch-translate" disabled={running} onClick={() => (translating.value = ids)}>
              {t('translate.action')}
            </button>
            {batch ? <DecisionProgress batch={batch} /> : null}
          </div>
        ) : null}
        {/* A translation whose dialog was closed goes on here, where it was started. */}
        <TranslationsOutsideDialog />
        {takeInLeftOut.value ? <LeftOutOfTakeIn leftOut={takeInLeftOut.value} /> : null}
        {decisionsStopped.value ? <DecisionsStopped stopped={decisionsStopped.value} /> : null}
        {decisionFailure.value ? <DecisionFailure error={decisionFailure.value.error} decision={decisionFailure.value.decision} took={decisionFailure.value.took} /> : null}
        {takenOut.value !== null ? (
          <div class="notice notice-good" role="status" data-testid="taken-out">
            <Icon name="check" />
            <p class="notice-body">{tn('discovery.takenOut', takenOut.value)}</p>
          </div>
        ) : null}
        {taken.value !== null ? (
          <div class="notice notice-good" role="status" data-testid="managed-next">
            <Icon name="check" />
            <p class="notice-body">{tn('discovery.taken', taken.value)}</p>
            <button type="button" class="button button-primary" data-testid="go-skills" onClick={() => (area.value = 'skills')}>
              {t('discovery.openSkills')}
            </button>
          </div>
        ) : null}
        <div class="split">
          {/* The list is what the tabs choose between; the detail beside it stays outside. */}
          <TabPanel id="discovery-panel" current={tab.value} class="list-pane">
            <div class="list-head">
              <label class="check">
                <input
                  type="checkbox"
                  disabled={running || items.length === 0}
                  checked={allChecked}
                  aria-label={t('skills.checkAll')}
                  data-testid="candidates-check-all"
                  onChange={() => (checked.value = new Set(allChecked ? [] : items.map((item) => item.id)))}
                />
              </label>
              <span>{t('skills.name')}</span>
            </div>
            {/* Skills taken in from here that their sources no longer list are said beside those listed. */}
            {tab.value === 'managed' && absentManaged.value > 0 && items.length > 0 ? (
              <p class="quiet pad" data-testid="managed-absent">
                {tn('discovery.managedAbsentAlso', absentManaged.value)}
              </p>
            ) : null}
            {items.length === 0 ? (
              <div class="pad" data-testid="tab-empty">
                <p class="quiet">
                  {counts.value[tab.value] !== 0
                    ? t('skills.noMatch')
                    : tab.value === 'managed' && absentManaged.value > 0
                      ? tn('discovery.tabEmpty.managedAbsent', absentManaged.value)
                      : t(`discovery.tabEmpty.${tab.value}`)}
                </p>
                {/* The banner of a take-in that just ended already leads to the skills. */}
                {counts.value[tab.value] === 0 && tab.value === 'pending' && counts.value.managed > 0 && taken.value === null ? (
                  <button type="button" class="button button-primary" data-testid="tab-empty-skills" onClick={() => (area.value = 'skills')}>
                    {t('discovery.openSkills')}
                  </button>
                ) : null}
              </div>
            ) : (
              <VirtualList
                items={items}
                rowHeight={k_row_height}
                label={t('discovery.list')}
                testid="candidates-list"
                scrollKey={`discovery-${tab.value}`}
                resetKey={`${text.value.trim()}\n${onlySource.value?.id ?? ''}`}
                activeIndex={items.findIndex((item) => item.id === selected.value)}
                onActivate={(index) => (selected.value = items[index]?.id ?? null)}
                // While a batch runs the rows cannot be ticked, as their boxes say.
                onToggle={running ? undefined : (index) => toggleChecked(items[index].id)}
                onSelectAll={running ? undefined : () => (checked.value = new Set(items.map((item) => item.id)))}
                renderRow={(item) => (
                  <div class="candidate-row" data-testid="candidate-row" data-name={item.name}>
                    <label class="check" onClick={(event) => event.stopPropagation()}>
                      <input
                        type="checkbox"
                        disabled={running}
                        checked={checked.value.has(item.id)}
                        aria-label={
                          // Two of one name are told apart by their sources.
                          repeated.has(labelKey(item.name))
                            ? t('discovery.checkOneFrom', { name: item.name, source: itemSourceName(item) })
                            : t('skills.checkOne', { name: item.name })
                        }
                        onChange={() => toggleChecked(item.id)}
                      />
                    </label>
                    <div class="candidate-text">
                      <span class="skill-name" title={item.name}>{item.name}</span>
                      <span class="candidate-line">
                        {!item.description && frontMatterIssueOf(item) ? (
                          <Badge tone="warn" icon="warning" text={t('discovery.frontMatterBadge')} testid="front-matter-badge" />
                        ) : null}
                        {/* A library skill of the name and the very content is no clash: taking it in joins it. */}
                        {item.conflict?.relation === 'same' ? (
                          <Badge tone="neutral" icon="copy" text={t('discovery.sameAsLibrary')} testid="same-as-library-badge" />
                        ) : item.conflict || item.name_conflict ? (
                          <Badge tone="warn" icon="warning" text={t('discovery.nameConflict')} testid="conflict-badge" />
                        ) : null}
                        {holdersOf(item).length > 0 ? (
                          <Badge tone="warn" icon="warning" text={t('discovery.heldBadge', { agents: namesOfAgents(holdersOf(item)) })} testid="held-badge" />
                        ) : null}
                        <span class="quiet ellipsis" title={item.description || undefined}>
                          {item.description || t('discovery.noDescription')}
                        </span>
                      </span>
                    </div>
                    <span class="quiet ellipsis candidate-source" title={sourceTitle(item)} data-testid="candidate-row-source">
                      {itemSourceName(item)}
                    </span>
                  </div>
                )}
              />
            )}
          </TabPanel>
          {current ? (
            <CandidateDetail item={current} onConflict={(value) => (conflict.value = value)} onDecide={run} busy={running} />
          ) : (
            <div class="detail-pane detail-empty">
              <p class="quiet">{t('discovery.pickOne')}</p>
            </div>
          )}
        </div>
      </>
    );
  }

  return (
    <section class="area" data-testid="area-discovery">
      <header class="area-header">
        <h1>{t('nav.discovery')}</h1>
        <div class="toolbar">
          <input
            ref={searchRef}
            type="search"
            class="search"
            placeholder={t('discovery.searchPlaceholder')}
            aria-label={t('discovery.search')}
            data-testid="candidates-search"
            value={text.value}
            onInput={(event) => (text.value = (event.target as HTMLInputElement).value)}
          />
        </div>
      </header>
      {body}
      <UnmanageDialog />
      {clashing.value ? (
        <BatchClashDialog
          items={clashing.value.items}
          clashes={clashing.value.clashes}
          onCancel={() => (clashing.value = null)}
          onConfirm={(choices) => {
            const ids = clashing.value!.ids;
            clashing.value = null;
            void run(ids, 'managed', choices);
          }}
        />
      ) : null}
      {conflict.value ? <NameConflictDialog conflict={conflict.value} onClose={() => (conflict.value = null)} /> : null}
      {translating.value ? <TranslateDialog itemIds={translating.value} onClose={() => (translating.value = null)} /> : null}
    </section>
  );
}
