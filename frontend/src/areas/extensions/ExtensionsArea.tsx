// Extensions: the ones built into Corvane and the ones the user installed, what each
// describes (an agent or a kind of source), its state and the problems recorded when it was
// loaded; enabling, disabling, granting permissions, removing, bringing back a built-in, and
// installing a package. Changes take effect the next time Corvane starts.
import { useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import type { ExtensionRecord, ExtensionRegistryView, Permission } from '../../client/types';
import { area } from '../../state/app';
import {
  extensionKind,
  extensionSearch,
  extensionsView,
  grantExtension,
  grantIsComplete,
  orderedPermissions,
  removeExtension,
  restoreBuiltinExtension,
  sameGrant,
  selectedExtensionId,
  setExtensionEnabled,
  visibleExtensions,
} from '../../state/extensions';
import { t, tn } from '../../i18n';
import { Badge, BusyButton, EmptyState, Loading, Switch } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { useKeptScroll } from '../../ui/keptScroll';
import { VirtualList } from '../../ui/VirtualList';
import { InstallExtensionDialog } from './InstallExtensionDialog';
import { PermissionChoices } from './PermissionChoices';

const k_row_height = 56;

function StateBadge({ record }: { record: ExtensionRecord }) {
  if (record.removed) return <Badge tone="neutral" icon="trash" text={t('extensions.removed')} />;
  if (!record.enabled) return <Badge tone="neutral" icon="off" text={t('extensions.disabled')} />;
  return <Badge tone="good" icon="check" text={t('extensions.enabled')} />;
}

function usageOf(record: ExtensionRecord, view: ExtensionRegistryView): number {
  const kind = extensionKind(record.capability);
  if (kind === 'source' && record.providerId) return view.sourceRelationshipCounts[record.providerId] ?? 0;
  return view.relationshipCounts[record.agentId] ?? 0;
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
      {usage > 0 ? <p>{tn('extensions.removeUsage', usage)}</p> : null}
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

// The header's count, of the rows the list holds: the removed ones, listed until the next start,
// are counted apart.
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
            <StateBadge record={record} />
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
      {record.diagnostic ? (
        <div class="notice notice-error" role="alert" data-testid="extension-diagnostic">
          <Icon name="warning" />
          <div class="notice-body">
            <p>{t('extensions.problem')}</p>
            <p class="mono">{record.diagnostic}</p>
          </div>
        </div>
      ) : null}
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
          <dd>{tn('extensions.usageText', usageOf(record, view))}</dd>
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

export function ExtensionsArea() {
  const searchRef = useRef<HTMLInputElement>(null);
  const installing = useSignal(false);
  const view = extensionsView.data.value;
  const list = visibleExtensions.value;
  const record = view?.records.find((entry) => entry.id === selectedExtensionId.value) ?? null;

  useEffect(() => {
    void extensionsView.reload();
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
    const activeIndex = list.findIndex((entry) => entry.id === selectedExtensionId.value);
    body = (
      <div class="split split-wide-detail">
        <div class="list-pane">
          {list.length === 0 ? (
            <p class="quiet pad">{t('extensions.noMatch')}</p>
          ) : (
            <VirtualList
              items={list}
              rowHeight={k_row_height}
              label={t('extensions.list')}
              testid="extensions-list"
              scrollKey="extensions"
              activeIndex={activeIndex}
              onActivate={(index) => (selectedExtensionId.value = list[index]?.id ?? null)}
              renderRow={(entry) => (
                <div class="skill-row" data-testid="extension-row" data-id={entry.id}>
                  <div class="candidate-text">
                    <span class="skill-name">{entry.name}</span>
                    <span class="quiet ellipsis">
                      {t(`extensionKind.${extensionKind(entry.capability)}`)} · {entry.version} ·{' '}
                      {entry.bundled ? t('extensions.builtIn') : entry.publisher}
                    </span>
                  </div>
                  <div class="row-badges">
                    {entry.diagnostic ? <Badge tone="bad" icon="warning" text={t('extensions.hasProblem')} /> : null}
                    {view.pendingIds.includes(entry.id) ? <Badge tone="warn" icon="refresh" text={t('extensions.afterRestart')} /> : null}
                    <StateBadge record={entry} />
                  </div>
                </div>
              )}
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
