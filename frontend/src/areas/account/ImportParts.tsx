// What every review of a snapshot shows: the changes it would make here, the saved sources
// and the folders they are mapped to on this computer, the way the current library is kept
// before it is replaced, and afterwards what was done.
import { useSignal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { client, shell } from '../../client';
import type * as W from '../../client/types';
import { formatBytes, formatList, formatNumber, t, tn } from '../../i18n';
import { failureCode } from '../../state/account';
import { loadPrograms } from '../../state/agents';
import { discoveryView } from '../../state/discovery';
import { k_agent_provider, lastPart, nameKey, ownSkills } from '../../state/ownSkills';
import { agents, readSkillDetails, skillsView } from '../../state/skills';
import type { AppliedImport, ImportPreview, ImportReview, ProtectionDraft, ProtectionKind } from '../../state/snapshotReview';
import { subagentsView } from '../../state/subagents';
import { canMap } from '../../state/snapshotReview';
import { CallError } from '../../client';
import { Badge, WorkingLine } from '../../ui/common';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { entriesInTheWay } from '../../ui/errors';
import { Icon } from '../../ui/Icon';
import { agentLabel, changeName, describeChange, describeReceipt, describeSavedPlace, knowsAgent, problemText, sourceName } from './describe';
import { OpenInSkills } from '../shared/OpenInSkills';

const k_action_tone = { add: 'good', replace: 'warn', remove: 'bad' } as const;
const k_action_icon = { add: 'add', replace: 'refresh', remove: 'trash' } as const;

// A record may name an agent that the library here does not show (its program is not on this
// computer): the agents Corvane knows are read once, for its name.
function useAgentNames(agentIds: readonly string[]) {
  const unknown = agentIds.some((id) => !knowsAgent(id));
  useEffect(() => {
    if (unknown) void loadPrograms();
  }, [unknown]);
}

// A folder an agent has of its own where an import would put the library's link to a skill.
export interface OwnFolderInTheWay {
  agentId: string;
  name: string;
  path: string;
}


// The agents' own folders, as the agents' kind of source last read them, that bear the name of
// a skill the import brings in, for the agents whose skill settings it brings too. The link to
// such a skill goes where the folder is: an import that applies the skill to that agent is
// refused before anything is changed. The changes do not say which agent a skill is applied
// to, so every agent whose settings come in is named.
export function ownFoldersInTheWay(changes: readonly W.SnapshotImportChange[]): OwnFolderInTheWay[] {
  const skills = new Set(changes.filter((change) => change.kind === 'skill' && change.action !== 'remove').map((change) => nameKey(changeName(change))));
  if (skills.size === 0) return [];
  const configured = new Set(changes.filter((change) => change.kind === 'agent_configuration' && change.action !== 'remove').map(changeName));
  const found: OwnFolderInTheWay[] = [];
  for (const { agentId, items } of ownSkills.value) {
    if (!configured.has(agentId)) continue;
    const folder = agents.value.find((agent) => agent.id === agentId)?.userSkillsPath ?? '';
    for (const item of items) {
      const name = lastPart(item.relative_path);
      if (!skills.has(nameKey(name))) continue;
      const base = (folder || item.source_locator).replace(/[\\/]+$/, '');
      found.push({ agentId, name, path: base ? `${base}/${name}` : name });
    }
  }
  return found.sort((a, b) => agentLabel(a.agentId).localeCompare(agentLabel(b.agentId)) || a.name.localeCompare(b.name));
}

// Said before the import, and again beside its refusal, where it names what is in the way.
// The agents' folders are taken from what the page already knows; reading them again here
// would change the sources the preview was made from. An empty library's first screen has read
// the found skills already, and reading them here would start the agents' folders' first read.
export function OwnFoldersInTheWay({ changes, refused = false }: { changes: readonly W.SnapshotImportChange[]; refused?: boolean }) {
  useEffect(() => {
    if (!skillsView.data.value && !skillsView.loading.value) void skillsView.reload();
    const library = skillsView.data.value;
    if (library && library.skills.length > 0 && !discoveryView.data.value && !discoveryView.loading.value) void discoveryView.reload();
    // Once the import was refused, nothing of the preview is left to keep as it was: the agents'
    // folders are read again, so that a folder made (or an agent found) since the last reading
    // is named too. Their new list comes with the sources' next view.
    if (refused) void client.refresh_sources({ providerId: k_agent_provider }).catch(() => undefined);
  }, []);
  const found = ownFoldersInTheWay(changes);
  if (found.length === 0) return null;
  return (
    <div class="notice notice-warn" role="status" data-testid={refused ? 'own-folders-in-way' : 'own-folders'}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{tn(refused ? 'review.ownFoldersInWay' : 'review.ownFolders', found.length)}</p>
        <ul class="issues">
          {found.map((entry) => (
            <li key={`${entry.agentId}:${entry.name}`} data-testid="own-folder" data-agent={entry.agentId} data-name={entry.name}>
              {t('review.ownFolder', { agent: agentLabel(entry.agentId), name: entry.name, path: entry.path })}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

// A subagent an import adds comes without the agents it was put into elsewhere: the user puts
// it where it is wanted afterwards.
function SubagentsArriveUninstalled({ changes }: { changes: readonly W.SnapshotImportChange[] }) {
  const added = changes.filter((change) => change.kind === 'subagent' && change.action === 'add').length;
  if (added === 0) return null;
  return (
    <div class="notice" role="note" data-testid="subagents-arrive-uninstalled">
      <Icon name="info" />
      <p>{tn('review.subagentsArriveUninstalled', added)}</p>
    </div>
  );
}

// The changes, removals first: they take away what the user has here. Within each, the skills
// together, then the subagents, the sources and the settings, each by name, so that a long list
// reads kind by kind.
const k_kind_order: Record<W.SnapshotImportKind, number> = { skill: 0, subagent: 1, source: 2, agent_configuration: 3, preferences: 4 };

export function ImportChanges({ preview }: { preview: W.SnapshotImportPreview }) {
  useAgentNames(preview.changes.filter((change) => change.kind === 'agent_configuration').map(changeName));
  const order = { remove: 0, replace: 1, add: 2 } as const;
  const changes = [...preview.changes].sort(
    (a, b) =>
      order[a.action] - order[b.action] ||
      (k_kind_order[a.kind] ?? 5) - (k_kind_order[b.kind] ?? 5) ||
      changeName(a).localeCompare(changeName(b)),
  );
  return (
    <section class="import-changes" aria-label={t('review.changes')} data-testid="import-changes">
      <h3>{t('review.changes')}</h3>
      <p class="quiet">
        {t('review.target', { files: formatNumber(preview.targetFiles), size: formatBytes(preview.targetBytes) })}
      </p>
      {changes.length === 0 ? (
        <p data-testid="import-no-changes">{t('review.noChanges')}</p>
      ) : (
        <ul class="changes">
          {changes.map((change) => (
            <li key={`${change.kind}:${change.key}`} class="change" data-testid="import-change" data-action={change.action} data-kind={change.kind}>
              <Badge tone={k_action_tone[change.action]} icon={k_action_icon[change.action]} text={t(`importAction.${change.action}`)} />
              <span>{describeChange(change)}</span>
            </li>
          ))}
        </ul>
      )}
      <OwnFoldersInTheWay changes={preview.changes} />
      <SubagentsArriveUninstalled changes={preview.changes} />
    </section>
  );
}

// The saved sources of the snapshot: where each lived, whether it can be brought back here,
// and the folder on this computer chosen for it.
export function SourceMappings({
  sources,
  mappings,
  onMap,
  disabled,
}: {
  sources: W.SnapshotRestoreSource[];
  mappings: W.SourceMappings;
  onMap: (sourceKey: string, folder: string | null) => void;
  disabled?: boolean;
}) {
  const error = useSignal<unknown>(null);
  if (sources.length === 0) return null;
  const choose = async (source: W.SnapshotRestoreSource) => {
    error.value = null;
    try {
      const [folder] = await shell.showOpenDialog({ title: t('review.chooseSourceFolder', { name: sourceName(source) }), directory: true });
      if (folder) onMap(source.sourceKey, folder);
    } catch (failure) {
      error.value = failure;
    }
  };
  return (
    <section class="import-sources" aria-label={t('review.sources')} data-testid="import-sources">
      <h3>{t('review.sources')}</h3>
      <p class="quiet">{t('review.sourcesText')}</p>
      <ul class="sources-list">
        {sources.map((source) => {
          const mapped = mappings[source.sourceKey];
          // The preview does not say whether a saved folder is on this computer: a folder
          // source with no problem goes back to that folder, which may not be there.
          const unchecked = !source.problemCode && !mapped && canMap(source);
          return (
            <li key={source.sourceKey} data-testid="import-source" data-key={source.sourceKey} data-problem={source.problemCode ?? ''}>
              <div class="row">
                <strong>{sourceName(source)}</strong>
                {source.problemCode ? (
                  <Badge tone="warn" icon="warning" text={t('review.sourceNeedsFolder')} />
                ) : unchecked ? (
                  <Badge tone="neutral" icon="folder" text={t('review.sourceSavedFolder')} />
                ) : mapped ? (
                  <Badge tone="good" icon="folder" text={t('review.sourceMapped')} />
                ) : (
                  <Badge tone="good" icon="check" text={t('review.sourceReady')} />
                )}
              </div>
              <span class="quiet">{describeSavedPlace(source)}</span>
              {unchecked ? <span class="quiet" data-testid="import-source-unchecked">{t('review.sourceSavedFolderHint')}</span> : null}
              {source.problemCode ? (
                <div class="notice notice-warn" role="status">
                  <Icon name="warning" />
                  <div class="notice-body">
                    <p>{problemText(source.problemCode)}</p>
                    <CodeDetails code={source.problemCode} />
                  </div>
                </div>
              ) : null}
              {mapped ? <span>{t('review.mappedTo', { path: mapped })}</span> : null}
              {canMap(source) ? (
                <div class="row">
                  <button type="button" class="button" disabled={disabled} data-testid="map-source"
                    data-chooser-title={t('review.chooseSourceFolder', { name: sourceName(source) })} onClick={() => void choose(source)}>
                    <Icon name="folder" /> {mapped ? t('review.mapOther') : t('review.mapFolder')}
                  </button>
                  {mapped ? (
                    <button type="button" class="button button-plain" disabled={disabled} data-testid="unmap-source" onClick={() => onMap(source.sourceKey, null)}>
                      {t('review.unmap')}
                    </button>
                  ) : null}
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </section>
  );
}

// A folder in which something new is made: the existing folder, chosen with the desktop's
// folder chooser, and the new folder's name.
export function NewFolderFields({
  parent,
  name,
  onParent,
  onName,
  chooserTitle,
  disabled,
  testid,
}: {
  parent: string;
  name: string;
  onParent: (parent: string) => void;
  onName: (name: string) => void;
  chooserTitle: string;
  disabled?: boolean;
  testid: string;
}) {
  const error = useSignal<unknown>(null);
  const choose = async () => {
    error.value = null;
    try {
      const [folder] = await shell.showOpenDialog({ title: chooserTitle, directory: true, ...(parent.startsWith('/') ? { defaultPath: parent } : {}) });
      if (folder) onParent(folder);
    } catch (failure) {
      error.value = failure;
    }
  };
  return (
    <div class="new-folder" data-testid={testid}>
      <label class="field">
        <span class="field-label">{t('folder.parent')}</span>
        <span class="command-line">
          <input type="text" class="mono" value={parent} placeholder={t('folder.parentPlaceholder')} disabled={disabled} data-testid={`${testid}-parent`}
            onInput={(event) => onParent((event.target as HTMLInputElement).value)} />
          <button type="button" class="button" disabled={disabled} data-testid={`${testid}-choose`} data-chooser-title={chooserTitle} onClick={() => void choose()}>
            <Icon name="folder" /> {t('folder.choose')}
          </button>
        </span>
      </label>
      <label class="field">
        <span class="field-label">{t('folder.name')}</span>
        <input type="text" class="mono" value={name} disabled={disabled} data-testid={`${testid}-name`}
          onInput={(event) => onName((event.target as HTMLInputElement).value)} />
      </label>
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </div>
  );
}

// How the library on this computer is kept before it is replaced, the safe way first.
export function ProtectionChoices({
  kinds,
  draft,
  onChange,
  overwriteUnderstood,
  onOverwriteUnderstood,
  disabled,
}: {
  kinds: readonly ProtectionKind[];
  draft: ProtectionDraft;
  onChange: (draft: ProtectionDraft) => void;
  overwriteUnderstood: boolean;
  onOverwriteUnderstood: (understood: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <fieldset class="protection" data-testid="protection" disabled={disabled}>
      <legend>{t('protection.title')}</legend>
      {kinds.map((kind, index) => (
        <div key={kind} class="protection-choice">
          <label class="check-field">
            <input type="radio" name="protection" value={kind} checked={draft.kind === kind} data-testid={`protection-${kind}`}
              onChange={() => onChange({ ...draft, kind })} />
            <span>
              {t(`protection.${kind}`)}
              {index === 0 ? <span class="quiet"> {t('protection.recommended')}</span> : null}
            </span>
          </label>
          <p class="quiet protection-hint">{t(`protection.${kind}Hint`)}</p>
          {kind === 'localBackup' && draft.kind === 'localBackup' ? (
            <NewFolderFields
              testid="protection-folder"
              parent={draft.parent}
              name={draft.name}
              chooserTitle={t('protection.chooseFolder')}
              disabled={disabled}
              onParent={(parent) => onChange({ ...draft, parent })}
              onName={(name) => onChange({ ...draft, name })}
            />
          ) : null}
          {kind === 'directOverwrite' && draft.kind === 'directOverwrite' ? (
            <label class="check-field">
              <input type="checkbox" checked={overwriteUnderstood} data-testid="overwrite-understood"
                onChange={(event) => onOverwriteUnderstood((event.target as HTMLInputElement).checked)} />
              <span>{t('protection.overwriteUnderstood')}</span>
            </label>
          ) : null}
        </div>
      ))}
    </fieldset>
  );
}

// What an applied import did: how the earlier library was kept, and what could not be done
// on this computer.

// One line of what an import could not do here.
interface Problem {
  key: string;
  text: string;
  code: string;
  // The skills one line stands for, when it tells of several.
  names?: string[];
}

// Names said in the line while they are few; a longer list is folded away under its count.
const k_names_in_line = 5;

function ProblemNames({ names }: { names: string[] }) {
  if (names.length <= k_names_in_line) return <p class="quiet" data-testid="problem-names">{formatList(names)}</p>;
  return (
    <details class="code-details" data-testid="problem-names-folded">
      <summary class="quiet">{tn('review.showSkills', names.length)}</summary>
      <p class="quiet" data-testid="problem-names">{formatList(names)}</p>
    </details>
  );
}

// Things an import could not do here, each with its sentence and its code under the details;
// nothing when there are none.
function ProblemList({ testid, title, items }: { testid: string; title: string; items: Problem[] }) {
  if (items.length === 0) return null;
  return (
    <div class="notice notice-warn" role="status" data-testid={testid}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{title}</p>
        <ul class="issues">
          {items.map((item) => (
            <li key={item.key} data-testid="problem">
              {item.text}
              {item.names ? <ProblemNames names={item.names} /> : null}
              <CodeDetails code={item.code} />
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

// What could not be put in place on this computer, a line each; the skills one agent did not
// get for one reason are told in one line with their count and names, rather than one line
// each (a whole library restored where an agent's program is missing).
function deviceProblemLines(problems: readonly W.SnapshotDeviceProblem[]): Problem[] {
  const skills = new Map<string, W.SnapshotDeviceProblem[]>();
  for (const problem of problems) {
    if (problem.objectKind !== 'skill') continue;
    const key = `${problem.agentId}\u0000${problem.code}`;
    skills.set(key, [...(skills.get(key) ?? []), problem]);
  }
  const lines: Problem[] = [];
  const told = new Set<string>();
  for (const problem of problems) {
    const key = `${problem.agentId}\u0000${problem.code}`;
    const group = problem.objectKind === 'skill' ? skills.get(key)! : [problem];
    if (group.length > 1) {
      if (told.has(key)) continue;
      told.add(key);
      lines.push({
        key: `${problem.agentId}:skills:${problem.code}`,
        text: tn('review.deviceProblemSkills', group.length, { agent: agentLabel(problem.agentId), reason: problemText(problem.code) }),
        code: problem.code,
        names: group.map((entry) => entry.objectKey).sort((a, b) => a.localeCompare(b)),
      });
      continue;
    }
    lines.push({
      key: `${problem.agentId}:${problem.objectKind}:${problem.objectKey}`,
      text: t('review.deviceProblem', {
        what: t(`changeKind.${problem.objectKind}`, { name: problem.objectKey }),
        agent: agentLabel(problem.agentId),
        reason: problemText(problem.code),
      }),
      code: problem.code,
    });
  }
  return lines;
}

// The buttons under a review: leaving it (not while the apply runs) and its own actions, or
// closing it once it is done.
// An import holds the library's subagents but not where they are installed: a subagent it
// removes has its files taken out of the agents it is installed in. The review says so of each
// such subagent, in the words of the kind of import (a history restore adds that a later version
// brings the subagent back uninstalled).
export function SubagentInstallsGo<P extends ImportPreview>({
  review,
  words,
}: {
  review: ImportReview<P>;
  words: 'review.subagentInstallsGo' | 'review.subagentInstallsGoSync' | 'review.subagentInstallsGoBackup';
}) {
  useEffect(() => {
    if (!subagentsView.data.value && !subagentsView.loading.value) void subagentsView.reload();
  }, []);
  const shown = review.preview.value;
  if (!shown) return null;
  const removed = new Set(
    shown.value.changes.filter((change) => change.kind === 'subagent' && change.action === 'remove').map((change) => (change.beforeName ?? change.key).toLowerCase()),
  );
  const installed = (subagentsView.data.value?.subagents ?? []).filter((entry) => entry.agentIds.length > 0 && removed.has(entry.subagent.name.toLowerCase()));
  if (installed.length === 0) return null;
  return (
    <div class="notice notice-warn" role="note" data-testid="restore-subagent-installs">
      <Icon name="warning" />
      <div class="notice-body">
        <p>{tn(words, installed.length)}</p>
        <ul>
          {installed.map((entry) => (
            <li key={entry.subagent.id}>
              {t('review.subagentInstalledIn', { name: entry.subagent.name, agents: formatList(entry.agentIds.map(agentLabel)) })}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

export function ReviewFooter({
  done,
  applying,
  onClose,
  closeTestid,
  children,
}: {
  done: boolean;
  applying: boolean;
  onClose: () => void;
  closeTestid: string;
  children: ComponentChildren;
}) {
  if (done) {
    return (
      <button type="button" class="button button-primary" data-autofocus data-testid={closeTestid} onClick={onClose}>
        {t('action.close')}
      </button>
    );
  }
  return (
    <>
      <button type="button" class="button" data-autofocus disabled={applying} onClick={onClose}>
        {t('action.cancel')}
      </button>
      {children}
    </>
  );
}

// `changes`: what the preview said the import changes here; an import that changed nothing here
// (the cloud took this computer's choices) is not said to have replaced the library.
export function AppliedSummary({
  applied,
  sourceNames,
  changes,
}: {
  applied: AppliedImport;
  sourceNames?: Readonly<Record<string, string>>;
  changes?: readonly W.SnapshotImportChange[];
}) {
  useAgentNames(applied.deviceProblems.map((problem) => problem.agentId));
  return (
    <div
      class="applied"
      data-testid="import-applied"
      data-protection={applied.protection.type}
      data-protected-revision={applied.protection.type === 'cloudVersion' ? applied.protection.protectedRevision : undefined}
    >
      <div class="notice notice-good" role="status">
        <Icon name="check" />
        <div class="notice-body">
          <p>{t(changes?.length === 0 ? 'review.appliedNothingHere' : 'review.appliedText')}</p>
          <p data-testid="applied-receipt">{describeReceipt(applied.protection)}</p>
        </div>
      </div>
      <ProblemList
        testid="device-problems"
        title={tn('review.deviceProblems', applied.deviceProblems.length)}
        items={deviceProblemLines(applied.deviceProblems)}
      />
      <ProblemList
        testid="source-problems"
        title={tn('review.sourceProblems', applied.sourceProblems.length)}
        items={applied.sourceProblems.map((problem) => ({
          key: problem.sourceKey,
          text: t('review.sourceProblem', { name: sourceNames?.[problem.sourceKey] ?? problem.sourceKey.slice(0, 12), reason: problemText(problem.code) }),
          code: problem.code,
        }))}
      />
      {applied.cleanupPending ? <p class="quiet" data-testid="cleanup-pending">{t('review.cleanupPending')}</p> : null}
      {applied.presentationProblem ? (
        <div class="notice notice-warn" role="status" data-testid="presentation-problem">
          <Icon name="warning" />
          <div class="notice-body">
            <p>{t('review.presentationProblem', { reason: problemText(applied.presentationProblem) })}</p>
            <CodeDetails code={applied.presentationProblem} />
          </div>
        </div>
      ) : null}
    </div>
  );
}

export function namesOf(sources: readonly W.SnapshotRestoreSource[] | undefined): Record<string, string> {
  return Object.fromEntries((sources ?? []).map((source) => [source.sourceKey, sourceName(source)]));
}

// A failure after the earlier library had already been kept says where it is.
export function keptBefore(error: unknown): W.SnapshotImportProtectionReceipt | null {
  const api = error instanceof CallError ? error.api : null;
  return api?.protection ?? api?.history_restore?.protection ?? null;
}

// The import's own refusals: each ends it before its journal is written, or rolls back what it
// had put in place, so nothing on this computer is left changed.
const k_refusals_change_nothing = new Set([
  'snapshot_import_device_conflict',
  'snapshot_import_stale',
  'snapshot_import_source_mapping_conflict',
  'snapshot_import_source_operations_unavailable',
  'agent_original_restore_required',
  'agent_extension_inactive',
  'snapshot_baseline_invalid',
  'snapshot_baseline_stale',
  'snapshot_sync_busy',
  'snapshot_baseline_storage_unavailable',
]);

// A library replaced without a copy had nothing kept: after a refusal of the import itself
// that is said as what it is, that nothing here was changed; after any other failure nothing
// is claimed.
export function KeptBefore({ error }: { error: unknown }) {
  const kept = keptBefore(error);
  if (!kept) return null;
  if (kept.type === 'directOverwrite') {
    return k_refusals_change_nothing.has(failureCode(error) ?? '') ? (
      <div class="notice" role="status" data-testid="import-nothing-changed">
        <Icon name="info" />
        <p>{t('review.nothingChanged')}</p>
      </div>
    ) : null;
  }
  return (
    <div class="notice notice-warn" role="status" data-testid="kept-before-failure" data-protection={kept.type}>
      <Icon name="info" />
      <p>{t('review.keptBeforeFailure', { receipt: describeReceipt(kept) })}</p>
    </div>
  );
}

// The entries the import found in the way, as it named them: where it names none, the page
// can only guess them from the agents' own folders.
function EntriesInTheWay({ error }: { error: unknown }) {
  const listed = entriesInTheWay(error);
  if (!listed) return null;
  return (
    <div class="notice notice-warn" role="status" data-testid="entries-in-way">
      <Icon name="warning" />
      <div class="notice-body">
        <p>{tn('review.entriesInWay', listed.entries.length + listed.more)}</p>
        <ul class="issues">
          {listed.entries.map((entry) => (
            <li key={`${entry.agentId}:${entry.path}`} data-testid="entry-in-way" data-agent={entry.agentId}>
              {t('review.entryInWay', { agent: agentLabel(entry.agentId), path: entry.path })}
            </li>
          ))}
          {listed.more > 0 ? <li data-testid="entries-in-way-more">{tn('review.entriesInWayMore', listed.more)}</li> : null}
        </ul>
      </div>
    </div>
  );
}

// `changes`: those of the preview the failed import was made from, which tell what may be in
// the way when the import is refused for a place in an agent's folder.
// `text`: the screen's own sentence for the failure, where it knows better what came of it.
export function FailureWithReceipt({
  error,
  onRetry,
  testid,
  changes,
  text,
}: {
  error: unknown;
  onRetry?: () => void;
  testid?: string;
  changes?: readonly W.SnapshotImportChange[];
  text?: string;
}) {
  return (
    <>
      <ErrorNotice error={error} onRetry={onRetry} testid={testid} text={text} />
      {entriesInTheWay(error) ? (
        <EntriesInTheWay error={error} />
      ) : changes && failureCode(error) === 'snapshot_import_device_conflict' ? (
        <OwnFoldersInTheWay changes={changes} refused />
      ) : null}
      <UnsavedSkillsOf error={error} />
      <KeptBefore error={error} />
    </>
  );
}

// A failed apply is told under the whole review, far below where the user pressed the button
// that started it: when it is told it is brought into view and takes the focus, so that the
// reason is read before anything else is tried. A failure told again (after another try) is
// brought back the same way.
export function FailureInView({ error, testid, children }: { error: unknown; testid: string; children: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const node = ref.current;
    if (!node) return;
    node.scrollIntoView?.({ block: 'nearest' });
    node.focus({ preventScroll: true });
  }, [error]);
  return (
    <div ref={ref} class="apply-failure" tabIndex={-1} data-testid={testid}>
      {children}
    </div>
  );
}

// A copy of the library (a backup, the one kept before a restore, a cloud version) is refused
// while a skill's content has changes not kept as a version. The refusal does not say which
// skill; each skill's detail does, so the details are read, a few at a time.
const k_unsaved_code = 'snapshot_content_not_saved';

interface NamedSkill {
  id: string;
  name: string;
}

async function skillsWithUnsavedChanges(): Promise<NamedSkill[]> {
  await skillsView.reload();
  const skills = skillsView.data.value?.skills ?? [];
  const found: NamedSkill[] = [];
  // A skill whose detail cannot be read now is left unnamed; the sentence still stands.
  await readSkillDetails(
    skills.map((skill) => skill.id),
    (detail, id) => {
      if (detail.contentHealth === 'modified') found.push({ id, name: detail.name });
    },
  );
  return found.sort((a, b) => a.name.localeCompare(b.name));
}

// `code`: a recorded problem's code, where no call failed.
export function UnsavedSkillsOf({ error, code }: { error?: unknown; code?: string | null }) {
  return (code ?? failureCode(error)) === k_unsaved_code ? <UnsavedSkills error={error ?? code} /> : null;
}

// The skills with changes not kept as a version, each with the way to its detail, where the
// changes are kept.
function UnsavedSkills({ error }: { error: unknown }) {
  const found = useSignal<NamedSkill[] | null>(null);
  useEffect(() => {
    let current = true;
    found.value = null;
    void skillsWithUnsavedChanges().then((skills) => {
      if (current) found.value = skills;
    });
    return () => {
      current = false;
    };
  }, [error]);
  if (found.value === null) return <WorkingLine text={t('backup.findingUnsaved')} testid="unsaved-skills-finding" />;
  if (found.value.length === 0) return null;
  return (
    <div class="notice" role="status" data-testid="unsaved-skills">
      <Icon name="info" />
      <div class="notice-body">
        <p>{tn('backup.unsavedSkills', found.value.length)}</p>
        <ul class="issues">
          {found.value.map((skill) => (
            <li key={skill.id} class="row" data-testid="unsaved-skill" data-id={skill.id}>
              <strong>{skill.name}</strong>
              <OpenInSkills id={skill.id} name={skill.name} testid="unsaved-skill-open" />
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
