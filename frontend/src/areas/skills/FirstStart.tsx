// The empty library's first screen: what the detected agents already have of their own, each
// agent's skills taken in with one click, the agents left out and why, and the two ways to
// bring skills in from elsewhere.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import type { SourceProviderDescriptor, StoredItem } from '../../client/types';
import { area } from '../../state/app';
import { discoveryView, providers } from '../../state/discovery';
import { requestAdd } from '../../state/navigation';
import { agentSourcesRead, ownSkills } from '../../state/ownSkills';
import { agents } from '../../state/skills';
import { formatList, t, tn } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { BusyButton, Loading } from '../../ui/common';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { decide } from '../discovery/decisions';
import { showUndecided } from '../discovery/place';
import { LeftOutAgents } from '../shared/LeftOutAgents';
import { addFields, addLabel, canAdd, isAddressField } from '../sources/providers';

const k_named = 6;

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
  const own = ownSkills.value;
  if (own.length === 0) return null;
  const take = async (agentId: string, ids: string[]) => {
    busy.value = agentId;
    error.value = null;
    try {
      await decide(ids, 'managed');
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };
  return (
    <section class="first-own" aria-label={t('firstStart.ownTitle')} data-testid="agents-own-skills">
      <h2>{t('firstStart.ownTitle')}</h2>
      <p class="quiet">{t('firstStart.ownText')}</p>
      {error.value ? <ErrorNotice error={error.value} /> : null}
      <ul class="own-list">
        {own.map(({ agentId, items }) => {
          const agent = agents.value.find((entry) => entry.id === agentId);
          const name = agent ? agentName(agent) : agentId;
          const pending = items.filter((item) => item.decision === 'pending');
          const names = items.map((item) => item.name).sort((a, b) => a.localeCompare(b));
          const shown = names.slice(0, k_named);
          return (
            <li key={agentId} data-testid="agent-own" data-agent={agentId}>
              <div>
                <strong>{tn('firstStart.agentHas', items.length, { agent: name })}</strong>
                <p class="quiet" data-testid="agent-own-names">
                  {formatList(shown)}
                  {names.length > shown.length ? ` ${tn('firstStart.andMore', names.length - shown.length)}` : ''}
                </p>
              </div>
              <div class="row">
                {pending.length > 0 ? (
                  <BusyButton
                    kind="primary"
                    busy={busy.value === agentId}
                    disabled={busy.value !== null}
                    testid="take-own-skills"
                    onClick={() => take(agentId, pending.map((item) => item.id))}
                  >
                    {tn('firstStart.takeIn', pending.length)}
                  </BusyButton>
                ) : null}
                <button type="button" class="button" data-testid="own-in-discovery" onClick={() => lookAt(items)}>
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
  return (
    <div class="first-start" data-testid="skills-empty">
      <div class="empty">
        <h2>{t('skills.emptyTitle')}</h2>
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
