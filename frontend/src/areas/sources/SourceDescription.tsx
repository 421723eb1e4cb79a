// A source's description, written by an agent's program from the source's readme and skill
// list: start it, follow it, then edit, confirm or discard the draft.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client } from '../../client';
import type { DescriptionTranslationOperation, SourceRecord, TranslationDraftState } from '../../client/types';
import { discoveryView } from '../../state/discovery';
import { holdUnsaved } from '../../state/app';
import { newRequestId } from '../../state/resource';
import { language, t } from '../../i18n';
import { BusyButton, Field, ProgressBar } from '../../ui/common';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { follow, translationAgents } from '../shared/agentWork';
import { AgentOption, loadWorkingAgents, NoAgentNotice } from '../discovery/Translation';

export function SourceDescription({ source }: { source: SourceRecord }) {
  const draft: TranslationDraftState | undefined = (discoveryView.data.value?.sourceDescriptions ?? []).find(
    (entry) => entry.itemId === source.id,
  );
  const agentId = useSignal('');
  const operation = useSignal<DescriptionTranslationOperation | null>(null);
  const text = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const busy = useSignal<string | null>(null);

  useEffect(() => {
    loadWorkingAgents()
      .then((agents) => {
        const first = agents.find((agent) => agent.available);
        if (first && !agentId.value) agentId.value = first.agentId;
      })
      .catch(() => {});
  }, []);
  const editing = text.value !== null && text.value !== (draft?.draftText ?? '');
  useEffect(() => {
    holdUnsaved(`source-description-${source.id}`, editing);
    return () => holdUnsaved(`source-description-${source.id}`, false);
  }, [editing]);

  const run = async (key: string, work: () => Promise<unknown>) => {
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

  const start = () =>
    run('start', async () => {
      const operationId = newRequestId();
      const started = await client.start_source_description({
        operationId,
        sourceId: source.id,
        targetLanguage: language.value,
        agentId: agentId.value,
      });
      operation.value = started;
      let cancelled = false;
      await follow(
        () => client.source_description_operation({ operationId }),
        (next) => (operation.value = next),
        () => cancelled,
      );
      cancelled = true;
    });

  const running = operation.value && operation.value.items.some((item) => item.state === 'queued' || item.state === 'running');
  const agents = translationAgents.value ?? [];
  // Read, and not one of them can write it: the section says why instead of offering a choice.
  const noAgent = translationAgents.value !== null && !agents.some((agent) => agent.available) && !running;
  return (
    <section class="detail-section" aria-label={t('sources.description')} data-testid="source-description">
      <h3>{t('sources.description')}</h3>
      {draft?.confirmedText ? <p data-testid="source-description-text">{draft.confirmedText}</p> : <p class="quiet">{t('sources.noDescription')}</p>}
      {draft?.stale ? <p class="quiet">{t('sources.descriptionStale')}</p> : null}
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {noAgent ? (
        <NoAgentNotice agents={agents} text={t('sources.noAgent')} testid="source-description-no-agent" />
      ) : (
        <div class="row">
          <select
            aria-label={t('sources.describeWith')}
            value={agentId.value}
            onChange={(event) => (agentId.value = (event.target as HTMLSelectElement).value)}
          >
            {agents.map((agent) => (
              <AgentOption key={agent.agentId} agent={agent} />
            ))}
          </select>
          <BusyButton busy={busy.value === 'start' || !!running} disabled={!agentId.value} onClick={start}>
            {t('sources.describe')}
          </BusyButton>
          {running && operation.value ? (
            <button
              type="button"
              class="button"
              onClick={() => run('cancel', () => client.cancel_source_description({ operationId: operation.value!.operationId }))}
            >
              {t('action.cancel')}
            </button>
          ) : null}
        </div>
      )}
      {running ? <ProgressBar label={t('sources.describing')} /> : null}
      {operation.value?.items.map((item) =>
        item.errorCode ? (
          <ErrorNotice key={item.requestId} error={{ code: item.errorCode, message: '', retryable: false }} />
        ) : null,
      )}
      {draft && draft.draftText !== null ? (
        <div class="draft">
          <Field label={t('sources.draft')}>
            <textarea
              rows={4}
              value={text.value ?? draft.draftText}
              onInput={(event) => (text.value = (event.target as HTMLTextAreaElement).value)}
            />
          </Field>
          <div class="row">
            {editing ? (
              <BusyButton
                busy={busy.value === 'save'}
                onClick={() =>
                  run('save', async () => {
                    await client.save_source_description_draft({
                      sourceId: source.id,
                      text: text.value ?? '',
                      targetLanguage: draft.targetLanguage,
                      expectedRevision: draft.revision,
                    });
                    text.value = null;
                  })
                }
              >
                {t('action.save')}
              </BusyButton>
            ) : null}
            <BusyButton
              kind="primary"
              busy={busy.value === 'confirm'}
              disabled={editing}
              onClick={() => run('confirm', () => client.confirm_source_description({ sourceId: source.id, expectedRevision: draft.revision }))}
            >
              {t('sources.useDraft')}
            </BusyButton>
            <BusyButton
              busy={busy.value === 'discard'}
              onClick={() =>
                run('discard', async () => {
                  await client.discard_source_description_draft({ sourceId: source.id, expectedRevision: draft.revision });
                  text.value = null;
                })
              }
            >
              {t('sources.discardDraft')}
            </BusyButton>
          </div>
        </div>
      ) : null}
    </section>
  );
}
