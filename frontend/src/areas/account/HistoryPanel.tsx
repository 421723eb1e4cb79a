// The cloud history: the versions the cloud accepted, newest first, page by page, and
// restoring an earlier one after looking at what it would change here.
import { useEffect, useRef } from 'preact/hooks';
import { formatMicros, formatNumber, t } from '../../i18n';
import { failureCode, isNotInBuild, signedIn } from '../../state/account';
import { hasNewer, hasOlder, historyIndex, historyPage, selectedRevision, showNewer, showNewest, showOlder } from '../../state/accountHistory';
import { historyRestore, keptCloudVersions, openHistoryRestore } from '../../state/snapshotReview';
import { Badge, EmptyState, Loading } from '../../ui/common';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { shortRevision } from './describe';
import { NotInBuildCard } from './NotInBuild';
import { SubagentInstallsGo } from './ImportParts';
import { ReviewDialog } from './ReviewDialog';

// A history whose pages no longer fit together is read again from its newest page.
const k_restart = new Set(['snapshot_remote_generation_changed', 'snapshot_history_invalid_request']);

export function HistoryPanel() {
  const session = signedIn.value;
  const page = historyPage.data.value;
  const restoring = historyRestore.value;
  const top = useRef<HTMLElement>(null);
  const shownIndex = useRef(historyIndex.value);
  // Read again whenever the panel is shown: a synchronization since the last visit may have
  // added versions. What was read stays on screen meanwhile.
  useEffect(() => {
    if (session) void historyPage.reload();
  }, [session !== null]);
  // Another page starts at its top, wherever the pager was.
  useEffect(() => {
    if (shownIndex.current === historyIndex.value) return;
    shownIndex.current = historyIndex.value;
    top.current?.scrollIntoView?.({ block: 'start' });
  }, [historyIndex.value, page]);
  if (!session) return null;
  const error = historyPage.error.value;
  if (isNotInBuild(error)) {
    return (
      <div class="account-page" data-testid="history-panel">
        <NotInBuildCard part="history" testid="history-not-in-build" />
      </div>
    );
  }
  return (
    <div class="account-page" data-testid="history-panel">
      <section ref={top} class="account-card" aria-label={t('history.title')}>
        <header class="detail-header">
          <div>
            <h2>{t('history.title')}</h2>
            <p class="quiet">{t('history.text')}</p>
          </div>
          <button type="button" class="button" data-testid="history-refresh" disabled={historyPage.loading.value} onClick={() => void showNewest()}>
            <Icon name="refresh" /> {t('history.newest')}
          </button>
        </header>
        {error ? (
          <>
            <ErrorNotice error={error} onRetry={() => void historyPage.reload()} testid="history-error" />
            {k_restart.has(failureCode(error) ?? '') ? (
              <button type="button" class="button" data-testid="history-restart" onClick={() => void showNewest()}>
                {t('history.restart')}
              </button>
            ) : null}
          </>
        ) : null}
        {!page && historyPage.loading.value ? <Loading what={t('history.loading')} /> : null}
        {page && page.versions.length === 0 && historyIndex.value === 0 ? (
          <EmptyState testid="history-empty" title={t('history.emptyTitle')} text={t('history.emptyText')} />
        ) : null}
        {page && page.versions.length > 0 ? (
          <ul class="history-list" data-testid="history-list" aria-busy={historyPage.loading.value ? 'true' : undefined}>
            {page.versions.map((version) => (
              <li
                key={version.revision}
                class={`history-version ${selectedRevision.value === version.revision ? 'history-selected' : ''}`}
                data-testid="history-version"
                data-revision={version.revision}
                data-current={version.current ? 'yes' : 'no'}
              >
                <div class="grow">
                  <span class="history-time">{formatMicros(version.acceptedAtUnixMicros)}</span>
                  <span class="quiet mono"> {shortRevision(version.revision)}</span>
                </div>
                {version.current ? <Badge tone="good" icon="check" text={t('history.current')} /> : null}
                {keptCloudVersions.value.has(version.revision) ? (
                  <Badge tone="neutral" icon="history" text={t('history.keptBefore')} testid="history-kept-before" />
                ) : null}
                {!version.current ? (
                  <button
                    type="button"
                    class="button"
                    data-testid="restore-version"
                    onClick={() => {
                      selectedRevision.value = version.revision;
                      openHistoryRestore(version);
                    }}
                  >
                    <Icon name="history" /> {t('history.restore')}
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        ) : null}
        {page && (hasNewer.value || hasOlder.value) ? (
          <nav class="row pager" aria-label={t('history.pages')}>
            <button type="button" class="button" data-testid="history-newer" disabled={!hasNewer.value || historyPage.loading.value} onClick={() => void showNewer()}>
              {t('history.newer')}
            </button>
            <span class="quiet" data-testid="history-page">{t('history.page', { page: formatNumber(historyIndex.value + 1) })}</span>
            <button type="button" class="button" data-testid="history-older" disabled={!hasOlder.value || historyPage.loading.value} onClick={() => void showOlder()}>
              {t('history.older')}
            </button>
          </nav>
        ) : null}
      </section>
      {restoring ? (
        <ReviewDialog
          review={restoring.review}
          testid="history-restore"
          title={t('review.historyTitle', { time: formatMicros(restoring.version.acceptedAtUnixMicros) })}
          intro={t('review.historyIntro')}
          applyLabel={t('review.historyApply')}
          onClose={() => {
            historyRestore.value = null;
            void historyPage.reload();
          }}
        >
          <SubagentInstallsGo review={restoring.review} words="review.subagentInstallsGo" />
        </ReviewDialog>
      ) : null}
    </div>
  );
}
