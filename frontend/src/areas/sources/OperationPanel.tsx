// A running or finished source operation where it was started: a bar, the skills found so
// far, and cancel while it runs.
import type { ApiError, OperationProgress, SourcePreview, SourceProviderError, SourceRecord } from '../../client/types';
import type { LiveOperation } from '../../state/discovery';
import { cancelOperation, forgetOperation, sources } from '../../state/discovery';
import { useSignal } from '@preact/signals';
import { formatList, formatNumber, t, tn, tryT, type MessageKey } from '../../i18n';
import { BusyButton, ProgressBar } from '../../ui/common';
import { describeApiError } from '../../ui/errors';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { nameOrder } from '../discovery/decisions';
import { showUndecided } from '../discovery/place';
import { undecidedOf } from './sourceState';
import { sourceName, sourceNameById } from './sourceName';
import { agents } from '../../state/skills';
import { agentName } from '../../ui/AgentToggles';

const k_shown_names = 8;
// The sources of one operation listed line by line; more are counted on one line. Those still
// being read come first, then the others by name.
const k_shown_previews = 10;
// A refresh with no preview of its own names the sources it refreshed, when they are this few.
const k_named_sources = 3;

// A scan's warning in the form of the operation's own diagnostics.
function asApiError(warning: SourceProviderError): ApiError {
  return { code: warning.code, message: warning.message, retryable: warning.retryable, ...(warning.field !== null ? { field: warning.field } : {}) };
}

// The project histories' kind of source, the only one found in a folder the user chooses.
const k_history_provider = 'project-history';

// The folder a find in a folder was refused: the provider's own texts of its two refusals, which
// the general sentence for unusable input would leave the user to guess at.
const k_refused_find_folders = new Map<string, MessageKey>([
  ['home is not a project scan root', 'sources.findIn.home'],
  ['scan root must be a real absolute directory', 'sources.findIn.notFolder'],
]);

// An agent's record of its projects that could not be read names the agent (its id is the
// diagnostic's field), so that two such records are told apart.
// `folderFind`: the diagnostic of a find of projects in one folder, which unusable input can only
// mean its folder: the home folder itself, or a link to a folder. The events of an operation
// carry the public message, not which of the two it was.
function diagnosticText(diagnostic: ApiError, folderFind: boolean): string {
  if (diagnostic.code === 'history_index_unavailable' && diagnostic.field) {
    const agent = agents.value.find((entry) => entry.id === diagnostic.field);
    if (agent) return t('error.history_index_unavailable.named', { agent: agentName(agent) });
  }
  const refusedFolder = diagnostic.code === 'invalid_input' ? k_refused_find_folders.get(diagnostic.message) : undefined;
  if (refusedFolder) return t(refusedFolder);
  if (folderFind && diagnostic.code === 'invalid_input') return t('sources.findIn.refused');
  return describeApiError(diagnostic).message;
}

function Diagnostic({ diagnostic, folderFind = false }: { diagnostic: ApiError; folderFind?: boolean }) {
  return (
    <div class="quiet" data-testid="operation-diagnostic">
      {diagnosticText(diagnostic, folderFind)}
      {/* A diagnostic about one place names it. */}
      {diagnostic.field?.startsWith('/') ? <div class="mono">{diagnostic.field}</div> : null}
      <CodeDetails code={diagnostic.code} />
    </div>
  );
}

// Where a source's scan stands. A scan still under way in its last preview when the whole
// operation ended ended with it: it is told by the operation's end (none for one that was done
// only in part, which says nothing of this source).
export function shownPhase(preview: SourcePreview, progress: OperationProgress, finished: boolean): SourcePreview['phase'] | null {
  if (!finished || preview.phase !== 'scanning') return preview.phase;
  if (progress.state === 'completed' || progress.state === 'failed' || progress.state === 'cancelled') return progress.state;
  return null;
}

