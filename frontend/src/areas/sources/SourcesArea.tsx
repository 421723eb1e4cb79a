// Where skills come from: one tab per provider, its sources with what each found, adding,
// finding, refreshing and removing sources, and the progress of that work where it started.
import { signal, useSignal } from '@preact/signals';
import { useEffect, useLayoutEffect } from 'preact/hooks';
import { CallError, client, shell } from '../../client';
import type { AddSourcesResult, SourceInput, SourceProviderDescriptor, SourceRecord } from '../../client/types';
import { discoveryView, forgetOperation, operations, providers, providerTabs, sources } from '../../state/discovery';
import { holdRunning } from '../../state/app';
import { addRequest, requestAdd } from '../../state/navigation';
import { readAgain, readBeforeChange } from '../../state/sources';
import { ownFolderAgent } from '../../state/agents';
import { k_agent_provider } from '../../state/ownSkills';
import { skillsView } from '../../state/skills';
import { agentExtensionRunning, extensionsView } from '../../state/extensions';
import { openGitStep } from '../../state/startup';
import { formatList, formatNumber, t, tn } from '../../i18n';
import { Badge, BusyButton, EmptyState, Loading, TabPanel, Tabs } from '../../ui/common';
import { errorCode } from '../../ui/errors';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { AddSourceDialog } from './AddSourceDialog';
import { OperationPanel } from './OperationPanel';
import { RemoveSourceDialog } from './RemoveSourceDialog';
import { SourceDescription } from './SourceDescription';
import { addHint, addLabel, canAdd, formOfInputs, has, isAddressField, isFolderField, k_local_directory_provider, providerName, providerNote, addFields, openExtensionsFor, refreshAllLabel, refreshLabel, unavailableByExtension, typedLineNumbers, unavailableText } from './providers';
import { AddFailureNotice } from './AddFailureNotice';
import { sourceName } from './sourceName';
import { awaitsRefresh, describeAddFailure, failureText, managedOf, namedInput, shownOperations, uncounted, undecidedOf, withoutUserPart } from './sourceState';
import { showUndecided } from '../discovery/place';
import { LeftOutAgents } from '../shared/LeftOutAgents';

const k_git_unavailable = 'git_unavailable';
const k_cancelled = 'cancelled';
// The built-in provider of the projects found in the agents' histories.
const k_project_history_provider = 'project-history';

const currentTab = { value: '' };
// Each add sent, so that two under way (from two tabs) hold the close guard apart.
let addsSent = 0;

// An add that failed, kept until it is tried again or put aside, so that it is told once and
// still there when the user comes back to the tab.
interface FailedAdd {
  providerId: string;
  inputs: SourceInput[];
  values: Record<string, string>;
  error: unknown;
}
const failedAdd = signal<FailedAdd | null>(null);

// Whether the source is an agent's own folder whose agent's extension is not running at this
// start (disabled, removed or not loaded); not known until the registry is read.
function agentOutOfUse(source: SourceRecord): boolean {
  const agentId = ownFolderAgent(source);
  const registry = extensionsView.data.value;
  return agentId !== null && registry !== null && !agentExtensionRunning(registry, agentId);
}

// Whether the source is the own folder of an agent the library leaves out (its skills folder
// cannot be managed): the folder is not read as the agent's, whatever its last reading found.
function agentLeftOut(source: SourceRecord): boolean {
  const agentId = ownFolderAgent(source);
  return agentId !== null && (skillsView.data.value?.leftOutAgents ?? []).some((agent) => agent.id === agentId);
}

