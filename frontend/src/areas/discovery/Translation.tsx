// Translating candidates' descriptions with an agent's program: start for the checked
// candidates, follow and cancel; each result arrives as a draft to edit, confirm or discard.
import { useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { client } from '../../client';
import type { AgentChoice, DescriptionTranslationOperation, TranslationDraftState } from '../../client/types';
import { holdUnsaved } from '../../state/app';
import { newRequestId } from '../../state/resource';
import { candidates } from '../../state/discovery';
import { formatList, formatNumber, language, t, tn, tryT } from '../../i18n';
import { BusyButton, Field, Loading, ProgressBar } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { codeText } from '../../ui/errors';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { follow, loadTranslationAgents, translationAgents } from '../shared/agentWork';

// The descriptions an ended translation could not translate, named, with what each distinct
// failure means and its code under the details.
function TranslationFailures({ operation }: { operation: DescriptionTranslationOperation }) {
  const failed = operation.items.filter((item) => item.state === 'failed');
  if (failed.length === 0) return null;
  const names = new Map(candidates.value.map((item) => [item.id, item.name]));
  const codes = [...new Set(failed.map((item) => item.errorCode ?? 'internal'))];
  return (
    <div class="notice notice-warn" role="status" data-testid="translate-failed">
      <Icon name="warning" />
      <div class="notice-body">
        <p>{tn('translate.failed', failed.length, { names: formatList(failed.map((item) => names.get(item.itemId) ?? item.itemId)) })}</p>
        {codes.map((code) => (
          <div key={code}>
            <p>{codeText(code)}</p>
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

export function TranslateDialog({ itemIds, onClose }: { itemIds: string[]; onClose: () => void }) {
  const agentId = useSignal('');
  const target = useSignal<string>(language.value);
  const operation = useSignal<DescriptionTranslationOperation | null>(null);
  const error = useSignal<unknown>(null);
  const busy = useSignal(false);
  const stopped = useSignal(false);
  const close = useRef<HTMLButtonElement>(null);
  const agentField = useRef<HTMLSelectElement>(null);
  useEffect(() => {
    loadWorkingAgents()
      .then((agents) => {
        const first = agents.find((agent) => agent.available);
        if (first) agentId.value = first.agentId;
      })
      .catch((failure) => (error.value = failure));
    return () => (stopped.value = true);
  }, []);
  const start = async () => {
    busy.value = true;
    error.value = null;
    try {
      const operationId = newRequestId();
      operation.value = await client.start_description_translation({
        operationId,
        itemIds,
        targetLanguage: target.value,
        agentId: agentId.value,
      });
      await follow(
        () => client.description_translation_operation({ operationId }),
        (next) => (operation.value = next),
        () => stopped.value,
      );
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };
  const items = operation.value?.items ?? [];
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
  const settled = items.filter((item) => item.state !== 'queued' && item.state !== 'running').length;
  return (
    <Dialog
      title={tn('translate.title', itemIds.length)}
      onClose={onClose}
      testid="translate-dialog"
      footer={
        <>
          {busy.value && operation.value ? (
            <button
              type="button"
              class="button"
              onClick={() => client.cancel_description_translation({ operationId: operation.value!.operationId }).catch(() => {})}
            >
              {t('action.cancel')}
            </button>
          ) : null}
          <button ref={close} type="button" class="button" onClick={onClose}>
            {t('action.close')}
          </button>
          {noAgent ? null : (
            <BusyButton kind="primary" busy={busy.value} disabled={!agentId.value || operation.value !== null} onClick={start} testid="translate-start">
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
            <select ref={agentField} value={agentId.value} onChange={(event) => (agentId.value = (event.target as HTMLSelectElement).value)}>
              {(agents ?? []).map((agent) => (
                <AgentOption key={agent.agentId} agent={agent} />
              ))}
            </select>
          </Field>
          <Field label={t('translate.language')}>
            <select value={target.value} onChange={(event) => (target.value = (event.target as HTMLSelectElement).value)}>
              <option value="zh-CN">简体中文</option>
              <option value="en">English</option>
            </select>
          </Field>
        </>
      ) : null}
      {operation.value ? (
        <>
          <ProgressBar value={settled} max={items.length} label={t('translate.progress')} />
          <p class="quiet">{t('translate.done', { done: formatNumber(settled), total: formatNumber(items.length) })}</p>
          <TranslationFailures operation={operation.value} />
        </>
      ) : null}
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
