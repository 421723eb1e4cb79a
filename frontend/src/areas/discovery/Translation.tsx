// Translating candidates' descriptions with an agent's program: start for the checked
// candidates, follow and cancel; each result arrives as a draft to edit, confirm or discard.
// A translation outlives its dialog: closed while it runs, Discovery shows it until it ends and
// what it came to until the user leaves the area.
import { signal, useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { client } from '../../client';
import type { AgentChoice, DescriptionTranslationItem, DescriptionTranslationOperation, TranslationDraftState } from '../../client/types';
import { holdUnsaved, settings } from '../../state/app';
import { newRequestId } from '../../state/resource';
import { candidates, sources } from '../../state/discovery';
import { formatList, formatNumber, language, t, tn, tryT } from '../../i18n';
import { BusyButton, Field, Loading, ProgressBar } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { codeText, errorCode } from '../../ui/errors';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { follow, loadTranslationAgents, translationAgents } from '../shared/agentWork';
import { itemSourceName } from '../sources/sourceName';

// The languages a description can be translated into, each by its own name.
const k_languages: readonly { code: string; name: string }[] = [
  { code: 'zh-CN', name: '简体中文' },
  { code: 'en', name: 'English' },
];

const languageName = (code: string) => k_languages.find((entry) => entry.code === code)?.name ?? code;

// One translation started from the dialog: what it sent, and the operation as last read.
export interface TranslationRun {
  operationId: string;
  itemIds: string[];
  targetLanguage: string;
  operation: DescriptionTranslationOperation | null;
  // The refusal of its start, or the failure that stopped following it.
  error: unknown;
  // Started and not yet ended: its items are queued or running.
  underWay: boolean;
  cancelRequested: boolean;
  // Shown by the dialog that started it; once that is closed, by Discovery.
  inDialog: boolean;
}

export const translationRuns = signal<readonly TranslationRun[]>([]);

function changeRun(operationId: string, change: Partial<TranslationRun>) {
  translationRuns.value = translationRuns.value.map((run) => (run.operationId === operationId ? { ...run, ...change } : run));
}

const isRun = (operationId: string) => translationRuns.peek().some((run) => run.operationId === operationId);

const k_translated: ReadonlySet<string> = new Set(['completed', 'reused']);
const k_open: ReadonlySet<string> = new Set(['queued', 'running']);

// Starts the translation and follows it to its end, whether or not its dialog stays open.
export async function startTranslation(operationId: string, itemIds: string[], targetLanguage: string, agentId: string): Promise<void> {
  translationRuns.value = [
    ...translationRuns.value,
    { operationId, itemIds, targetLanguage, operation: null, error: null, underWay: true, cancelRequested: false, inDialog: true },
  ];
  try {
    const started = await client.start_description_translation({ operationId, itemIds, targetLanguage, agentId });
    changeRun(operationId, { operation: started });
    await follow(
      () => client.description_translation_operation({ operationId }),
      (next) => changeRun(operationId, { operation: next }),
      () => !isRun(operationId),
    );
  } catch (failure) {
    changeRun(operationId, { error: failure });
  } finally {
    changeRun(operationId, { underWay: false });
  }
}

export async function cancelTranslation(operationId: string): Promise<void> {
  changeRun(operationId, { cancelRequested: true });
  try {
    await client.cancel_description_translation({ operationId });
  } catch {
    // Not asked after all: the Cancel comes back, and the run goes on to its end.
    changeRun(operationId, { cancelRequested: false });
  }
}

// The dialog that showed these runs is closed: one that ended was seen there, one under way
// goes on in Discovery.
function releaseRuns(operationIds: readonly string[]) {
  const released = new Set(operationIds);
  translationRuns.value = translationRuns.value
    .filter((run) => !released.has(run.operationId) || run.underWay)
    .map((run) => (released.has(run.operationId) ? { ...run, inDialog: false } : run));
}

// What an ended run came to, read and put away.
function dismissTranslation(operationId: string) {
  translationRuns.value = translationRuns.value.filter((run) => run.operationId !== operationId || run.underWay);
}

// Leaving Discovery: what the ended runs came to has been shown; those under way stay.
export function forgetEndedTranslations() {
  const kept = translationRuns.value.filter((run) => run.underWay || run.inDialog);
  if (kept.length !== translationRuns.value.length) translationRuns.value = kept;
}

// Found skills by name, each with its source beside it where another found skill has the
// same name, so that the user can tell which one is meant.
export function candidateNames(itemIds: readonly string[]): string {
  const all = candidates.value;
  const byId = new Map(all.map((item) => [item.id, item]));
  const named = new Map<string, number>();
  for (const item of all) named.set(item.name.toLocaleLowerCase(), (named.get(item.name.toLocaleLowerCase()) ?? 0) + 1);
  return formatList(
    itemIds.map((id) => {
      const item = byId.get(id);
      if (!item) return id;
      return (named.get(item.name.toLocaleLowerCase()) ?? 0) > 1 ? t('translate.nameInSource', { name: item.name, source: itemSourceName(item) }) : item.name;
    }),
  );
}

// The codes the translations share with sources' descriptions, said of translations.
function translationCodeText(code: string, count: number): string {
  if (code === 'translation_busy') return tn('translate.busy', count);
  if (code === 'translation_source_unavailable') return tn('translate.sourceUnavailable', count);
  return codeText(code);
}

// A start refused for one of those codes names the skills where the page knows them: those a
// run of this page translates into the same language, those whose source is not available.
function refusalText(run: TranslationRun): string | undefined {
  const code = errorCode(run.error);
  if (code === 'translation_busy') {
    const busy = run.itemIds.filter((id) =>
      translationRuns.value.some(
        (other) =>
          other.operationId !== run.operationId &&
          other.underWay &&
          other.targetLanguage === run.targetLanguage &&
          (other.operation?.items ?? []).some((item) => item.itemId === id && k_open.has(item.state)),
      ),
    );
    return busy.length > 0 ? tn('translate.busyNamed', busy.length, { names: candidateNames(busy) }) : tn('translate.busy', run.itemIds.length);
  }
  if (code === 'translation_source_unavailable') {
    const unavailable = new Set(sources.value.filter((source) => source.status === 'provider_unavailable').map((source) => source.id));
    const held = run.itemIds.filter((id) => {
      const item = candidates.value.find((entry) => entry.id === id);
      return item !== undefined && unavailable.has(item.source_id);
    });
    return held.length > 0
      ? tn('translate.sourceUnavailableNamed', held.length, { names: candidateNames(held) })
      : tn('translate.sourceUnavailable', run.itemIds.length);
  }
  return undefined;
}

const itemsIn = (run: TranslationRun, states: ReadonlySet<string>): DescriptionTranslationItem[] =>
  (run.operation?.items ?? []).filter((item) => states.has(item.state));

// How far a run under way is: the items that ended, translated or not; a cancelled one is not
// counted as done.
function RunCount({ run }: { run: TranslationRun }) {
  const items = run.operation?.items ?? [];
  const done = items.filter((item) => !k_open.has(item.state) && item.state !== 'cancelled').length;
  return (
    <>
      {run.operation ? <ProgressBar value={done} max={items.length} label={t('translate.progress')} /> : <ProgressBar label={t('translate.progress')} />}
      {run.operation ? (
        <span class="quiet" role="status" data-testid="translate-count">
          {t('translate.done', { done: formatNumber(done), total: formatNumber(items.length) })}
        </span>
      ) : null}
    </>
  );
}

function CancelRun({ run }: { run: TranslationRun }) {
  if (!run.operation) return null;
  return run.cancelRequested ? (
    <span class="quiet" role="status" data-testid="translate-cancelling">
      {t('translate.cancelling')}
    </span>
  ) : (
    <button type="button" class="button" data-testid="translate-cancel" onClick={() => void cancelTranslation(run.operationId)}>
      {t('action.cancel')}
    </button>
  );
}

// What an ended run came to: how many descriptions it translated, those cancelled, those that
// failed and why, or why it could not start.
function RunOutcome({ run }: { run: TranslationRun }) {
  const operation = run.operation;
  const translated = itemsIn(run, k_translated).length;
  const cancelled = itemsIn(run, new Set(['cancelled']));
  return (
    <>
      {operation ? (
        <p data-testid="translate-outcome">
          {tn('translate.translated', operation.items.length, { done: formatNumber(translated) })}
          {translated > 0 ? ` ${t('translate.draftsWhere')}` : ''}
        </p>
      ) : null}
      {cancelled.length > 0 ? (
        <div class="notice" role="status" data-testid="translate-cancelled">
          <Icon name="info" />
          <p class="notice-body">{tn('translate.cancelled', cancelled.length, { names: candidateNames(cancelled.map((item) => item.itemId)) })}</p>
        </div>
      ) : null}
      {operation ? <TranslationFailures operation={operation} /> : null}
      {run.error ? <ErrorNotice error={run.error} text={refusalText(run)} /> : null}
    </>
  );
}

// The runs whose dialog was closed, each where the translation was started: its progress and
// Cancel while it runs, then what it came to.
export function TranslationsOutsideDialog() {
  const runs = translationRuns.value.filter((run) => !run.inDialog);
  return (
    <>
      {runs.map((run) => (
        <div key={run.operationId} data-testid="translation-run">
          <div class="batchbar" role="region" aria-label={t('translate.progress')}>
            <span>{tn(run.underWay ? 'translate.running' : 'translate.ran', run.itemIds.length, { language: languageName(run.targetLanguage) })}</span>
            {run.underWay ? (
              <>
                <RunCount run={run} />
                <CancelRun run={run} />
              </>
            ) : (
              <button type="button" class="button button-plain" data-testid="translation-run-dismiss" onClick={() => dismissTranslation(run.operationId)}>
                {t('action.dismiss')}
              </button>
            )}
          </div>
          {run.underWay ? null : (
            <div class="pad">
              <RunOutcome run={run} />
            </div>
          )}
        </div>
      ))}
    </>
  );
}

// The descriptions an ended translation could not translate, named, with what each distinct
// failure means and its code under the details.
function TranslationFailures({ operation }: { operation: DescriptionTranslationOperation }) {
  const failed = operation.items.filter((item) => item.state === 'failed');
  if (failed.length === 0) return null;
  const codes = [...new Set(failed.map((item) => item.errorCode ?? 'internal'))];
  return (
    <div class="notice notice-warn" role="status" data-testid="translate-failed">
      <Icon name="warning" />
      <div class="notice-body">
        <p>{tn('translate.failed', failed.length, { names: candidateNames(failed.map((item) => item.itemId)) })}</p>
        {codes.map((code) => (
          <div key={code}>
            <p>{translationCodeText(code, failed.filter((item) => (item.errorCode ?? 'internal') === code).length)}</p>
            <CodeDetails code={code} />
          </div>
        ))}
      </div>
    </div>
  );
}

// What keeps each agent from work done by an agent's program, for a choice that none can make:
// the agents held back by one reason are named together, with its sentence and its code under
// the details. Several agents named together get the sentence said of them all, without
// advice to choose another agent, which none of them is.
export function NoAgentNotice({ agents, text, testid }: { agents: AgentChoice[]; text: string; testid: string }) {
  const reasons = new Map<string, string[]>();
  for (const agent of agents) {
    const reason = agent.unavailableReason ?? '';
    reasons.set(reason, [...(reasons.get(reason) ?? []), agent.displayName]);
  }
  return (
    <div class="notice notice-warn" role="status" data-testid={testid}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{text}</p>
        {agents.length === 0 ? <p>{t('agents.emptyText')}</p> : null}
        {[...reasons].map(([reason, names]) => (
          <div key={reason}>
            <p>{t('agentWork.heldBack', { agents: formatList(names), reason: names.length > 1 ? groupText(reason) : unavailableText(reason) })}</p>
            {reason ? <CodeDetails code={reason} /> : null}
          </div>
        ))}
      </div>
    </div>
  );
}

const unavailableText = (reason: string | undefined) => (reason ? codeText(reason) : t('agents.programUnavailable'));

const groupText = (reason: string) =>
  reason ? tryT(`agentWork.heldMany.${reason}`, codeText(reason)) : t('agentWork.heldManyNoReason');

// An agent of the choice; one that cannot do the work says so, and why when pointed at.
export function AgentOption({ agent }: { agent: AgentChoice }) {
  return (
    <option value={agent.agentId} disabled={!agent.available} title={agent.available ? undefined : unavailableText(agent.unavailableReason)}>
      {agent.available ? agent.displayName : t('agentWork.unavailable', { agent: agent.displayName })}
    </option>
  );
}

// The agents are read again when none could do the work: what kept them from it may be put
// right while the page is open.
export function loadWorkingAgents(): Promise<AgentChoice[]> {
  if (translationAgents.value && !translationAgents.value.some((agent) => agent.available)) translationAgents.value = null;
  return loadTranslationAgents();
}

// The checked skills the page knows to have no description: there is nothing to translate.
function withoutDescription(itemIds: readonly string[]): string[] {
  const known = new Map(candidates.value.map((item) => [item.id, item]));
  return itemIds.filter((id) => {
    const item = known.get(id);
    return item !== undefined && (item.description ?? '').trim() === '';
  });
}

export function TranslateDialog({ itemIds, onClose }: { itemIds: string[]; onClose: () => void }) {
  const agentId = useSignal('');
  const target = useSignal<string>(language.value);
  // The runs this dialog started, the last one shown.
  const mine = useSignal<readonly string[]>([]);
  const error = useSignal<unknown>(null);
  const close = useRef<HTMLButtonElement>(null);
  const agentField = useRef<HTMLSelectElement>(null);
  useEffect(() => {
    loadWorkingAgents()
      .then((agents) => {
        // The agent the settings name for background work comes first when it can translate.
        const usable = agents.filter((agent) => agent.available);
        const preferred = settings.value?.preferences.defaultInvocationAgentId;
        const first = usable.find((agent) => agent.agentId === preferred) ?? usable[0];
        if (first) agentId.value = first.agentId;
      })
      .catch((failure) => (error.value = failure));
    return () => releaseRuns(mine.peek());
  }, []);
  const runs = translationRuns.value.filter((run) => mine.value.includes(run.operationId));
  const run = runs[runs.length - 1] ?? null;
  const underWay = run?.underWay ?? false;
  const leftOut = withoutDescription(itemIds);
  const sendable = itemIds.filter((id) => !leftOut.includes(id));
  // Sent again after a failure or a cancel: what this dialog has not translated into the
  // chosen language yet.
  const translated = new Set(runs.filter((entry) => entry.targetLanguage === target.value).flatMap((entry) => itemsIn(entry, k_translated).map((item) => item.itemId)));
  const pending = sendable.filter((id) => !translated.has(id));
  const start = () => {
    const operationId = newRequestId();
    mine.value = [...mine.value, operationId];
    void startTranslation(operationId, pending, target.value, agentId.value);
  };
  const agents = translationAgents.value;
  // Read, and not one of them can translate: the dialog says why instead of offering a choice.
  const noAgent = agents !== null && !agents.some((agent) => agent.available);
  // The fields are drawn once the agents are read, so that the focus never rests on a choice
  // the notice then takes away: until then the dialog starts on Close, and moves to the agent
  // choice when it comes unless the user has moved on.
  const reading = agents === null && !error.value;
  const choosing = agents !== null && !noAgent;
  useEffect(() => {
    if (!choosing) return;
    const focused = document.activeElement;
    if (!focused || focused === document.body || focused === close.current) agentField.current?.focus();
  }, [choosing]);
  return (
    <Dialog
      title={tn('translate.title', sendable.length > 0 ? sendable.length : itemIds.length)}
      onClose={onClose}
      testid="translate-dialog"
      footer={
        <>
          {run && underWay ? <CancelRun run={run} /> : null}
          <button ref={close} type="button" class="button" onClick={onClose}>
            {t('action.close')}
          </button>
          {noAgent ? null : (
            <BusyButton kind="primary" busy={underWay} disabled={!agentId.value || underWay || pending.length === 0} onClick={start} testid="translate-start">
              {t('translate.start')}
            </BusyButton>
          )}
        </>
      }
    >
      {reading ? <Loading what={t('translate.readingAgents')} /> : null}
      {noAgent ? (
        <NoAgentNotice agents={agents} text={t('translate.noAgent')} testid="translate-no-agent" />
      ) : choosing ? (
        <>
          <Field label={t('translate.agent')}>
            <select ref={agentField} value={agentId.value} disabled={underWay} onChange={(event) => (agentId.value = (event.target as HTMLSelectElement).value)}>
              {(agents ?? []).map((agent) => (
                <AgentOption key={agent.agentId} agent={agent} />
              ))}
            </select>
          </Field>
          <Field label={t('translate.language')}>
            <select value={target.value} disabled={underWay} onChange={(event) => (target.value = (event.target as HTMLSelectElement).value)}>
              {k_languages.map((entry) => (
                <option key={entry.code} value={entry.code}>
                  {entry.name}
                </option>
              ))}
            </select>
          </Field>
        </>
      ) : null}
      {leftOut.length > 0 ? (
        <div class="notice notice-warn" role="status" data-testid="translate-left-out">
          <Icon name="warning" />
          <p class="notice-body">
            {sendable.length === 0
              ? tn('translate.noneHasDescription', leftOut.length, { names: candidateNames(leftOut) })
              : tn('translate.leftOut', leftOut.length, { names: candidateNames(leftOut) })}
          </p>
        </div>
      ) : null}
      {run ? (underWay ? <RunCount run={run} /> : <RunOutcome run={run} />) : null}
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </Dialog>
  );
}

export function TranslationDraft({ draft }: { draft: TranslationDraftState }) {
  const text = useSignal<string | null>(null);
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const editing = text.value !== null && text.value !== (draft.draftText ?? '');
  useEffect(() => {
    holdUnsaved(`translation-${draft.itemId}`, editing);
    return () => holdUnsaved(`translation-${draft.itemId}`, false);
  }, [editing]);
  const run = async (key: string, work: () => Promise<unknown>) => {
    busy.value = key;
    error.value = null;
    try {
      await work();
      text.value = null;
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };
  return (
    <div class="draft" data-testid="translation">
      {draft.confirmedText ? (
        <p>
          <span class="quiet">{t('translate.confirmed')}</span> {draft.confirmedText}
        </p>
      ) : null}
      {draft.stale ? <p class="quiet">{t('translate.stale')}</p> : null}
      {draft.draftText !== null ? (
        <>
          <Field label={t('translate.draft')}>
            <textarea rows={3} value={text.value ?? draft.draftText} onInput={(event) => (text.value = (event.target as HTMLTextAreaElement).value)} />
          </Field>
          <div class="row">
            {editing ? (
              <BusyButton
                busy={busy.value === 'save'}
                onClick={() =>
                  run('save', () =>
                    client.save_description_translation_draft({ itemId: draft.itemId, text: text.value ?? '', expectedRevision: draft.revision }),
                  )
                }
              >
                {t('action.save')}
              </BusyButton>
            ) : null}
            <BusyButton
              kind="primary"
              busy={busy.value === 'confirm'}
              disabled={editing}
              onClick={() => run('confirm', () => client.confirm_description_translation({ itemId: draft.itemId, expectedRevision: draft.revision }))}
            >
              {t('translate.use')}
            </BusyButton>
            <BusyButton
              busy={busy.value === 'discard'}
              onClick={() =>
                run('discard', () => client.discard_description_translation_draft({ itemId: draft.itemId, expectedRevision: draft.revision }))
              }
            >
              {t('translate.discard')}
            </BusyButton>
          </div>
        </>
      ) : null}
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </div>
  );
}