function SourceRow({
  source,
  provider,
  checked,
  onCheck,
  selected,
  onSelect,
}: {
  source: SourceRecord;
  provider: SourceProviderDescriptor | undefined;
  checked: boolean;
  onCheck: () => void;
  selected: boolean;
  onSelect: () => void;
}) {
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const retry = useSignal<(() => void) | null>(null);
  const removing = useSignal(false);
  const managed = managedOf(source);
  const goneFromFolder = ownFolderAgent(source) === null ? (source.absent_managed_count ?? 0) : 0;
  const undecided = undecidedOf(source);
  const gone = failureText(source, provider);
  const run = async (key: string, work: () => Promise<unknown>) => {
    busy.value = key;
    error.value = null;
    try {
      await work();
    } catch (failure) {
      error.value = failure;
      retry.value = () => void run(key, work);
    } finally {
      busy.value = null;
    }
  };
  const waiting = awaitsRefresh(source);
  // A Git source is opened from what a reading of it on this computer keeps: one restored with
  // a library and not read since (waiting for its refresh, or its refresh failed) offers neither
  // its page nor its folder, and the notice below says why.
  const unread = provider !== undefined && has(provider, 'remote_address') && (waiting || source.revision === '');
  // Corvane applied or withdrew skills in the agent's folder after this source last read it.
  const outdated = !waiting && source.status === 'ready' && readBeforeChange(source);
  // A source of a kind that cannot be used now: the tab says why, once, above its sources.
  const toldByTab = source.status === 'provider_unavailable' && provider?.availability.state === 'unavailable';
  // An agent's own folder whose agent's extension is not running: the folder stands, read or
  // not, but the agent is out of use, as Agents says.
  const agentOff = source.status === 'ready' && !outdated && !waiting && agentOutOfUse(source);
  // An agent left out is said so, not called ready: the notice above the list says why.
  const leftOut = !agentOff && agentLeftOut(source);
  const tone = leftOut || outdated || waiting ? 'warn' : agentOff ? 'neutral' : source.status === 'ready' ? 'good' : 'bad';
  return (
    <li class={`source ${selected ? 'source-selected' : ''}`} data-testid="source-row" data-name={source.name}>
      <div class="source-main">
        <input type="checkbox" checked={checked} aria-label={t('sources.checkOne', { name: sourceName(source) })} onChange={onCheck} />
        {/* Choosing the source opens its description where it has one; elsewhere nothing opens. */}
        <button
          type="button"
          class="link-button source-name"
          aria-expanded={provider && has(provider, 'description_input') ? selected : undefined}
          onClick={onSelect}
        >
          {sourceName(source)}
        </button>
        <Badge
          tone={tone}
          icon={leftOut ? 'warning' : outdated || waiting ? 'refresh' : agentOff ? 'off' : source.status === 'ready' ? 'check' : 'warning'}
          text={
            leftOut
              ? t('sourceStatus.agentLeftOut')
              : outdated || waiting
                ? t('sourceStatus.needsRefresh')
                : agentOff
                  ? t('sourceStatus.agentOff')
                  : t(`sourceStatus.${source.status}`)
          }
          testid="source-status"
        />
        <span class="quiet" data-testid="source-counts">
          {uncounted(source)
            ? t('sources.uncounted')
            : `${tn('sources.found', source.items.length)} · ${t('sources.managed', { count: formatNumber(managed) })}${
                // Of those in the library, the ones the folder no longer holds, so that the two
                // counts add up; an agent's own folder holds its skills applied back as links.
                goneFromFolder > 0 ? ` · ${tn('sources.managedGone', goneFromFolder)}` : ''
              }`}
        </span>
        {undecided > 0 ? (
          <button type="button" class="button button-primary" data-testid="source-take-in" onClick={() => showUndecided(source.id)}>
            {tn('sources.takeIn', undecided)}
          </button>
        ) : null}
        <div class="row source-actions">
          {provider?.refreshScopes.includes('source') && provider.availability.state === 'available' ? (
            <BusyButton
              busy={busy.value === 'refresh'}
              testid="refresh-source"
              onClick={() =>
                run('refresh', async () => {
                  await client.refresh_sources({ sourceId: source.id });
                  readAgain([source]);
                })
              }
            >
              <Icon name="refresh" /> {refreshLabel(provider)}
            </BusyButton>
          ) : null}
          {provider && has(provider, 'remote_address') && !unread ? (
            <BusyButton busy={busy.value === 'page'} onClick={() => run('page', () => client.open_source_browser({ sourceId: source.id }))}>
              <Icon name="link" /> {t('sources.openPage')}
            </BusyButton>
          ) : null}
          {provider && has(provider, 'local_directory') && !unread ? (
            <BusyButton busy={busy.value === 'folder'} onClick={() => run('folder', () => client.open_source_directory({ sourceId: source.id }))}>
              <Icon name="folder" /> {t('sources.openFolder')}
            </BusyButton>
          ) : null}
          {provider?.removable ? (
            <button type="button" class="button button-danger" data-testid="remove-source" onClick={() => (removing.value = true)}>
              <Icon name="trash" /> {t('sources.remove')}
            </button>
          ) : null}
        </div>
      </div>
      <div class="mono quiet">{source.locator}</div>
      {waiting ? (
        <div class="notice notice-warn" role="status" data-testid="source-needs-refresh">
          <Icon name="refresh" />
          <p class="notice-body">{t('error.source_restore_scan_required')}</p>
        </div>
      ) : gone ? (
        <div class="notice notice-error" role="alert" data-testid="source-folder-gone" data-code={source.last_error_code}>
          <Icon name="warning" />
          <div class="notice-body">
            <p>{gone}</p>
            <CodeDetails code={source.last_error_code!} />
          </div>
        </div>
      ) : outdated ? (
        <div class="notice notice-warn" role="status" data-testid="source-agent-changed">
          <Icon name="refresh" />
          <p class="notice-body">{t('sources.agentFolderChanged')}</p>
        </div>
      ) : source.last_error_code && !toldByTab ? (
        <ErrorNotice error={{ code: source.last_error_code, message: source.last_error_message ?? '', retryable: false }} />
      ) : null}
      {/* A refresh that failed as the source's state says is told once, by that state. */}
      {error.value && !(source.status === 'failed' && errorCode(error.value) === source.last_error_code) ? (
        <ErrorNotice error={error.value} onRetry={retry.value ?? undefined} />
      ) : null}
      {selected && provider && has(provider, 'description_input') ? <SourceDescription source={source} /> : null}
      {removing.value ? <RemoveSourceDialog source={source} onClose={() => (removing.value = false)} /> : null}
    </li>
  );
}

