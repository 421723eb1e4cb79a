// Extensions: the ones built into Corvane and the ones the user installed, what each
// describes (an agent or a kind of source), its state and the problems recorded when it was
// loaded; enabling, disabling, granting permissions, removing, bringing back a built-in, and
// installing a package. Changes take effect the next time Corvane starts. Removed extensions
// stay listed (the record of extensions keeps them), apart under a heading of their own.
import { useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import type { ExtensionRecord, ExtensionRegistryView, Permission } from '../../client/types';
import { area } from '../../state/app';
import { appliedSkillsOf } from '../../state/agents';
import { discoveryView } from '../../state/discovery';
import {
  extensionKind,
  extensionSearch,
  extensionsView,
  failedToLoad,
  grantExtension,
  grantIsComplete,
  orderedPermissions,
  removeExtension,
  replacedSinceProblem,
  restoreBuiltinExtension,
  sameGrant,
  selectedExtensionId,
  setExtensionEnabled,
  visibleExtensions,
} from '../../state/extensions';
import { agents, skillsView } from '../../state/skills';
import { subagentsView } from '../../state/subagents';
import { t, tn } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { Badge, BusyButton, EmptyState, Loading, Switch } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { useKeptScroll } from '../../ui/keptScroll';
import { VirtualList } from '../../ui/VirtualList';
import { InstallExtensionDialog } from './InstallExtensionDialog';
import { PermissionChoices } from './PermissionChoices';

// Tall enough for a narrow list, where the marks go under the name and its facts.
const k_row_height = 68;

function StateBadge({ record, view }: { record: ExtensionRecord; view: ExtensionRegistryView }) {
  if (record.removed) return <Badge tone="neutral" icon="trash" text={t('extensions.removed')} testid="extension-state" />;
  if (!record.enabled) return <Badge tone="neutral" icon="off" text={t('extensions.disabled')} testid="extension-state" />;
  if (failedToLoad(record, view)) return <Badge tone="bad" icon="warning" text={t('extensions.notLoaded')} testid="extension-state" />;
  return <Badge tone="good" icon="check" text={t('extensions.enabled')} testid="extension-state" />;
}

// What refers to what the extension describes, in words, or null when nothing does. The
// registry only counts what the state store keeps; the skills applied to an agent and the
// sources of a kind are named from the skills and discovery views when they are read.
function usageOf(record: ExtensionRecord, view: ExtensionRegistryView): string | null {
  if (extensionKind(record.capability) === 'source' && record.providerId) {
    const providerId = record.providerId;
    const discovery = discoveryView.data.value;
    const sources = discovery ? discovery.sources.filter((source) => source.provider_id === providerId).length : 0;
    if (sources > 0) return tn('extensions.usageSources', sources);
    return (view.sourceRelationshipCounts[providerId] ?? 0) > 0 ? t('extensions.usageSource') : null;
  }
  const agent = agents.value.find((entry) => entry.id === record.agentId);
  const skills = skillsView.data.value?.skills;
  const applied = agent && skills ? appliedSkillsOf(skills, agent.id).length : 0;
  // The library's subagents installed there keep their files in the agent's folders too.
  const installed = (subagentsView.data.value?.subagents ?? []).filter((entry) =>
    entry.installations.some((installation) => installation.installed && installation.agentId === record.agentId),
  ).length;
  const name = agent ? agentName(agent) : record.name;
  const subagentsText = installed > 0 ? tn('extensions.usageSubagents', installed, { agent: name }) : null;
  if (agent && applied > 0) {
    const skillsText = tn('extensions.usageSkills', applied, { agent: agentName(agent), path: agent.userSkillsPath });
    return subagentsText ? `${skillsText} ${subagentsText}` : skillsText;
  }
  if (subagentsText) return subagentsText;
  if ((view.relationshipCounts[record.agentId] ?? 0) > 0) {
    return t('extensions.usageAgent', { agent: agent ? agentName(agent) : record.name });
  }
  return null;
}

// Why an extension with a recorded problem is or is not in use, and what to do; the text the
// start recorded is kept behind the details, for a report.
function LoadProblem({ record, view }: { record: ExtensionRecord; view: ExtensionRegistryView }) {
  const failed = failedToLoad(record, view);
  if (record.removed || (!failed && !record.diagnostic)) return null;
  // In use with a problem recorded: a newer version failed and the one before it was loaded.
  const fellBack = view.activeIds.includes(record.id);
  // A package installed since the problem was recorded has not been tried yet: the problem was
  // the one it replaced (the version it remembers as the previous one).
  const replaced = replacedSinceProblem(record, view);
  const previous = record.lastGoodVersion && record.lastGoodVersion !== record.version ? record.lastGoodVersion : null;
  const text = replaced
    ? previous === null
      ? t('extensions.replacedProblemPackage')
      : fellBack
        ? t('extensions.replacedFellBack', { previous, version: record.version })
        : t('extensions.replacedFailed', { previous, version: record.version })
    : fellBack
      ? t('extensions.fellBack', { version: record.version })
      : record.bundled
        ? t('extensions.notLoadedBuiltinText')
        : t('extensions.notLoadedText');
  const quiet = fellBack || replaced;
  return (
    <div
      class={`notice ${replaced ? '' : fellBack ? 'notice-warn' : 'notice-error'}`}
      role={quiet ? 'status' : 'alert'}
      data-testid="extension-diagnostic"
      data-state={replaced ? 'replaced' : fellBack ? 'fell-back' : 'not-loaded'}
    >
      <Icon name={replaced ? 'info' : 'warning'} />
      <div class="notice-body">
        <p>{text}</p>
        {record.diagnostic ? (
          <details class="code-details">
            <summary class="quiet">{t('error.details')}</summary>
            <p class="quiet mono" data-testid="extension-diagnostic-text">
              {record.diagnostic}
            </p>
          </details>
        ) : null}
      </div>
    </div>
  );
}

function RemoveExtensionDialog({ record, view, onClose }: { record: ExtensionRecord; view: ExtensionRegistryView; onClose: () => void }) {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const usage = usageOf(record, view);
  const remove = async () => {
    busy.value = true;
    error.value = null;
    try {
      await removeExtension(record.id);
      onClose();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };
  return (
    <Dialog
      title={t('extensions.removeTitle', { name: record.name })}
      onClose={onClose}
      testid="remove-extension-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={onClose}>
            {t('action.keep')}
          </button>
          <BusyButton kind="danger" busy={busy.value} onClick={remove} testid="confirm-remove-extension">
            {t('extensions.remove')}
          </BusyButton>
        </>
      }
    >
      <p>{record.bundled ? t('extensions.removeBuiltinText') : t('extensions.removeText')}</p>
      {usage ? <p data-testid="remove-extension-usage">{usage}</p> : null}
      <p class="quiet">{t('extensions.nextStart')}</p>
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </Dialog>
  );
}

function Permissions({ record }: { record: ExtensionRecord }) {
  const requested = orderedPermissions(record.requestedPermissions);
  const granted = useSignal<ReadonlySet<Permission>>(new Set(record.permissions));
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  useEffect(() => {
    granted.value = new Set(record.permissions);
  }, [record.id, record.permissions.join(',')]);
  if (requested.length === 0) {
    return <p class="quiet">{t('extensions.noPermissions')}</p>;
  }
  const kind = extensionKind(record.capability);
  const changed = !sameGrant(record.permissions, granted.value);
  const complete = grantIsComplete(kind, requested, granted.value);
  return (
    <>
      <PermissionChoices requested={requested} granted={granted.value} disabled={record.removed || busy.value} onChange={(next) => (granted.value = next)} />
      {!complete ? <p class="quiet">{t('extensions.sourceNeedsAll')}</p> : null}
      {/* An agent whose program is not checked is never found, and so never in use. */}
      {kind === 'agent' && requested.includes('cli_probe') && !granted.value.has('cli_probe') ? (
        <p class="quiet" data-testid="extension-probe-needed">
          {t('extensions.agentNeedsProbe', { permission: t('permission.cli_probe'), agent: record.name })}
        </p>
      ) : null}
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {changed ? (
        <div class="row">
          <BusyButton
            kind="primary"
            busy={busy.value}
            disabled={!complete}
            testid="save-permissions"
            onClick={async () => {
              busy.value = true;
              error.value = null;
              try {
                await grantExtension(record.id, granted.value);
              } catch (failure) {
                error.value = failure;
              } finally {
                busy.value = false;
              }
            }}
          >
            {t('extensions.savePermissions')}
          </BusyButton>
          <button type="button" class="button" onClick={() => (granted.value = new Set(record.permissions))}>
            {t('action.cancel')}
          </button>
        </div>
      ) : null}
    </>
  );
}

// The header's count, of the rows the list holds: the removed ones, which stay listed, are
// counted apart.
function ExtensionCount({ records }: { records: readonly ExtensionRecord[] }) {
  const removed = records.filter((entry) => entry.removed).length;
  return (
    <span class="quiet" data-testid="extensions-total">
      {tn('extensions.total', records.length - removed)}
      {removed > 0 ? ` · ${tn('extensions.totalRemoved', removed)}` : ''}
    </span>
  );
}

function ExtensionDetail({ record, view }: { record: ExtensionRecord; view: ExtensionRegistryView }) {
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const removing = useSignal(false);
  const ref = useKeptScroll<HTMLElement>(`extension-${record.id}`);
  const kind = extensionKind(record.capability);
  const pending = view.pendingIds.includes(record.id);
  const active = view.activeIds.includes(record.id);
  const run = async (key: string, work: () => Promise<void>) => {
    busy.value = key;
    error.value = null;
    try {
      await work();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };
  return (
    <aside ref={ref} class="detail-pane" aria-label={t('extensions.detail')} data-testid="extension-detail" data-id={record.id}>
      <header class="detail-header">
        <div>
          <h2 data-testid="extension-name">{record.name}</h2>
          {record.description ? <p>{record.description}</p> : null}
          <div class="row">
            <StateBadge record={record} view={view} />
            <Badge tone="neutral" icon={record.bundled ? 'package' : 'extensions'} text={record.bundled ? t('extensions.builtIn') : t('extensions.installed')} />
            {active ? <Badge tone="good" icon="dot" text={t('extensions.running')} /> : null}
          </div>
        </div>
      </header>
      {pending ? (
        <div class="notice notice-warn" role="status" data-testid="extension-pending">
          <Icon name="info" />
          <p>{t('extensions.pending')}</p>
        </div>
      ) : null}
      {record.removed ? (
        <div class="notice" role="status" data-testid="extension-removed-note">
          <Icon name="info" />
          {/* A removal takes effect at the next start: until then the extension still runs. */}
          <p>
            {active
              ? t(record.bundled ? 'extensions.removedBuiltinRunningNote' : 'extensions.removedRunningNote')
              : t(record.bundled ? 'extensions.removedBuiltinNote' : 'extensions.removedNote')}
          </p>
        </div>
      ) : null}
      <LoadProblem record={record} view={view} />
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {!record.removed ? (
        <section class="detail-section">
          <Switch
            label={t('extensions.enabledLabel')}
            // The notice above already says a change waits for the next start.
            hint={pending ? undefined : t('extensions.nextStart')}
            checked={record.enabled}
            busy={busy.value === 'enable'}
            testid="extension-enabled"
            onChange={(enabled) => run('enable', () => setExtensionEnabled(record.id, enabled))}
          />
        </section>
      ) : null}
      <section class="detail-section">
        <dl class="facts">
          <dt>{t('extensions.kind')}</dt>
          <dd>{t(`extensionKind.${kind}`)}</dd>
          {kind === 'agent' ? (
            <>
              <dt>{t('extensions.agent')}</dt>
              <dd class="mono">{record.agentId}</dd>
            </>
          ) : null}
          {record.providerId ? (
            <>
              <dt>{t('extensions.provider')}</dt>
              <dd class="mono">{record.providerId}</dd>
            </>
          ) : null}
          <dt>{t('extensions.id')}</dt>
          <dd class="mono">{record.id}</dd>
          <dt>{t('extensions.publisher')}</dt>
          <dd>{record.publisher}</dd>
          <dt>{t('extensions.version')}</dt>
          <dd>{record.version}</dd>
          {record.lastGoodVersion && record.lastGoodVersion !== record.version ? (
            <>
              <dt>{t('extensions.lastGood')}</dt>
              <dd>{record.lastGoodVersion}</dd>
            </>
          ) : null}
          <dt>{t('extensions.usage')}</dt>
          <dd data-testid="extension-usage">{usageOf(record, view) ?? t('extensions.usageNone')}</dd>
          <dt>{t('extensions.packageHash')}</dt>
          <dd class="mono">{record.packageHash.slice(0, 16)}</dd>
        </dl>
      </section>
      <section class="detail-section" aria-label={t('extensions.permissions')}>
        <h3>{t('extensions.permissions')}</h3>
        <Permissions record={record} />
      </section>
      <section class="detail-section">
        <div class="row">
          {record.removed && record.bundled ? (
            <BusyButton
              kind="primary"
              busy={busy.value === 'restore'}
              testid="restore-extension"
              onClick={() => run('restore', () => restoreBuiltinExtension(record.id))}
            >
              <Icon name="history" /> {t('extensions.restore')}
            </BusyButton>
          ) : null}
          {!record.removed ? (
            <button type="button" class="button button-danger" data-testid="remove-extension" onClick={() => (removing.value = true)}>
              <Icon name="trash" /> {t('extensions.remove')}
            </button>
          ) : null}
        </div>
      </section>
      {removing.value ? <RemoveExtensionDialog record={record} view={view} onClose={() => (removing.value = false)} /> : null}
    </aside>
  );
}

function ExtensionRow({ entry, view }: { entry: ExtensionRecord; view: ExtensionRegistryView }) {
  // A failed load already reads "Not loaded"; a problem of one in use (an update that did not
  // load) is marked beside its state.
  // A package installed since its predecessor's problem only waits for the next start.
  const problem = entry.diagnostic !== null && !entry.removed && !failedToLoad(entry, view) && !replacedSinceProblem(entry, view);
  const facts = `${t(`extensionKind.${extensionKind(entry.capability)}`)} · ${entry.version} · ${entry.bundled ? t('extensions.builtIn') : entry.publisher}`;
  return (
    <div class="skill-row extension-row" data-testid="extension-row" data-id={entry.id}>
      <div class="candidate-text">
        <span class={`skill-name ${entry.removed ? 'quiet' : ''}`} title={entry.name}>{entry.name}</span>
        <span class="quiet ellipsis" title={facts}>{facts}</span>
      </div>
      <div class="row-badges">
        {problem ? <Badge tone="warn" icon="warning" text={t('extensions.hasProblem')} /> : null}
        {view.pendingIds.includes(entry.id) ? <Badge tone="warn" icon="refresh" text={t('extensions.afterRestart')} /> : null}
        <StateBadge record={entry} view={view} />
      </div>
    </div>
  );
}

// The list's rows: the extensions, and the heading above the removed ones.
type ListRow = { kind: 'extension'; record: ExtensionRecord } | { kind: 'removed-heading' };

function listRows(list: readonly ExtensionRecord[]): ListRow[] {
  const row = (record: ExtensionRecord): ListRow => ({ kind: 'extension', record });
  const removed = list.filter((record) => record.removed);
  const kept = list.filter((record) => !record.removed).map(row);
  return removed.length === 0 ? kept : [...kept, { kind: 'removed-heading' }, ...removed.map(row)];
}

export function ExtensionsArea() {
  const searchRef = useRef<HTMLInputElement>(null);
  const installing = useSignal(false);
  const view = extensionsView.data.value;
  const list = visibleExtensions.value;
  const record = view?.records.find((entry) => entry.id === selectedExtensionId.value) ?? null;

  useEffect(() => {
    void extensionsView.reload();
    // What uses each extension is named from the skills and the sources, when they were not read yet.
    if (skillsView.data.value === null && !skillsView.loading.value) void skillsView.reload();
    if (discoveryView.data.value === null && !discoveryView.loading.value) void discoveryView.reload();
    if (subagentsView.data.value === null && !subagentsView.loading.value) void subagentsView.reload();
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'f' && area.value === 'extensions') {
        event.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (!selectedExtensionId.value && list.length > 0) selectedExtensionId.value = list[0].id;
  }, [list.length]);

  let body;
  if (extensionsView.error.value && !view) {
    body = (
      <div class="area-message">
        <ErrorNotice error={extensionsView.error.value} onRetry={() => void extensionsView.reload()} testid="extensions-error" />
      </div>
    );
  } else if (!view) {
    body = <Loading />;
  } else if (view.records.length === 0) {
    body = (
      <EmptyState
        testid="extensions-empty"
        title={t('extensions.emptyTitle')}
        text={t('extensions.emptyText')}
        action={
          <button type="button" class="button button-primary" onClick={() => (installing.value = true)}>
            <Icon name="package" /> {t('extensions.installFromFile')}
          </button>
        }
      />
    );
  } else {
    const rows = listRows(list);
    const activeIndex = rows.findIndex((row) => row.kind === 'extension' && row.record.id === selectedExtensionId.value);
    // The heading is passed over: the row beyond it, in the direction the user went, is chosen.
    const activate = (index: number) => {
      const row = rows[index];
      const target = row?.kind === 'removed-heading' ? rows[index > activeIndex ? index + 1 : index - 1] : row;
      if (target?.kind === 'extension') selectedExtensionId.value = target.record.id;
    };
    body = (
      <div class="split split-wide-detail">
        <div class="list-pane">
          {list.length === 0 ? (
            <p class="quiet pad">{t('extensions.noMatch')}</p>
          ) : (
            <VirtualList
              items={rows}
              rowHeight={k_row_height}
              label={t('extensions.list')}
              testid="extensions-list"
              scrollKey="extensions"
              activeIndex={activeIndex}
              onActivate={activate}
              renderRow={(row) =>
                row.kind === 'removed-heading' ? (
                  <div class="candidate-text" data-testid="extensions-removed-heading">
                    <span class="skill-name quiet">{t('extensions.removedHeading')}</span>
                    <span class="quiet ellipsis">
                      {/* Until the next start a removed extension still runs. */}
                      {list.some((record) => record.removed && view.activeIds.includes(record.id))
                        ? t('extensions.removedHeadingText')
                        : t('extensions.removedHeadingOutText')}
                    </span>
                  </div>
                ) : (
                  <ExtensionRow entry={row.record} view={view} />
                )
              }
            />
          )}
        </div>
        {record ? (
          <ExtensionDetail key={record.id} record={record} view={view} />
        ) : (
          <div class="detail-pane detail-empty">
            <p class="quiet">{t('extensions.pickOne')}</p>
          </div>
        )}
      </div>
    );
  }

  return (
    <section class="area" aria-labelledby="extensions-title" data-testid="area-extensions">
      <header class="area-header">
        <h1 id="extensions-title">{t('nav.extensions')}</h1>
        {view ? (
          <ExtensionCount records={view.records} />
        ) : null}
        <div class="toolbar">
          <input
            ref={searchRef}
            type="search"
            class="search"
            placeholder={t('extensions.searchPlaceholder')}
            aria-label={t('extensions.search')}
            data-testid="extensions-search"
            value={extensionSearch.value}
            onInput={(event) => (extensionSearch.value = (event.target as HTMLInputElement).value)}
          />
          <button type="button" class="button button-primary" data-testid="install-extension" onClick={() => (installing.value = true)}>
            <Icon name="package" /> {t('extensions.installFromFile')}
          </button>
        </div>
      </header>
      {view && view.pendingIds.length > 0 ? (
        <div class="notice notice-warn" role="status" data-testid="extensions-pending">
          <Icon name="info" />
          <p>{tn('extensions.pendingCount', view.pendingIds.length)}</p>
        </div>
      ) : null}
      {body}
      {installing.value ? (
        <InstallExtensionDialog
          onClose={() => (installing.value = false)}
          onInstalled={(id) => {
            installing.value = false;
            selectedExtensionId.value = id;
          }}
        />
      ) : null}
    </section>
  );
}
