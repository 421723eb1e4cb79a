// The library: every skill with its state in each agent, searchable and filterable, with a
// batch action for the checked skills and the detail of the chosen one beside the list.
import { useComputed, useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { area } from '../../state/app';
import { requestAdd } from '../../state/navigation';
import {
  agentFilter,
  agents,
  applyBatch,
  checked,
  commandApplication,
  isPending,
  search,
  selectSkill,
  selectedId,
  setChecked,
  skillsView,
  stateFilter,
  toggleChecked,
  visibleSkills,
  type StateFilter,
} from '../../state/skills';
import { formatNumber, t, tn } from '../../i18n';
import { AgentToggles, agentName } from '../../ui/AgentToggles';
import { BusyButton, EmptyState, Loading, ProgressBar } from '../../ui/common';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { VirtualList } from '../../ui/VirtualList';
import { SkillDetailPanel } from './SkillDetailPanel';
import { AgentConflictDialog } from '../shared/AgentConflictDialog';
import { StorageIssues } from '../shared/StorageIssues';

const k_row_height = 48;

function BatchBar() {
  const target = useSignal<string>('all_detected');
  const done = useSignal<number | null>(null);
  const failures = useSignal<unknown[]>([]);
  const ids = [...checked.value];
  if (ids.length === 0 && done.value === null) return null;
  const run = async (command: 'enable' | 'disable') => {
    done.value = 0;
    failures.value = [];
    const outcome = await applyBatch(
      ids,
      target.value === 'all_detected' ? { kind: 'all_detected' } : { kind: 'agent', agentId: target.value },
      command,
      (count) => (done.value = count),
    );
    failures.value = outcome.failed.map((entry) => entry.error);
    done.value = null;
    if (outcome.failed.length === 0) setChecked([]);
  };
  const running = done.value !== null;
  return (
    <div class="batchbar" role="region" aria-label={t('skills.batch')} data-testid="batch-bar">
      <span>{t('skills.checkedCount', { count: formatNumber(ids.length) })}</span>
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
      <BusyButton kind="primary" busy={running} onClick={() => run('enable')} testid="batch-apply">
        {t('skills.apply')}
      </BusyButton>
      <BusyButton busy={running} onClick={() => run('disable')} testid="batch-withdraw">
        {t('skills.withdraw')}
      </BusyButton>
      <button type="button" class="button button-plain" disabled={running} onClick={() => setChecked([])}>
        {t('skills.clearSelection')}
      </button>
      {running ? (
        <ProgressBar value={done.value ?? 0} max={ids.length} label={t('skills.batchProgress')} />
      ) : null}
      {failures.value.length > 0 ? (
        <div class="batch-failures">
          <p>{tn('skills.batchFailed', failures.value.length)}</p>
          <ErrorNotice error={failures.value[0]} />
        </div>
      ) : null}
    </div>
  );
}

export function SkillsArea() {
  const searchRef = useRef<HTMLInputElement>(null);
  const attention = useSignal<{ centerId: string; agentId: string } | null>(null);
  const toggleError = useSignal<unknown>(null);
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
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const toggle = async (centerId: string, agentId: string, command: 'enable' | 'disable') => {
    toggleError.value = null;
    try {
      await commandApplication(centerId, agentId, command);
    } catch (error) {
      toggleError.value = error;
    }
  };

  const header = (
    <header class="area-header">
      <h1 id="skills-title">{t('nav.skills')}</h1>
      {view ? (
        <span class="quiet" data-testid="skills-total">
          {tn('skills.total', view.total)}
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
    body = (
      <EmptyState
        testid="skills-empty"
        title={t('skills.emptyTitle')}
        text={t('skills.emptyText')}
        action={
          <div class="row">
            <button type="button" class="button button-primary" data-testid="empty-add-folder" onClick={() => requestAdd('folder')}>
              {t('sources.addFolder')}
            </button>
            <button type="button" class="button" data-testid="empty-add-git" onClick={() => requestAdd('git')}>
              {t('sources.addGit')}
            </button>
          </div>
        }
      />
    );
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
                onChange={() => setChecked(allChecked ? [] : list.map((skill) => skill.id))}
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
              activeIndex={activeIndex.value}
              onActivate={(index) => selectSkill(list[index]?.id ?? null)}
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
                  <span class="skill-name">{skill.name}</span>
                  <AgentToggles
                    applications={skill.applications}
                    busy={(agentId) => isPending(skill.id, agentId)}
                    onToggle={(agentId, command) => void toggle(skill.id, agentId, command)}
                    onAttention={(agentId) => (attention.value = { centerId: skill.id, agentId })}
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
      <BatchBar />
      {toggleError.value ? <ErrorNotice error={toggleError.value} /> : null}
      {body}
      {attention.value ? (
        <AgentConflictDialog
          centerId={attention.value.centerId}
          agentId={attention.value.agentId}
          onClose={() => (attention.value = null)}
        />
      ) : null}
    </section>
  );
}