const addsFolders = (provider: SourceProviderDescriptor) => provider.id === k_local_directory_provider;
const addsAddresses = (provider: SourceProviderDescriptor) => (addFields(provider) ?? []).some(isAddressField);

// Why a kind of source cannot be used now, from its availability's code, and what to do: Git to
// set up when it is Git that is missing.
function ProviderUnavailable({ provider }: { provider: SourceProviderDescriptor }) {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  if (provider.availability.state !== 'unavailable') return null;
  const { code } = provider.availability;
  const setUpGit = async () => {
    busy.value = true;
    error.value = null;
    try {
      await openGitStep('sources-set-up-git');
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };
  return (
    <div class="notice notice-warn" role="status" data-testid="provider-unavailable" data-provider={provider.id} data-code={code}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{unavailableText(provider)}</p>
        {unavailableByExtension(provider) ? (
          <div class="row">
            <button type="button" class="button button-primary" data-testid="sources-open-extensions" onClick={() => openExtensionsFor(provider)}>
              {t('agents.openExtensions')}
            </button>
          </div>
        ) : null}
        {code === k_git_unavailable ? (
          <div class="row">
            <BusyButton kind="primary" busy={busy.value} testid="sources-set-up-git" onClick={() => void setUpGit()}>
              {t('git.setUp')}
            </BusyButton>
          </div>
        ) : null}
        {error.value ? <ErrorNotice error={error.value} /> : null}
        <CodeDetails code={code} />
      </div>
    </div>
  );
}

// The operation a failed call started, when it says so: its card tells the failure then.
function operationOf(failure: unknown): string | null {
  return failure instanceof CallError ? (failure.api?.operation_id ?? null) : null;
}


// A tab whose providers add nothing by hand still offers what the other tabs add, so an empty
// tab always has its next step. Beside a tab's own way to find sources, these come second.
function AddElsewhere({ secondary = false, children }: { secondary?: boolean; children?: preact.ComponentChildren }) {
  const addable = providers.value.filter(canAdd);
  const folder = addable.some(addsFolders);
  const git = addable.find(addsAddresses);
  if (!folder && !git && !children) return null;
  return (
    <div class="row empty-actions">
      {children}
      {folder ? (
        <button type="button" class={`button ${secondary ? '' : 'button-primary'}`} data-testid="sources-empty-add-folder" onClick={() => requestAdd('folder')}>
          {t('sources.addFolder')}
        </button>
      ) : null}
      {git ? (
        <button type="button" class={`button ${folder || secondary ? '' : 'button-primary'}`} data-testid="sources-empty-add-git" onClick={() => requestAdd('git')}>
          {addLabel(git)}
        </button>
      ) : null}
    </div>
  );
}

// Finds everything a provider knows of (the projects in the agents' histories, say).
const findsAll = (provider: SourceProviderDescriptor) =>
  provider.availability.state === 'available' && (provider.discoveryScopes ?? []).includes('all');

// What went wrong with `inputs` given to `provider`'s add, naming them without any address's
// user part.
function describeInputsFailure(error: unknown, provider: SourceProviderDescriptor | undefined, inputs: readonly SourceInput[]) {
  const fields = (provider && addFields(provider)) ?? [];
  const typed = inputs.map((input) => withoutUserPart(namedInput(fields, input)));
  return describeAddFailure(
    error,
    formatList(typed.map((input) => input.address)),
    provider
      ? { keys: fields.filter(isAddressField).map((field) => field.key), hint: fields.some(isAddressField) ? addHint(provider) : '' }
      : undefined,
    inputs.some((input) => fields.some((field) => isFolderField(field) && (input[field.key] ?? '') !== '' && !input[field.key]!.startsWith('/'))),
    typed.some((input) => input.had),
  );
}

// An add of several inputs that answered, with what was given.
interface AddedInputs {
  result: AddSourcesResult;
  providerId: string;
  inputs: SourceInput[];
  values: Record<string, string>;
}

function ProviderTab({ members }: { members: SourceProviderDescriptor[] }) {
  const main = members[0];
  const ids = new Set(members.map((member) => member.id));
  const list = sources.value.filter((source) => ids.has(source.provider_id));
  const checked = useSignal<ReadonlySet<string>>(new Set());
  const selected = useSignal<string | null>(null);
  const adding = useSignal<string | null>(null);
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const retry = useSignal<(() => void) | null>(null);
  const added = useSignal<AddedInputs | null>(null);
  // The form opened again with the inputs of an add that could not be added.
  const again = useSignal<{ providerId: string; values: Record<string, string> } | null>(null);
  const adders = members.filter(canAdd);
  const finder = members.find(findsAll);
  // An add that failed is told by the add itself, with what was given, not by its card too.
  // Finished ones give way to later work on the same source, and only the latest few stay.
  const { shown: live, dropped } = shownOperations(
    [...operations.value.values()].filter(
      (operation) =>
        ids.has(operation.progress.sourceScope?.providerId ?? '') &&
        !(operation.finished && operation.progress.kind === 'add_source' && operation.progress.state === 'failed'),
    ),
  );
  useEffect(() => {
    for (const id of dropped) forgetOperation(id);
  }, [dropped.join('\n')]);
  const failed = failedAdd.value && ids.has(failedAdd.value.providerId) ? failedAdd.value : null;
  const failure = failed
    ? describeInputsFailure(failed.error, members.find((member) => member.id === failed.providerId), failed.inputs)
    : null;
  // The inputs of several given at once that could not be added, each with why.
  const addedProvider = added.value ? members.find((member) => member.id === added.value!.providerId) : undefined;
  const typedLines = added.value && addedProvider ? typedLineNumbers(addFields(addedProvider) ?? [], added.value.values) : null;
  const notAdded = (added.value?.result.failed ?? []).map((entry) => ({
    index: entry.index,
    line: typedLines?.[entry.index] ?? entry.index + 1,
    input: added.value!.inputs[entry.index] ?? {},
    failure: describeInputsFailure(entry.error, addedProvider, [added.value!.inputs[entry.index] ?? {}]),
  }));

  // Before the tab is first drawn, so that a request to add opens its dialog in the same frame.
  useLayoutEffect(() => {
    const request = addRequest.value;
    if (!request) return;
    const wanted = adders.find(request === 'folder' ? addsFolders : addsAddresses);
    if (wanted) {
      adding.value = wanted.id;
      addRequest.value = null;
    } else if (members.some(request === 'folder' ? addsFolders : addsAddresses)) {
      // The kind of source that adds it cannot be used now: the tab says why, in place of the
      // dialog.
      addRequest.value = null;
    }
  }, [addRequest.value, members.length]);

  const run = async (key: string, work: () => Promise<unknown>) => {
    busy.value = key;
    error.value = null;
    try {
      await work();
    } catch (failure) {
      error.value = failure;
      retry.value = () => void run(key, work);
    } finally {
      busy.value = null;
    }
  };
  const add = async (providerId: string, inputs: SourceInput[], values: Record<string, string>) => {
    failedAdd.value = null;
    added.value = null;
    busy.value = 'add';
    // The search of the folder is running work from the moment it is sent: held before the
    // dialog lets go of what was typed, the close guard stays up without a gap between the two.
    const running = `source-adding-${(addsSent += 1)}`;
    holdRunning(running, true);
    try {
      if (inputs.length === 1) await client.add_source({ providerId, input: inputs[0] });
      else added.value = { result: await client.add_sources({ providerId, inputs }), providerId, inputs, values };
    } catch (failure) {
      // A cancel the user asked for on the add's card is told there, as the add's end; nothing
      // went wrong.
      if (errorCode(failure) !== k_cancelled) failedAdd.value = { providerId, inputs, values, error: failure };
    } finally {
      busy.value = null;
      holdRunning(running, false);
    }
  };
  const retryAdd = () => {
    if (failed) void add(failed.providerId, failed.inputs, failed.values);
  };
  const byId = new Map(members.map((member) => [member.id, member]));
  const findButton = (member: SourceProviderDescriptor) => (
    <BusyButton
      kind="primary"
      busy={busy.value === `find-${member.id}`}
      testid="sources-empty-find"
      onClick={() => run(`find-${member.id}`, () => client.discover_sources({ providerId: member.id }))}
    >
      {t('sources.findAll')}
    </BusyButton>
  );
  return (
    <div class="provider" data-testid={`provider-${main.id}`}>
      {members.map((member) => (
        <ProviderUnavailable key={member.id} provider={member} />
      ))}
      <div class="toolbar">
        {adders.map((provider) => (
          <button
            key={provider.id}
            type="button"
            class="button button-primary"
            data-testid={`add-${provider.id}`}
            aria-busy={busy.value === 'add' ? 'true' : undefined}
            onClick={() => (adding.value = provider.id)}
          >
            <Icon name={busy.value === 'add' ? 'spinner' : 'add'} class={busy.value === 'add' ? 'spin' : ''} /> {addLabel(provider)}
          </button>
        ))}
        {members
          .filter((member) => member.availability.state === 'available' && (member.discoveryScopes ?? []).length > 0)
          .map((member) => (
            <span key={member.id} class="row">
              {/* An empty tab offers finding everything as its main action, below: it is not offered twice. */}
              {(member.discoveryScopes ?? []).includes('all') && !(list.length === 0 && member === finder) ? (
                <BusyButton busy={busy.value === `find-${member.id}`} testid={`discover-${member.id}`} onClick={() => run(`find-${member.id}`, () => client.discover_sources({ providerId: member.id }))}>
                  {t('sources.findAll')}
                </BusyButton>
              ) : null}
              {(member.discoveryScopes ?? []).includes('directory') ? (
                <BusyButton
                  busy={busy.value === `dir-${member.id}`}
                  onClick={() =>
                    run(`dir-${member.id}`, async () => {
                      const [directory] = await shell.showOpenDialog({ title: t('sources.chooseFolder'), directory: true });
                      if (directory) await client.discover_sources({ providerId: member.id, directory });
                    })
                  }
                >
                  {t('sources.findIn')}
                </BusyButton>
              ) : null}
            </span>
          ))}
        {main.refreshScopes.includes('provider') && main.availability.state === 'available' ? (
          <BusyButton
            busy={busy.value === 'all'}
            testid="refresh-provider"
            onClick={() =>
              run('all', async () => {
                await client.refresh_sources({ providerId: main.id });
                readAgain(list.filter((source) => source.provider_id === main.id));
              })
            }
          >
            <Icon name="refresh" /> {refreshAllLabel(main)}
          </BusyButton>
        ) : null}
        {checked.value.size > 0 ? (
          <BusyButton
            busy={busy.value === 'selected'}
            testid="refresh-selected"
            onClick={() =>
              run('selected', async () => {
                const chosen = [...checked.value];
                await client.refresh_sources({ sourceIds: chosen });
                readAgain(list.filter((source) => chosen.includes(source.id)));
              })
            }
          >
            {t('sources.refreshSelected', { count: formatNumber(checked.value.size) })}
          </BusyButton>
        ) : null}
      </div>
      {members.map((member) => providerNote(member)).filter((note) => note !== '').map((note) => (
        <p key={note} class="quiet" data-testid="provider-note">
          {note}
        </p>
      ))}
      {/* A failure whose operation's card is shown is told by that card. */}
      {error.value && !live.some((operation) => operation.progress.id === operationOf(error.value)) ? (
        <ErrorNotice error={error.value} onRetry={retry.value ?? undefined} />
      ) : null}
      {failure && !failure.correctable ? <AddFailureNotice failure={failure} onRetry={retryAdd} /> : null}
      {added.value && notAdded.length > 0 ? (
        <div class="notice notice-warn" role="status" data-testid="add-partly">
          <div class="notice-body">
            <p>
              {t('sources.addPartly', {
                // An address given twice is one source, added once.
                added: formatNumber(new Set(added.value.result.succeeded.map((entry) => entry.sourceId)).size),
                failed: formatNumber(notAdded.length),
              })}
            </p>
            <ul>
              {notAdded.map((entry) => (
                <li key={entry.index} data-testid="add-partly-line" data-code={entry.failure.code}>
                  {t('sources.inputFailed', { line: formatNumber(entry.line), reason: entry.failure.message })}
                </li>
              ))}
            </ul>
          </div>
          {/* Every line not added comes back in the form, so that nothing is typed twice: one to
              correct, and one that only failed to be reached, to send again as it is. */}
          {addedProvider && canAdd(addedProvider) ? (
            <button
              type="button"
              class="button"
              data-testid="add-partly-correct"
              onClick={() => {
                const batch = added.value!;
                const fields = addFields(addedProvider) ?? [];
                again.value = {
                  providerId: batch.providerId,
                  values: formOfInputs(fields, batch.values, notAdded.map((entry) => entry.input)),
                };
                added.value = null;
              }}
            >
              {tn(notAdded.some((entry) => entry.failure.correctable) ? 'sources.addPartlyCorrect' : 'sources.addPartlyAgain', notAdded.length)}
            </button>
          ) : null}
        </div>
      ) : null}
      {live.map((operation) => (
        <OperationPanel key={operation.progress.id} operation={operation} />
      ))}
      {/* The agents whose skills folder cannot be managed have no folder here to read. */}
      {ids.has(k_agent_provider) ? <LeftOutAgents /> : null}
      {list.length === 0 && finder ? (
        // A tab whose sources are found rather than added: finding them is what to do next, and
        // adding a source by hand comes second.
        <EmptyState
          testid="sources-empty"
          title={finder.id === k_project_history_provider ? t('sources.historyEmptyTitle') : t('sources.emptyTitle')}
          text={finder.id === k_project_history_provider ? t('sources.historyEmptyText') : t('sources.emptyText')}
          action={
            adders[0] ? (
              <div class="row empty-actions">
                {findButton(finder)}
                <button type="button" class="button" onClick={() => (adding.value = adders[0].id)}>
                  {addLabel(adders[0])}
                </button>
              </div>
            ) : (
              <AddElsewhere secondary>{findButton(finder)}</AddElsewhere>
            )
          }
        />
      ) : list.length === 0 ? (
        <EmptyState
          testid="sources-empty"
          title={t('sources.emptyTitle')}
          text={t('sources.emptyText')}
          action={
            adders[0] ? (
              <button type="button" class="button button-primary" onClick={() => (adding.value = adders[0].id)}>
                {addLabel(adders[0])}
              </button>
            ) : (
              <AddElsewhere />
            )
          }
        />
      ) : (
        <ul class="sources" data-testid="sources-list">
          {list.map((source) => (
            <SourceRow
              key={source.id}
              source={source}
              provider={byId.get(source.provider_id)}
              checked={checked.value.has(source.id)}
              onCheck={() => {
                const next = new Set(checked.value);
                if (next.has(source.id)) next.delete(source.id);
                else next.add(source.id);
                checked.value = next;
              }}
              selected={selected.value === source.id}
              onSelect={() => (selected.value = selected.value === source.id ? null : source.id)}
            />
          ))}
        </ul>
      )}
      {adding.value || (failed && failure?.correctable) || again.value ? (
        <AddSourceDialog
          key={failed ? 'failed' : again.value ? 'again' : 'new'}
          providers={adders}
          initial={adding.value ?? failed?.providerId ?? again.value?.providerId}
          // What was typed for an add that failed comes back in the form of the same kind of source.
          initialValues={
            failed && (!adding.value || adding.value === failed.providerId)
              ? failed.values
              : again.value && (!adding.value || adding.value === again.value.providerId)
                ? again.value.values
                : undefined
          }
          failure={failure?.correctable ? failure : null}
          onRetry={retryAdd}
          onClose={() => {
            adding.value = null;
            failedAdd.value = null;
            again.value = null;
          }}
          onSubmit={(providerId, inputs, values) => {
            adding.value = null;
            again.value = null;
            void add(providerId, inputs, values);
          }}
        />
      ) : null}
    </div>
  );
}

export function SourcesArea() {
  const tab = useSignal(currentTab.value);
  const view = discoveryView.data.value;
  useEffect(() => {
    if (!view && !discoveryView.loading.value && !discoveryView.error.value) void discoveryView.reload();
  }, []);
  // Which agents' extensions run, for the agents' own folders, and which extension provides a
  // kind of source that is out of use because of it: read once the area shows either.
  const needsRegistry =
    sources.value.some((source) => ownFolderAgent(source) !== null) || providers.value.some(unavailableByExtension);
  useEffect(() => {
    if (needsRegistry && !extensionsView.data.value && !extensionsView.loading.value) void extensionsView.reload();
  }, [needsRegistry]);
  const tabs = providerTabs.value;
  // A request to add a folder or a Git address opens the tab of the provider that adds it, before
  // the area is first drawn.
  useLayoutEffect(() => {
    const request = addRequest.value;
    if (!request) return;
    const adds = request === 'folder' ? addsFolders : addsAddresses;
    // Where that kind of source cannot be used now, its tab says why (Git missing, say).
    const holder =
      tabs.find(({ members }) => members.some((member) => canAdd(member) && adds(member))) ??
      tabs.find(({ members }) => members.some(adds));
    if (holder) tab.value = holder.provider.id;
    // No kind of source adds it at all: nothing to open.
    else if (view) addRequest.value = null;
  }, [addRequest.value, tabs.length, view !== null]);
  const active = tabs.find((entry) => entry.provider.id === tab.value) ?? tabs[0];
  currentTab.value = active?.provider.id ?? '';

  let body;
  if (discoveryView.error.value && !view) {
    body = <ErrorNotice error={discoveryView.error.value} onRetry={() => void discoveryView.reload()} testid="sources-error" />;
  } else if (!view) {
    body = <Loading />;
  } else if (!active) {
    body = <EmptyState title={t('sources.noProviders')} />;
  } else {
    body = (
      <>
        <Tabs
          label={t('sources.providers')}
          testid="provider-tabs"
          panelId="sources-panel"
          current={active.provider.id}
          onSelect={(key) => (tab.value = key)}
          tabs={tabs.map(({ provider, members }) => ({
            key: provider.id,
            label: providerName(provider),
            count: sources.value.filter((source) => members.some((member) => member.id === source.provider_id)).length,
          }))}
        />
        <TabPanel id="sources-panel" current={active.provider.id}>
          <ProviderTab key={active.provider.id} members={active.members} />
        </TabPanel>
      </>
    );
  }
  return (
    <section class="area" data-testid="area-sources">
      <header class="area-header">
        <h1>{t('nav.sources')}</h1>
      </header>
      <div class="area-scroll">{body}</div>
    </section>
  );
}
