// The empty library's first screen: what the detected agents already have of their own, each
// agent's skills taken in with one click, the agents left out and why, and the two ways to
// bring skills in from elsewhere.
import { signal, useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import type { SourceProviderDescriptor, StoredItem } from '../../client/types';
import { area } from '../../state/app';
import { decisionBatch, decisionsDone, discoveryView, providers } from '../../state/discovery';
import { requestAdd } from '../../state/navigation';
import { agentSourcesRead, ownSkills } from '../../state/ownSkills';
import { agents, skillsView } from '../../state/skills';
import { formatList, formatNumber, t, tn } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { BusyButton, Loading } from '../../ui/common';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { errorCode } from '../../ui/errors';
import { decide, type LeavingOut } from '../discovery/decisions';
import { showUndecided } from '../discovery/place';
import { LeftOutAgents } from '../shared/LeftOutAgents';
import { LeftOutNotice } from '../shared/LeftOutNotice';
import { addFields, addLabel, canAdd, isAddressField } from '../sources/providers';

const k_named = 6;

// The skills the last take-in of an agent's own skills left out because the library cannot take
// their content, with each refusal; whether it stopped there, leaving the rest unsent; and how
// many it took in all the same. It outlives the card: a take-in that took some in fills the
// library, and the Skills list shows it then.
export interface OwnLeftOut {
  agentId: string;
  items: LeavingOut['items'];
  stopped: boolean;
  took: number;
}
export const ownLeftOut = signal<OwnLeftOut | null>(null);

// What was left out and why, with what to do about each reason. A take-in that stopped and took
// nothing leaves the card up, whose button takes the others in; one that took some in leaves
// the rest to Discovery.
export function OwnLeftOutNotice() {
  const leftOut = ownLeftOut.value;
  if (!leftOut) return null;
  const agent = agents.value.find((entry) => entry.id === leftOut.agentId);
  return (
    <LeftOutNotice
      items={leftOut.items}
      stopped={leftOut.stopped}
      took={leftOut.took}
      stoppedKeys={{ none: 'firstStart.leftOutStopped', part: 'firstStart.leftOutStoppedPart' }}
      params={{ agent: agent ? agentName(agent) : leftOut.agentId }}
      testid="own-left-out"
    >
      <button type="button" class="button button-plain" data-testid="own-left-out-dismiss" onClick={() => (ownLeftOut.value = null)}>
        {t('action.dismiss')}
      </button>
    </LeftOutNotice>
  );
}

const addsAddresses = (provider: SourceProviderDescriptor) => (addFields(provider) ?? []).some(isAddressField);

// The discovery area on what one agent's own folder lists, or on every source when its skills
// come from more than one.
function lookAt(items: readonly StoredItem[]) {
  const sources = new Set(items.map((item) => item.source_id));
  if (sources.size === 1) showUndecided([...sources][0]);
  else area.value = 'discovery';
}

function AgentOwnSkills() {
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  // A batch that failed having taken nothing in is not said to have done "the rest".
  const tookNone = useSignal(false);
  const own = ownSkills.value;
  if (own.length === 0) return null;
  // A skill whose content the library cannot take (a symbolic link in it) is left out and the
  // others taken in, as Discovery does; the card then says which and why.
  const take = async (agentId: string, ids: string[]) => {
    busy.value = agentId;
    error.value = null;
    ownLeftOut.value = null;
    const leaving: LeavingOut = { items: [], stopped: false };
    let took = 0;
    try {
      await decide(ids, 'managed', (done) => (took = done), undefined, leaving);
    } catch (failure) {
      error.value = failure;
      tookNone.value = took === 0;
    } finally {
      // The library lists what was taken in before the card says what was left out beside it.
      if (took > 0 && leaving.items.length > 0) await skillsView.reload().catch(() => undefined);
      if (leaving.items.length > 0) ownLeftOut.value = { agentId, items: leaving.items, stopped: leaving.stopped, took };
      busy.value = null;
    }
  };
  // The skills just left out are not offered again while the notice names them: sending them
  // again would only be refused again.
  const leftOut = new Set((ownLeftOut.value?.items ?? []).map((item) => item.itemId));
  return (
    <section class="first-own" aria-label={t('firstStart.ownTitle')} data-testid="agents-own-skills">
      <h2>{t('firstStart.ownTitle')}</h2>
      <p class="quiet">{t('firstStart.ownText')}</p>
      {error.value ? (
        <ErrorNotice error={error.value} text={tookNone.value && errorCode(error.value) === 'operation_failed' ? t('discovery.batchNotDone') : undefined} />
      ) : null}
      <OwnLeftOutNotice />
      <ul class="own-list">
        {own.map(({ agentId, items }) => {
          const agent = agents.value.find((entry) => entry.id === agentId);
          const name = agent ? agentName(agent) : agentId;
          const pending = items.filter((item) => item.decision === 'pending' && !leftOut.has(item.id));
          const names = items.map((item) => item.name).sort((a, b) => a.localeCompare(b));
          const shown = names.slice(0, k_named);
          return (
            <li key={agentId} data-testid="agent-own" data-agent={agentId}>
              <div>
                <strong>{tn('firstStart.agentHas', items.length, { agent: name })}</strong>
                <p class="quiet" data-testid="agent-own-names">
                  {/* One list, so that it has one "and", before the count of the rest. */}
                  {names.length > shown.length ? formatList([...shown, tn('skills.moreNames', names.length - shown.length)]) : formatList(shown)}
                </p>
              </div>
              <div class="row">
                {pending.length > 0 ? (
                  <BusyButton
                    kind="primary"
                    busy={busy.value === agentId}
                    disabled={busy.value !== null}
                    testid="take-own-skills"
                    label={tn('firstStart.takeInFrom', pending.length, { agent: name })}
                    onClick={() => take(agentId, pending.map((item) => item.id))}
                  >
                    {tn('firstStart.takeIn', pending.length)}
                  </BusyButton>
                ) : null}
                <button
                  type="button"
                  class="button"
                  data-testid="own-in-discovery"
                  aria-label={tn('firstStart.lookFirstAt', items.length, { agent: name })}
                  onClick={() => lookAt(items)}
                >
                  {tn('firstStart.lookFirst', items.length)}
                </button>
              </div>
            </li>
          );
        })}
      </ul>
      <p class="quiet">{t('firstStart.ownKept')}</p>
    </section>
  );
}

export function FirstStart() {
  const view = discoveryView.data.value;
  // The provider the Git button adds with names it, as the sources area does; one that cannot
  // be used now (Git missing) still names it, and its tab says why.
  const gitProvider = providers.value.find((provider) => canAdd(provider) && addsAddresses(provider)) ?? providers.value.find(addsAddresses);
  useEffect(() => {
    if (!view && !discoveryView.loading.value) void discoveryView.reload();
  }, []);
  // A take-in under way (from Discovery, or a card below) lists its skills here once it ends.
  const batch = decisionBatch.value;
  const taking = batch !== null && batch.decision === 'managed';
  return (
    <div class="first-start" data-testid="skills-empty">
      {taking ? (
        <div class="notice" role="status" data-testid="skills-taking-in">
          <Icon name="spinner" class="spin" />
          <p class="notice-body">
            {decisionsDone.value === null
              ? tn('skills.takingInAll', batch.total)
              : t('skills.takingIn', { done: formatNumber(decisionsDone.value), total: formatNumber(batch.total) })}
          </p>
        </div>
      ) : null}
      <div class="empty">
        <h2>{taking ? t('skills.emptyTitleTaking') : t('skills.emptyTitle')}</h2>
        <p class="quiet">{ownSkills.value.length > 0 ? t('skills.emptyTextOwn') : t('skills.emptyText')}</p>
        <div class="row">
          <button type="button" class="button button-primary" data-testid="empty-add-folder" onClick={() => requestAdd('folder')}>
            {t('sources.addFolder')}
          </button>
          <button type="button" class="button" data-testid="empty-add-git" onClick={() => requestAdd('git')}>
            {gitProvider ? addLabel(gitProvider) : t('sources.addGit')}
          </button>
        </div>
      </div>
      <LeftOutAgents />
      {view && !agentSourcesRead.value && agents.value.length > 0 ? <Loading what={t('firstStart.looking')} /> : null}
      <AgentOwnSkills />
    </div>
  );
}