export function OperationPanel({ operation }: { operation: LiveOperation }) {
  const error = useSignal<unknown>(null);
  const busy = useSignal(false);
  const { progress, previews, finished } = operation;
  // A find reads, and then leaves alone, a place that another kind of source holds (an agent's
  // own folder that its history names as a project): it is no source of this find.
  const heldElsewhere = new Set(
    progress.kind === 'discover_sources' && progress.sourceScope
      ? sources.value.filter((source) => source.provider_id !== progress.sourceScope!.providerId).map((source) => source.id)
      : [],
  );
  const previewList = [...previews.values()].filter((preview) => !heldElsewhere.has(preview.sourceId));
  const previewLines = [...previewList]
    .sort((a, b) => {
      const reading = Number(shownPhase(b, progress, finished) === 'scanning') - Number(shownPhase(a, progress, finished) === 'scanning');
      return reading || nameOrder.compare(sourceNameById(a.sourceId, a.name), sourceNameById(b.sourceId, b.name));
    })
    .slice(0, k_shown_previews);
  const morePreviews = previewList.length - previewLines.length;
  // A refresh whose sources sent no preview (an agent's own folder) is counted from the
  // sources it refreshed once it has ended, rather than said to have found nothing.
  const scope = progress.sourceScope;
  // The sources of the work's scope: the ones it names when it names sources (a refresh of some
  // chosen ones), else every source of its scope. An add is about the sources it read alone,
  // never the others of its kind.
  const named = new Set(progress.targets);
  const ofScope = (source: SourceRecord) =>
    !!scope &&
    progress.kind !== 'add_source' &&
    source.provider_id === scope.providerId &&
    (!scope.sourceId || source.id === scope.sourceId) &&
    (named.size === 0 || named.has(scope.providerId) || named.has(source.id));
  const refreshed =
    finished && (progress.state === 'completed' || progress.state === 'partial') && previewList.length === 0 && scope
      ? sources.value.filter(ofScope)
      : null;
  const found = refreshed
    ? refreshed.reduce((sum, source) => sum + source.items.length, 0)
    : previewList.reduce((sum, preview) => sum + preview.discovered, 0);
  const names = previewList.flatMap((preview) => preview.items.map((item) => item.name));
  // What is left to choose from is read from the sources as they stand now: none once they are
  // removed or every skill they found has a decision.
  const shownIds = new Set(previews.keys());
  const about = sources.value.filter((source) => (shownIds.size > 0 ? shownIds.has(source.id) : ofScope(source)));
  const undecided = about.filter((source) => undecidedOf(source) > 0);
  // What a failed source's row already tells (its stored failure) is not told here again: the
  // rows of every source the work was about, those that sent no preview (a source that failed
  // before it was read) among them.
  const inScope = sources.value.filter(ofScope);
  const toldOnRow = new Set(
    [...about, ...inScope].filter((source) => source.status === 'failed').map((source) => source.last_error_code),
  );
  const diagnostics = progress.diagnostics.filter((diagnostic) => !toldOnRow.has(diagnostic.code));
  // Work that ended short names the sources whose rows tell why, so that no other source it
  // lists is taken for the one that failed.
  const failedNames =
    finished && (progress.state === 'partial' || progress.state === 'failed') && progress.kind !== 'remove_source'
      ? [...new Map([...about, ...inScope].filter((source) => source.status === 'failed').map((source) => [source.id, source])).values()]
          .map(sourceName)
          .filter((name) => !!name)
          .sort((a, b) => nameOrder.compare(a, b))
      : [];
  // Taking a source away finds nothing: no count is given for it. Nor for work that failed or
  // was cancelled before it found anything: the sources keep what they held, as their rows say.
  const stopped = progress.state === 'failed' || progress.state === 'cancelled';
  const counts = progress.kind !== 'remove_source' && !(finished && stopped && found === 0);
  const undecidedCount = undecided.reduce((sum, source) => sum + undecidedOf(source), 0);
  // The skills found last, in the order the lists of skills use.
  const shownNames = names.slice(-k_shown_names).sort((a, b) => nameOrder.compare(a, b));
  // A refresh whose sources sent no preview (whose lines name them) is named by its sources.
  const sourceNames = about.map(sourceName).filter((name) => !!name);
  const refreshedNames =
    progress.kind === 'refresh_sources' && previewList.length === 0 && sourceNames.length > 0 && about.length <= k_named_sources
      ? formatList(sourceNames.sort((a, b) => nameOrder.compare(a, b)))
      : null;
  // The work named as under way while it runs, and as a task once it has ended.
  const kindLabel = finished
    ? tryT(`operationEnded.${progress.kind}`, progress.kind)
    : tryT(`operation.${progress.kind}`, progress.kind);
  return (
    <div class={`operation operation-${progress.state}`} role="status" data-testid="operation" data-state={progress.state} data-found={found}>
      <div class="operation-head">
        <strong>{kindLabel}</strong>
        {refreshedNames ? <span data-testid="operation-source">{refreshedNames}</span> : null}
        <span>{t(`operationState.${progress.state}`)}</span>
        {counts ? (
          <span class="quiet" data-testid="operation-found">
            {tn('operation.found', found)}
          </span>
        ) : null}
        {!finished && progress.cancellable && !progress.cancelRequested ? (
          <BusyButton
            busy={busy.value}
            testid="operation-cancel"
            onClick={async () => {
              busy.value = true;
              try {
                await cancelOperation(progress.id);
              } catch (failure) {
                error.value = failure;
              } finally {
                busy.value = false;
              }
            }}
          >
            {t('action.cancel')}
          </BusyButton>
        ) : null}
        {progress.cancelRequested && !finished ? <span class="quiet">{t('operation.cancelling')}</span> : null}
        {finished ? (
          <button type="button" class="button button-plain" onClick={() => forgetOperation(progress.id)}>
            {t('action.dismiss')}
          </button>
        ) : null}
      </div>
      {!finished ? <ProgressBar label={kindLabel} /> : null}
      {/* A removal finds nothing to count: what it did is said instead. */}
      {finished && progress.kind === 'remove_source' && progress.state === 'completed' ? (
        <p class="quiet" data-testid="operation-source-removed">
          {t('operation.sourceRemoved')}
        </p>
      ) : null}
      {previewLines.map((preview) => {
        const phase = shownPhase(preview, progress, finished);
        return (
          <div key={preview.sourceId} class="quiet" data-testid="operation-preview" data-phase={phase ?? undefined}>
            {sourceNameById(preview.sourceId, preview.name)}
            {phase ? <> · {t(`scan.${phase}`)}</> : null}
            {counts && !(phase !== 'scanning' && phase !== 'completed' && preview.discovered === 0) ? (
              <> · {tn('operation.found', preview.discovered)}</>
            ) : null}
            {/* What the scan left out, and why (a skill folder whose name cannot be kept). */}
            {preview.diagnostics
              .filter((diagnostic) => diagnostic.warning_only)
              .map((diagnostic, index) => (
                <Diagnostic key={index} diagnostic={asApiError(diagnostic)} />
              ))}
          </div>
        );
      })}
      {morePreviews > 0 ? (
        <div class="quiet" data-testid="operation-more-sources">
          {tn('operation.moreSources', morePreviews)}
        </div>
      ) : null}
      {names.length > 0 ? (
        <>
          <p class="quiet">
            {names.length > k_shown_names
              ? t('operation.latestOf', { shown: formatNumber(k_shown_names), count: formatNumber(names.length) })
              : finished
                ? t('operation.foundNames')
                : t('operation.foundSoFar')}
          </p>
          <ul class="found-names" aria-label={finished ? t('operation.foundNames') : t('operation.foundSoFar')}>
            {shownNames.map((name, index) => (
              <li key={`${name}-${index}`}>{name}</li>
            ))}
          </ul>
        </>
      ) : null}
      {failedNames.length > 0 && !(refreshedNames && failedNames.length === about.length) ? (
        <p class="quiet" data-testid="operation-failed-sources">
          {tn('operation.failedOnRow', failedNames.length, { names: formatList(failedNames) })}
        </p>
      ) : null}
      {diagnostics.map((diagnostic, index) => (
        <Diagnostic key={index} diagnostic={diagnostic} folderFind={progress.kind === 'discover_sources' && scope?.providerId === k_history_provider} />
      ))}
      {finished && undecidedCount > 0 && (progress.kind === 'add_source' || progress.kind === 'refresh_sources') ? (
        <div class="row" data-testid="operation-next">
          <span>{tn('operation.nextText', undecidedCount)}</span>
          <button
            type="button"
            class="button button-primary"
            data-testid="operation-take-in"
            onClick={() => showUndecided(undecided.length === 1 ? undecided[0].id : null)}
          >
            {t('operation.takeIn')}
          </button>
        </div>
      ) : null}
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </div>
  );
}
