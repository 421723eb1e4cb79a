// Subagents: named role prompts with their library skills, installed into the agents that
// support them. The list on the left, the chosen subagent or the editor beside it.
import { useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { area } from '../../state/app';
import {
  actionOf,
  draft,
  draftOf,
  emptyDraft,
  requestChange,
  selectedSubagent,
  selectedSubagentId,
  subagentSearch,
  subagentsView,
  visibleSubagents,
  type ChangeOutcome,
  type PendingChange,
  type SubagentDraft,
} from '../../state/subagents';
import { t, tn } from '../../i18n';
import { Badge, EmptyState, Loading } from '../../ui/common';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { useKeptScroll } from '../../ui/keptScroll';
import { VirtualList } from '../../ui/VirtualList';
import { StorageIssues } from '../shared/StorageIssues';
import { SubagentChangeDialog } from './SubagentChangeDialog';
import { SubagentDetail } from './SubagentDetail';
import { SubagentEditor } from './SubagentEditor';

const k_row_height = 56;

const k_troubled = new Set(['changed', 'missing', 'unavailable']);

export function SubagentsArea() {
  const searchRef = useRef<HTMLInputElement>(null);
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const notice = useSignal<string | null>(null);
  const pending = useSignal<PendingChange | null>(null);
  const view = subagentsView.data.value;
  const list = visibleSubagents.value;
  const entry = selectedSubagent.value;
  const editing = draft.value;
  const detailRef = useKeptScroll<HTMLElement>(`subagent-${selectedSubagentId.value ?? ''}`, view !== null);

  useEffect(() => {
    void subagentsView.reload();
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'f' && area.value === 'subagents') {
        event.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const original = (): SubagentDraft =>
    editing?.subagentId && entry?.subagent.id === editing.subagentId ? draftOf(entry) : emptyDraft();

  const settle = (outcome: ChangeOutcome) => {
    pending.value = null;
    if (outcome.kind === 'confirm') {
      pending.value = outcome.pending;
      return;
    }
    draft.value = null;
    if (outcome.kind === 'unchanged') {
      notice.value = t('subagents.nothingChanged');
      return;
    }
    notice.value = null;
    // The views are read again on the invalidation events the change sends.
    selectedSubagentId.value = outcome.subagentId;
  };

  const submit = async (value: SubagentDraft) => {
    busy.value = true;
    error.value = null;
    notice.value = null;
    try {
      settle(await requestChange(actionOf(value)));
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  const remove = async () => {
    if (!entry) return;
    busy.value = true;
    error.value = null;
    notice.value = null;
    try {
      settle(await requestChange({ kind: 'delete', subagentId: entry.subagent.id, revision: entry.subagent.revision }));
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  const startNew = () => {
    error.value = null;
    notice.value = null;
    draft.value = emptyDraft();
  };

  let body;
  if (subagentsView.error.value && !view) {
    body = (
      <div class="area-message">
        <ErrorNotice error={subagentsView.error.value} onRetry={() => void subagentsView.reload()} testid="subagents-error" />
      </div>
    );
  } else if (!view) {
    body = <Loading />;
  } else if (view.subagents.length === 0 && !editing) {
    body = (
      <EmptyState
        testid="subagents-empty"
        title={t('subagents.emptyTitle')}
        text={t('subagents.emptyText')}
        action={
          <button type="button" class="button button-primary" data-testid="empty-new-subagent" onClick={startNew}>
            <Icon name="add" /> {t('subagents.new')}
          </button>
        }
      />
    );
  } else {
    const activeIndex = list.findIndex((item) => item.subagent.id === selectedSubagentId.value);
    const usable = new Set(view.agents.map((agent) => agent.agent.id));
    body = (
      <div class="split split-wide-detail">
        <div class="list-pane">
          {list.length === 0 ? (
            <p class="quiet pad">{view.subagents.length === 0 ? t('subagents.emptyTitle') : t('subagents.noMatch')}</p>
          ) : (
            <VirtualList
              items={list}
              rowHeight={k_row_height}
              label={t('subagents.list')}
              testid="subagents-list"
              scrollKey="subagents"
              activeIndex={activeIndex}
              onActivate={(index) => {
                if (draft.value) return;
                selectedSubagentId.value = list[index]?.subagent.id ?? null;
              }}
              renderRow={(item) => {
                const held = item.installations.filter((state) => state.installed && usable.has(state.agentId));
                const installed = held.length;
                // An installation whose file is missing, changed or unreadable is not what Corvane
                // left there, and one whose skills were withdrawn from its agent since names skills
                // that are not there: the row says so rather than a plain tick.
                const troubled = held.filter((state) => k_troubled.has(state.configurationState) || state.dependencyIssues.length > 0).length;
                return (
                  <div class="skill-row" data-testid="subagent-row" data-name={item.subagent.name}>
                    <div class="candidate-text">
                      <span class="skill-name">{item.subagent.name}</span>
                      <span class="quiet ellipsis">{item.subagent.description}</span>
                    </div>
                    {item.reasonCode ? <Badge tone="warn" icon="warning" text={t('subagents.memberMissing')} /> : null}
                    {troubled > 0 ? (
                      <Badge
                        tone="warn"
                        icon="warning"
                        text={`${tn('subagents.installedOn', installed)} · ${tn('subagents.installedTroubled', troubled)}`}
                        testid="subagent-row-troubled"
                      />
                    ) : (
                      <Badge
                        tone={installed > 0 ? 'good' : 'neutral'}
                        icon={installed > 0 ? 'check' : 'off'}
                        text={tn('subagents.installedOn', installed)}
                      />
                    )}
                  </div>
                );
              }}
            />
          )}
        </div>
        <aside ref={detailRef} class="detail-pane" aria-label={t('subagents.detail')} data-testid="subagent-detail">
          {editing ? (
            <SubagentEditor
              original={original()}
              catalogue={view.members}
              busy={busy.value}
              error={error.value}
              entry={editing.subagentId && entry?.subagent.id === editing.subagentId ? entry : null}
              view={view}
              onSubmit={submit}
              onCancel={() => {
                draft.value = null;
                error.value = null;
              }}
            />
          ) : entry ? (
            <SubagentDetail
              entry={entry}
              view={view}
              deleting={busy.value}
              error={error.value}
              onEdit={() => {
                error.value = null;
                notice.value = null;
                draft.value = draftOf(entry);
              }}
              onDelete={remove}
              onOutcome={settle}
            />
          ) : (
            <div class="detail-empty pad">
              <p class="quiet">{t('subagents.pickOne')}</p>
            </div>
          )}
        </aside>
      </div>
    );
  }

  return (
    <section class="area" aria-labelledby="subagents-title" data-testid="area-subagents">
      <header class="area-header">
        <h1 id="subagents-title">{t('nav.subagents')}</h1>
        {view ? (
          <span class="quiet" data-testid="subagents-total">
            {tn('subagents.total', view.subagents.length)}
          </span>
        ) : null}
        <div class="toolbar">
          <input
            ref={searchRef}
            type="search"
            class="search"
            placeholder={t('subagents.searchPlaceholder')}
            aria-label={t('subagents.search')}
            data-testid="subagents-search"
            value={subagentSearch.value}
            onInput={(event) => (subagentSearch.value = (event.target as HTMLInputElement).value)}
          />
          <button type="button" class="button button-primary" data-testid="new-subagent" disabled={!view || editing !== null} onClick={startNew}>
            <Icon name="add" /> {t('subagents.new')}
          </button>
        </div>
      </header>
      <StorageIssues issues={view?.storageIssues ?? []} onRecovered={() => void subagentsView.reload()} />
      {notice.value ? (
        <div class="notice" role="status" data-testid="subagents-notice">
          <p>{notice.value}</p>
        </div>
      ) : null}
      {body}
      {pending.value && entry ? (
        <SubagentChangeDialog
          pending={pending.value}
          name={entry.subagent.name}
          entry={entry}
          view={view}
          onClose={() => (pending.value = null)}
          onDone={settle}
        />
      ) : null}
    </section>
  );
}
