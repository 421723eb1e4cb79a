// Defining or editing a subagent: its name, when to use it (which an agent's program can
// write or polish on request), its role prompt and the library skills it brings along.
import { useComputed, useSignal } from '@preact/signals';
import { useEffect, useId, useRef } from 'preact/hooks';
import { client } from '../../client';
import type { AgentChoice, SubagentEntry, SubagentMember, SubagentsView } from '../../client/types';
import { holdUnsaved, settings } from '../../state/app';
import { newRequestId } from '../../state/resource';
import { draft, draftChanged, emptyDraft, type SubagentDraft } from '../../state/subagents';
import { formatNumber, t, tryT } from '../../i18n';
import { BusyButton, Field } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { agentsMayRefuseName, nameRefusal } from './names';
import { describeError } from '../../ui/errors';
import { SubagentFailure } from './ChangedFile';
import { NoAgentNotice } from '../discovery/Translation';
import { searchForm } from '../../ui/search';

function MemberPicker({
  catalogue,
  chosen,
  onChange,
}: {
  catalogue: readonly SubagentMember[];
  chosen: readonly string[];
  onChange: (names: string[]) => void;
}) {
  const filter = useSignal('');
  const needle = searchForm(filter.value.trim());
  const picked = new Set(chosen.map((name) => name.toLocaleLowerCase()));
  const shown = catalogue.filter(
    (member) =>
      !needle ||
      searchForm(member.name).includes(needle) ||
      searchForm(member.description ?? '').includes(needle),
  );
  const toggle = (member: SubagentMember) => {
    const key = member.name.toLocaleLowerCase();
    onChange(picked.has(key) ? chosen.filter((name) => name.toLocaleLowerCase() !== key) : [...chosen, member.name]);
  };
  // The list is one Tab stop, however many skills the library has: the arrow keys, Home and End
  // move between its boxes, Space ticks one. A box that cannot be ticked is passed over.
  const usable = shown.map((member) => member.reasonCode === null || picked.has(member.name.toLocaleLowerCase()));
  const active = useSignal(0);
  const firstUsable = usable.indexOf(true);
  const stop = usable[active.value] ? active.value : firstUsable;
  const list = useRef<HTMLUListElement>(null);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.altKey || event.ctrlKey || event.metaKey || stop < 0) return;
    const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
    let next = -1;
    if (event.key === 'Home') next = firstUsable;
    else if (event.key === 'End') next = usable.lastIndexOf(true);
    else if (step !== undefined) {
      for (let at = stop + step; at >= 0 && at < usable.length; at += step) {
        if (usable[at]) {
          next = at;
          break;
        }
      }
      if (next < 0) next = stop;
    } else return;
    event.preventDefault();
    active.value = next;
    list.current?.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')[next]?.focus();
  };
  return (
    <div class="member-picker" role="group" aria-label={t('subagents.members')}>
      <div class="row">
        <input
          type="search"
          placeholder={t('subagents.findSkill')}
          aria-label={t('subagents.findSkill')}
          value={filter.value}
          onInput={(event) => (filter.value = (event.target as HTMLInputElement).value)}
        />
        <span class="quiet">{t('subagents.membersChosen', { count: formatNumber(chosen.length) })}</span>
      </div>
      {catalogue.length === 0 ? <p class="quiet">{t('subagents.noSkills')}</p> : null}
      {shown.length === 0 ? null : (
        <ul ref={list} class="member-list" onKeyDown={onKeyDown}>
          {shown.map((member, index) => {
            const on = picked.has(member.name.toLocaleLowerCase());
            const unusable = member.reasonCode !== null;
            return (
              <li key={member.nameKey}>
                <label class="check-field">
                  <input
                    type="checkbox"
                    checked={on}
                    disabled={unusable && !on}
                    tabIndex={index === stop ? 0 : -1}
                    onFocus={() => (active.value = index)}
                    data-testid="member-option"
                    data-name={member.name}
                    onChange={() => toggle(member)}
                  />
                  <span>
                    {member.name}
                    {member.description ? <span class="quiet"> · {member.description}</span> : null}
                    {unusable ? (
                      <span class="quiet"> · {tryT(`error.${member.reasonCode}`, t('error.subagent_member_unavailable'))}</span>
                    ) : null}
                  </span>
                </label>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

// The agent's program writes the description: "fill" from nothing, "polish" from the text
// typed so far. The request can be cancelled while the program runs.
function DescriptionWriter({ value, onWritten }: { value: SubagentDraft; onWritten: (text: string) => void }) {
  const choices = useSignal<AgentChoice[] | null>(null);
  const agentId = useSignal('');
  const running = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);

  useEffect(() => {
    try {
      client
        .subagent_description_agents()
        .then((list) => {
          choices.value = list;
          const preferred = settings.value?.preferences.defaultInvocationAgentId;
          const usable = list.filter((choice) => choice.available);
          agentId.value = usable.find((choice) => choice.agentId === preferred)?.agentId ?? usable[0]?.agentId ?? '';
        })
        .catch((failure) => (error.value = failure));
    } catch (failure) {
      error.value = failure;
    }
    // Closing or leaving the editor ends the agent's program writing for it, as Cancel does;
    // its answer, should it come all the same, is dropped.
    return () => {
      const requestId = running.peek();
      if (!requestId) return;
      running.value = null;
      try {
        client.cancel_subagent_description_draft({ requestId }).catch(() => {});
      } catch {
        // No shell to ask: the request ends on its own.
      }
    };
  }, []);

  const write = async () => {
    const requestId = newRequestId();
    running.value = requestId;
    error.value = null;
    try {
      const text = await client.subagent_description_draft({
        request: {
          requestId,
          agentId: agentId.value,
          mode: value.description.trim() ? 'polish' : 'fill',
          name: value.name,
          description: value.description,
          rolePrompt: value.rolePrompt,
          memberNames: value.memberNames,
        },
      });
      if (running.value === requestId) onWritten(text);
    } catch (failure) {
      if (running.value === requestId) error.value = failure;
    } finally {
      if (running.value === requestId) running.value = null;
    }
  };

  const cancel = async () => {
    const requestId = running.value;
    if (!requestId) return;
    try {
      await client.cancel_subagent_description_draft({ requestId });
    } catch {
      // The request ends on its own; its answer is then dropped.
    }
    running.value = null;
  };

  const list = choices.value ?? [];
  const usable = list.some((choice) => choice.available);
  return (
    <div class="draft">
      <div class="row">
        <select
          aria-label={t('subagents.writerAgent')}
          value={agentId.value}
          disabled={running.value !== null || list.length === 0}
          onChange={(event) => (agentId.value = (event.target as HTMLSelectElement).value)}
        >
          {choices.value !== null && !usable ? (
            <option value="" disabled>
              {t('subagents.writerNone')}
            </option>
          ) : null}
          {list.map((choice) => (
            <option key={choice.agentId} value={choice.agentId} disabled={!choice.available}>
              {choice.available ? choice.displayName : t('subagents.writerUnavailable', { agent: choice.displayName })}
            </option>
          ))}
        </select>
        <BusyButton
          busy={running.value !== null}
          disabled={!agentId.value || !value.name.trim()}
          onClick={write}
          testid="draft-description"
          title={!value.name.trim() ? t('subagents.nameFirst') : undefined}
        >
          <Icon name="edit" /> {value.description.trim() ? t('subagents.polish') : t('subagents.write')}
        </BusyButton>
        {running.value ? (
          <button type="button" class="button button-plain" onClick={cancel}>
            {t('action.cancel')}
          </button>
        ) : null}
      </div>
      {running.value ? <p class="quiet" role="status">{t('subagents.writing')}</p> : null}
      {/* No agent can write it: why, for each, as the other drafting screens say it. */}
      {choices.value !== null && !usable ? <NoAgentNotice agents={list} text={t('sources.noAgent')} testid="draft-no-agent" /> : null}
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </div>
  );
}

export function SubagentEditor({
  original,
  catalogue,
  busy,
  error,
  entry,
  view,
  onSubmit,
  onCancel,
}: {
  original: SubagentDraft;
  catalogue: readonly SubagentMember[];
  // The stored subagent being edited, and the view it is in: a save stopped by one of its
  // files changed outside Corvane names that file.
  entry?: SubagentEntry | null;
  view?: SubagentsView | null;
  busy: boolean;
  error: unknown;
  onSubmit: (value: SubagentDraft) => void;
  onCancel: () => void;
}) {
  const value = draft.value ?? emptyDraft();
  const dirty = useComputed(() => (draft.value ? draftChanged(draft.value, original) : false));
  useEffect(() => {
    holdUnsaved('subagent-editor', dirty.value);
  }, [dirty.value]);
  useEffect(() => () => holdUnsaved('subagent-editor', false), []);
  // The editor opens on its Name field: the button that opened it is disabled while it is open.
  const nameField = useRef<HTMLInputElement>(null);
  // The rule under the name and the hint under the role prompt are read with their fields.
  const hintBase = useId();
  const hintIds = { name: `${hintBase}-name`, prompt: `${hintBase}-prompt` };
  useEffect(() => nameField.current?.focus(), []);

  // Escape leaves the editor as Cancel does; with changes typed it asks first, since they would
  // be lost. A search field with text keeps Escape to clear it.
  const discarding = useSignal(false);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || event.defaultPrevented || busy) return;
    const target = event.target as HTMLElement;
    if (target.closest('.dialog')) return;
    if (target.getAttribute('type') === 'search' && (target as HTMLInputElement).value !== '') return;
    event.preventDefault();
    if (dirty.value) discarding.value = true;
    else onCancel();
  };

  const set = (change: Partial<SubagentDraft>) => (draft.value = { ...value, ...change });
  const creating = value.subagentId === null;
  const ready = value.name.trim() !== '' && value.description.trim() !== '';
  // What the editor's button sends: a new subagent, or a change to a stored one.
  const submittable = ready && (creating || dirty.value);
  // The name last sent, which a refusal of its name is about (the field may have changed since).
  const sentName = useRef(value.name);
  const submit = () => {
    sentName.current = value.name;
    onSubmit(value);
  };
  // Said of the name sent while a name stands in the field; with the field cleared it goes.
  const nameRefused = !!error && describeError(error).code === 'subagent_name_invalid';
  const cleared = nameRefused && value.name.trim() === '';
  const refusal = nameRefused && !cleared ? nameRefusal(sentName.current) : null;
  return (
    <form
      class="editor"
      data-testid="subagent-editor"
      onKeyDown={onKeyDown}
      onSubmit={(event) => {
        event.preventDefault();
        if (ready) submit();
      }}
    >
      <h2>{creating ? t('subagents.newTitle') : t('subagents.editTitle', { name: original.name })}</h2>
      <Field label={t('subagents.name')}>
        <input
          type="text"
          ref={nameField}
          aria-describedby={hintIds.name}
          aria-required="true"
          value={value.name}
          data-testid="subagent-name"
          maxLength={256}
          onInput={(event) => set({ name: (event.target as HTMLInputElement).value })}
          // Enter in the name presses the editor's button, as in a one-line form.
          onKeyDown={(event) => {
            if (event.key !== 'Enter' || event.isComposing || busy) return;
            event.preventDefault();
            if (submittable) submit();
          }}
        />
      </Field>
      {/* The rule is said once: as a hint, or as the warning while the name breaks it. */}
      {agentsMayRefuseName(value.name) ? (
        <div class="notice notice-warn" role="status" data-testid="subagent-name-warning">
          <Icon name="warning" />
          <p id={hintIds.name}>{t('subagents.nameWarning')}</p>
        </div>
      ) : (
        <p class="quiet field-hint" id={hintIds.name}>
          {t('subagents.nameHint')}
        </p>
      )}
      <Field label={t('subagents.description')}>
        <textarea
          rows={3}
          value={value.description}
          data-testid="subagent-description"
          onInput={(event) => set({ description: (event.target as HTMLTextAreaElement).value })}
        />
      </Field>
      <DescriptionWriter value={value} onWritten={(text) => (draft.value = { ...(draft.value ?? value), description: text })} />
      <Field label={t('subagents.rolePrompt')}>
        <textarea
          rows={8}
          class="mono"
          aria-describedby={hintIds.prompt}
          value={value.rolePrompt}
          data-testid="subagent-prompt"
          onInput={(event) => set({ rolePrompt: (event.target as HTMLTextAreaElement).value })}
        />
      </Field>
      <p class="quiet field-hint" id={hintIds.prompt}>
        {t('subagents.promptHint')}
      </p>
      <h3>{t('subagents.members')}</h3>
      <MemberPicker catalogue={catalogue} chosen={value.memberNames} onChange={(memberNames) => set({ memberNames })} />
      {refusal ? (
        <ErrorNotice error={error} testid="subagent-name-refused" text={tryT(`subagents.nameRefused.${refusal.rule}`, describeError(error).message, refusal)} />
      ) : error && !cleared ? (
        <SubagentFailure error={error} action="save" entry={entry ?? null} view={view ?? null} />
      ) : null}
      <div class="row editor-actions">
        <BusyButton kind="primary" busy={busy} disabled={!submittable} onClick={submit} testid="subagent-submit">
          {creating ? t('subagents.create') : t('action.save')}
        </BusyButton>
        <button type="button" class="button" onClick={onCancel} disabled={busy}>
          {t('action.cancel')}
        </button>
      </div>
      {discarding.value ? (
        <Dialog
          title={t('subagents.discardTitle')}
          onClose={() => (discarding.value = false)}
          testid="subagent-discard"
          footer={
            <>
              <button type="button" class="button" data-autofocus onClick={() => (discarding.value = false)}>
                {t('subagents.keepEditing')}
              </button>
              <button
                type="button"
                class="button button-danger"
                data-testid="subagent-discard-confirm"
                onClick={() => {
                  discarding.value = false;
                  onCancel();
                }}
              >
                {t('subagents.discard')}
              </button>
            </>
          }
        >
          <p>{t('subagents.discardText')}</p>
        </Dialog>
      ) : null}
    </form>
  );
}
