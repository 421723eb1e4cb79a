// The chosen skill: where it is applied and what each agent can do with it, its SKILL.md and
// files, its versions, its source, the agents' kept originals, and removing it.
import { withdrawAsking } from './WithdrawQuestion';
import { useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { client } from '../../client';
import type { AgentDescriptor, ContentComparison, ContentVersion, ExtensionRecord, ExtensionRegistryView, SkillDetail } from '../../client/types';
import { goToArea } from '../../state/app';
import { candidates, discoveryView, frontMatterIssueOf, readDiscoveryAgain, sources } from '../../state/discovery';
import { k_agent_provider } from '../../state/ownSkills';
import { agentNameById } from '../../state/agents';
import { agentExtensionOf, agentExtensionRunning, agentExtensionsAtStart, agentProbeWithheld, extensionKind, extensionsView, failedToLoad, selectedExtensionId } from '../../state/extensions';
import {
  agents,
  checkEnded,
  commandApplication,
  detail,
  heldByOther,
  isLeftAsItIs,
  isOwnFolder,
  isSameContentCopy,
  isPending,
  keepLibraryCopy,
  libraryCopyKept,
  occupiedWhereLinked,
  removedSkill,
  selectSkill,
  selectedId,
  skillsView,
  unrecordedCheckFailure,
  visibleSkills,
} from '../../state/skills';
import { formatList, formatMicros, formatSeconds, language, t, tn, tryT, type PluralKey } from '../../i18n';
import { agentName, stateIcon, stateWord } from '../../ui/AgentToggles';
import { sourceNameById } from '../sources/sourceName';
import { Badge, BusyButton, Loading, type Tone } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { codeText, describeError, errorCode } from '../../ui/errors';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { FrontMatterNotice } from '../../ui/Comparison';
import { Markdown } from '../../ui/Markdown';
import { ExportedNotice, OriginalsList } from '../shared/Originals';
import { ApplicationError } from './ApplicationError';
import { RemoveSkillDialog } from './RemoveSkillDialog';
import { SourceConflictDialog } from './SourceConflictDialog';
import { ChangeList, ComparedBeforeCheck, comparedBeforeCheck, comparedCandidate, sourceUnchanged } from './sourceCompare';

export { comparedCandidate };

const stateTones: Record<string, Tone> = {
  enabled: 'good',
  disabled: 'neutral',
  needs_attention: 'warn',
  unavailable: 'bad',
};

// The description shown is a translation where it is not the one SKILL.md holds: the agents
// read SKILL.md's, which is said beside it (a translation made before SKILL.md changed shows so).
function TranslatedDescription({ skill }: { skill: SkillDetail }) {
  // The library shows SKILL.md's description with each run of white space made one space.
  const spaced = (text: string | null | undefined) => (text ?? '').split(/\s+/u).filter(Boolean).join(' ');
  const shown = spaced(skill.description);
  const own = spaced(skill.document?.description);
  if (shown === '' || own === '' || shown === own) return null;
  return (
    <p class="quiet" data-testid="detail-translated">
      {t('skills.translatedFrom', { original: own })}
    </p>
  );
}

// Runs one action of the panel and keeps its failure for the panel to show.
function useAction() {
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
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
  return { busy, error, run };
}

// The agents the skill is applied to whose extension is out of use. The detail lists only the
// agents in use; the removal preview, which only reads, names every agent the skill has an
// application in. It is asked only while the registry holds an agent extension out of use.
function useAgentsOutOfUse(skill: SkillDetail, registry: ExtensionRegistryView | null): string[] {
  const applied = useSignal<string[]>([]);
  const inUse = new Set(skill.applications.map(({ agent }) => agent.id));
  const asking =
    registry !== null &&
    (registry.records ?? []).some((record) => extensionKind(record.capability) === 'agent' && !inUse.has(record.agentId));
  useEffect(() => {
    applied.value = [];
    if (!asking) return;
    let stopped = false;
    client
      .preview_skill_removal({ centerId: skill.id })
      .then((preview) => !stopped && (applied.value = preview.impact.directAgentIds))
      // Without the preview the agents in use are still listed; nothing else depends on it.
      .catch(() => {});
    return () => {
      stopped = true;
    };
    // Each detail read again may follow a change of the skill's applications.
  }, [skill, asking]);
  return applied.value.filter((id) => !inUse.has(id));
}

// Why the skill's detail lists no agent at all, in the words of the Agents area.
function noAgentWords(registry: ExtensionRegistryView | null): { title: string; text?: string } | null {
  if (!registry) return extensionsView.error.value ? { title: t('agents.emptyTitle'), text: t('agents.emptyText') } : null;
  const { loaded, failed, waiting } = agentExtensionsAtStart(registry);
  const names = (records: ExtensionRecord[]) => formatList(records.map((record) => record.name));
  // An agent whose extension may not check its program was not looked for: it is no program
  // to install again.
  const looked = loaded.filter((record) => !agentProbeWithheld(registry.records, record.agentId));
  const unchecked = loaded.filter((record) => !looked.includes(record));
  const notChecked = unchecked.length > 0 ? tn('agents.noneCheckedText', unchecked.length, { names: names(unchecked), permission: t('permission.cli_probe') }) : '';
  if (looked.length > 0) {
    const found = t('agents.noneFoundText', { names: names(looked) });
    return { title: t('agents.noneFoundTitle'), text: notChecked ? `${found}${language.value === 'zh-CN' ? '' : ' '}${notChecked}` : found };
  }
  if (unchecked.length > 0) return { title: t('agents.noneCheckedTitle'), text: notChecked };
  if (failed.length > 0) return { title: t('agents.notLoadedTitle'), text: t('agents.notLoadedText', { names: names(failed) }) };
  if (waiting.length > 0) return { title: t('agents.waitingTitle'), text: t('agents.waitingText', { names: names(waiting) }) };
  return { title: t('agents.emptyTitle'), text: t('agents.emptyText') };
}

// No agent in use, or an agent the skill is applied to out of use: said, with its link kept in
// the agent's folder, and the way to Extensions.
function AgentsOutOfUse({ skill, outOfUse }: { skill: SkillDetail; outOfUse: string[] }) {
  const registry = extensionsView.data.value;
  const records = registry?.records ?? [];
  const none = skill.applications.length === 0 ? noAgentWords(registry) : null;
  if (!none && outOfUse.length === 0) return null;
  // An agent left out (its skills folder behind a link) runs, yet is not listed: it is said as
  // such, and Agents says why.
  const leftOutAgents = skillsView.data.value?.leftOutAgents ?? [];
  const leftOut = outOfUse.filter((id) => leftOutAgents.some((agent) => agent.id === id));
  const nameOf = agentNameById;
  const others = outOfUse.filter((id) => !leftOut.includes(id));
  const removed = others.filter((id) => agentExtensionOf(records, id)?.removed ?? true);
  const turnedOff = others.filter((id) => !removed.includes(id) && !agentExtensionOf(records, id)!.enabled);
  // An agent whose extension runs and which is not listed was not found: its program is gone.
  const running = (id: string) => registry !== null && agentExtensionRunning(registry, id);
  const unfound = others.filter((id) => !removed.includes(id) && !turnedOff.includes(id) && running(id));
  // Of those, the ones whose extension may not look for their program at all.
  const withheld = unfound.filter((id) => agentProbeWithheld(records, id));
  const missing = unfound.filter((id) => !withheld.includes(id));
  const notRunning = others.filter((id) => !removed.includes(id) && !turnedOff.includes(id) && !unfound.includes(id));
  // What Extensions can tell more of.
  const elsewhere = others.filter((id) => !missing.includes(id));
  const said = (key: PluralKey, ids: string[]) =>
    ids.length > 0 ? (
      <p data-testid="skill-agent-out-of-use">{tn(key, ids.length, { agents: formatList(ids.map(nameOf)) })}</p>
    ) : null;
  const openExtensions = () => {
    const record =
      elsewhere.map((id) => agentExtensionOf(records, id)).find((found) => found !== undefined) ??
      (registry ? records.find((record) => extensionKind(record.capability) === 'agent' && failedToLoad(record, registry)) : undefined);
    if (record) selectedExtensionId.value = record.id;
    goToArea('extensions');
  };
  return (
    <div class="notice notice-warn" role="status" data-testid="skill-agents-notice">
      <Icon name="warning" />
      <div class="notice-body">
        {none ? (
          <div data-testid="skill-no-agent">
            <p>
              <strong>{none.title}</strong>
            </p>
            {none.text ? <p>{none.text}</p> : null}
          </div>
        ) : null}
        {said('skills.agentTurnedOff', turnedOff)}
        {said('skills.agentNotRunning', notRunning)}
        {said('skills.agentProgramMissing', missing)}
        {said('skills.agentProbeWithheld', withheld)}
        {said('skills.agentRemoved', removed)}
        {said('skills.agentLeftOut', leftOut)}
        <div class="row">
          {none || elsewhere.length > 0 ? (
            <button type="button" class="button" data-testid="skill-open-extensions" onClick={openExtensions}>
              {t('agents.openExtensions')}
            </button>
          ) : null}
          {leftOut.length > 0 || missing.length > 0 ? (
            <button type="button" class="button" data-testid="skill-open-agents" onClick={() => goToArea('agents')}>
              {t('agents.openAgents')}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}

function Applications({ skill, outOfUse, onAttention }: { skill: SkillDetail; outOfUse: string[]; onAttention: (agentId: string) => void }) {
  const action = useAction();
  // The agent the last action was for, for a failure that is the agent's skill folder's.
  const actedOn = useSignal<string | null>(null);
  const runFor = (agentId: string, key: string, work: () => Promise<unknown>) => {
    actedOn.value = agentId;
    return action.run(key, work);
  };
  const sorted = [...skill.applications].sort((a, b) => a.agent.order - b.agent.order);
  // A failure said of content that was missing is stale once the content is back (a version
  // restored it): it goes with the state it was said of.
  useEffect(() => {
    if (skill.contentHealth !== 'missing' && errorCode(action.error.value) === 'center_content_missing') action.error.value = null;
  }, [skill.contentHealth]);
  return (
    <section class="detail-section" aria-label={t('skills.agents')}>
      <h3>{t('skills.agents')}</h3>
      {action.error.value ? <ApplicationError error={action.error.value} agentId={actedOn.value} /> : null}
      <ul class="applications">
        {sorted.map(({ agent, application }) => (
          <li key={agent.id} data-testid={`application-${agent.id}`} data-state={application.state}>
            <div class="application-head">
              <strong>{agentName(agent)}</strong>
              {isOwnFolder(application) ? (
                <Badge tone="warn" icon="warning" text={t('application.ownFolder')} testid="application-decision" />
              ) : (
                <Badge tone={stateTones[application.state]} icon={stateIcon(application.state)} text={stateWord(application.state)} />
              )}
            </div>
            {application.entryPath ? <div class="mono quiet">{application.entryPath}</div> : null}
            {isOwnFolder(application) ? (
              <>
                <p data-testid="application-reason">{t('conflict.ownFolderText', { agent: agentName(agent), name: skill.name })}</p>
                {/* Left as it is in Skills or in Agents: still offered to decide, no longer asked. */}
                {isLeftAsItIs(skill.id, agent.id) ? (
                  <p class="quiet" data-testid="application-left">{t('agents.conflictLeft', { agent: agentName(agent) })}</p>
                ) : null}
              </>
            ) : isSameContentCopy(application) ? (
              <p class="quiet" data-testid="application-reason" data-content="same">{t('application.sameContentText', { agent: agentName(agent) })}</p>
            ) : occupiedWhereLinked(application) ? (
              // The decision is offered once the skill is withdrawn from the agent, not before.
              <div class="quiet" data-testid="application-reason">
                {t('application.occupiedRecorded', { agent: agentName(agent) })}
                <CodeDetails code={application.reasonCode!} />
              </div>
            ) : heldByOther(application) ? (
              // Something Corvane did not make and does not replace: nothing to decide on here.
              <div class="quiet" data-testid="application-reason" data-held="other">
                {t('application.heldByOther', { agent: agentName(agent) })}
                <CodeDetails code={application.reasonCode!} />
              </div>
            ) : application.reasonCode ? (
              <div class="quiet" data-testid="application-reason">
                {/* A link to content the library itself no longer holds is not repaired by
                    applying again: what to do is what the library's missing content asks. */}
                {codeText(application.reasonCode === 'entry_target_missing' && skill.contentHealth === 'missing' ? 'center_content_missing' : application.reasonCode)}
                <CodeDetails code={application.reasonCode} />
              </div>
            ) : null}
            {agent.availability.state === 'unavailable' ? (
              <div class="quiet">
                {codeText(agent.availability.code)}
                <CodeDetails code={agent.availability.code} />
              </div>
            ) : null}
            <div class="row">
              {application.actions.includes('enable') ? (
                <BusyButton
                  kind="primary"
                  busy={isPending(skill.id, agent.id)}
                  onClick={() =>
                    runFor(agent.id, 'enable', async () => {
                      try {
                        await commandApplication(skill.id, agent.id, 'enable');
                      } catch (failure) {
                        // A folder of the agent's own appeared meanwhile: decide on it.
                        if (errorCode(failure) !== 'target_occupied') throw failure;
                        void detail.reload();
                        onAttention(agent.id);
                      }
                    })
                  }
                  testid={`apply-${agent.id}`}
                >
                  {t('skills.apply')}
                </BusyButton>
              ) : null}
              {application.actions.includes('disable') ? (
                <BusyButton
                  busy={isPending(skill.id, agent.id)}
                  onClick={() =>
                    void withdrawAsking(
                      skill.name,
                      agent.id,
                      () => runFor(agent.id, 'disable', () => commandApplication(skill.id, agent.id, 'disable')),
                      // Where something else has taken the link's place, the agent keeps that.
                      !occupiedWhereLinked(application) && skill.originalContents.some((original) => original.agentId === agent.id),
                    )
                  }
                  testid={`withdraw-${agent.id}`}
                >
                  {t('skills.withdraw')}
                </BusyButton>
              ) : null}
              {/* Only an agent's own folder is decided on; a link to repair is applied again. */}
              {isOwnFolder(application) ? (
                <button
                  type="button"
                  class={`button ${isLeftAsItIs(skill.id, agent.id) ? '' : 'button-primary'}`}
                  data-testid={`resolve-${agent.id}`}
                  onClick={() => onAttention(agent.id)}
                >
                  {t('conflict.decide')}
                </button>
              ) : null}
              {application.actions.includes('reveal') ? (
                <BusyButton
                  busy={action.busy.value === `reveal-${agent.id}`}
                  onClick={() =>
                    runFor(agent.id, `reveal-${agent.id}`, () => client.reveal_skill_location({ centerId: skill.id, agentId: agent.id }))
                  }
                >
                  <Icon name="folder" /> {t('skills.reveal')}
                </BusyButton>
              ) : null}
            </div>
          </li>
        ))}
      </ul>
      <AgentsOutOfUse skill={skill} outOfUse={outOfUse} />
    </section>
  );
}

// Whether the source's own section, or the skill's state, already says why the library copy
// could not be compared.
function toldBySource(skill: SkillDetail, failure: unknown): boolean {
  // The library copy itself is gone: the skill's state and its cards say so, with what to do.
  if (skill.contentHealth === 'missing') return true;
  const { source } = skill;
  const code = errorCode(failure);
  if (code === 'candidate_missing') return source.state === 'source_removed' || source.state === 'failed';
  const checkable = source.state !== 'no_source' && source.sourceId !== null;
  return checkable && source.state === 'failed' && code !== null && code === source.reasonCode;
}

// The SKILL.md text is the library's own copy; while the source still lists the skill, the
// files that differ from it are listed too.
function Document({ skill }: { skill: SkillDetail }) {
  const comparison = useSignal<ContentComparison | null>(null);
  const error = useSignal<unknown>(null);
  // The list of found skills is read again once for a candidate the back end no longer has
  // (one retired when an apply took in the agent's own identical folder), rather than saying
  // that the skills changed.
  const attempt = useSignal(0);
  const reread = useRef<string | null>(null);
  const shownItem = useRef<string | null>(null);
  const compared = comparedCandidate(candidates.value, skill);
  const itemId = compared?.id ?? null;
  shownItem.current = itemId;
  // A found skill whose folder was gone when it was read is compared again each time the found
  // skills are read again: a refresh that finds the folder back lists it as it was, with the
  // same id and content, and the comparison then holds the files again.
  const missingIn = useRef<unknown>(null);
  const listing = discoveryView.data.value;
  useEffect(() => {
    if (errorCode(error.value) === 'candidate_missing' && missingIn.current !== listing) attempt.value += 1;
  }, [listing]);
  useEffect(() => {
    // The candidates come with the discovery snapshot, which this area may not have read yet.
    if (!discoveryView.data.value && !discoveryView.loading.value) void discoveryView.reload();
  }, []);
  useEffect(() => {
    comparison.value = null;
    error.value = null;
    if (!itemId) return;
    let stopped = false;
    client
      .compare_discovery_content({ itemId })
      .then((value) => !stopped && (comparison.value = value))
      .catch((failure) => {
        if (stopped) return;
        if (errorCode(failure) === 'preflight_failed' && reread.current !== itemId) {
          reread.current = itemId;
          // A list read again that names another candidate compares that one by itself; one
          // that still names this candidate asks once more.
          void discoveryView.reload().then(() => shownItem.current === itemId && (attempt.value += 1));
          return;
        }
        if (errorCode(failure) === 'candidate_missing') missingIn.current = discoveryView.data.value;
        error.value = failure;
      });
    return () => {
      stopped = true;
    };
    // A check of the source, or the source read again, changes what the found skill holds
    // without changing which one it is: the files are compared again then too, and so they are
    // when the library copy itself changed (through an agent's link to it).
  }, [
    itemId,
    skill.artifactHash,
    skill.contentHealth,
    skill.document?.contentHash,
    attempt.value,
    compared?.content_hash,
    compared?.source_revision,
    skill.source.checkedAt,
    skill.source.sourceRevision,
    skill.source.observedContentHash,
  ]);

  const document = skill.document;
  // The library copy is what the check found in the source (just updated from it, say): a list
  // of the source's last read, older than that check, differs from it only by being older.
  const asChecked =
    skill.source.state === 'unchanged' && skill.contentHealth === 'ready' && skill.source.observedContentHash === skill.artifactHash;
  const olderRead = comparedBeforeCheck(skill, compared, comparison.value);
  const beforeCheck = olderRead && !asChecked;
  const changes = olderRead && asChecked ? [] : (comparison.value?.changes ?? []);
  return (
    <section class="detail-section" aria-label={t('skills.document')}>
      <h3>{t('skills.document')}</h3>
      {document?.frontMatterIssue ? <FrontMatterNotice issue={document.frontMatterIssue} where={t('skills.inLibrary')} /> : null}
      {document?.body ? (
        <Markdown text={document.body} under={3} testid="skill-markdown" />
      ) : (
        <p class="quiet">{t('compare.noBody')}</p>
      )}
      {document?.bodyTruncated ? <p class="quiet">{t('compare.truncated')}</p> : null}
      {/* A folder the comparison no longer finds is told, with what to do, by the source's own
          state once its check has found it gone or failed to read it; so is a comparison that
          failed for the reason the check failed. */}
      {error.value && !toldBySource(skill, error.value) ? <ErrorNotice error={error.value} /> : null}
      {comparison.value ? (
        <>
          <h4>{t('skills.filesVsSource')}</h4>
          {/* A list of the source's last read, older than what the check found, is said to be
              so, and is never taken for "nothing differs". */}
          {compared && beforeCheck ? <ComparedBeforeCheck compared={compared} /> : null}
          {changes.length === 0 ? (
            beforeCheck ? null : <p class="quiet">{t('compare.same')}</p>
          ) : (
            <ChangeList changes={changes} />
          )}
        </>
      ) : null}
    </section>
  );
}

function Source({ skill }: { skill: SkillDetail }) {
  const action = useAction();
  const gone = useRef(false);
  useEffect(() => () => void (gone.current = true), []);
  const conflict = useSignal(false);
  // The check under way, for its Cancel: a repository's server can be slow to answer.
  const checking = useSignal<string | null>(null);
  const check = () =>
    action.run('check', async () => {
      const started = await client.check_skill_source({ centerId: skill.id });
      checking.value = started.operationId;
      let ended;
      try {
        ended = await checkEnded(started.operationId, () => gone.current);
      } finally {
        checking.value = null;
      }
      if (gone.current) return;
      void skillsView.reload();
      await detail.reload();
      const failure = unrecordedCheckFailure(ended);
      if (failure) throw failure;
    });
  const source = skill.source;
  // A skill whose source was removed, or that never had one, has nothing to check; the check
  // stored before its source was removed says nothing any more. A skill whose folder went from
  // a source that is still there is checked again: the folder may be back, and a new check
  // replaces the one that found it gone.
  const sourceGone = source.state !== 'no_source' && source.sourceId === null;
  const checkable = !sourceGone && source.state !== 'no_source';
  const leftSource = !sourceGone && source.state === 'source_removed';
  // A skill taken in from an agent's own folder, whose folder there Corvane keeps as the agent's
  // own copy since the library's link took its place: the check no longer finds it there, but
  // it did not leave; putting the copy back brings it back.
  const keptAgent = leftSource ? savedCopyAgent(skill) : null;
  // "Applied as it is" only where the skill is applied somewhere.
  const applied = skill.applications.some(({ application }) => application.relationExists);
  // The library copy changed before the check found new content in the source: the update
  // waits on the user's decision between the two.
  const pendingConflict = checkable && source.state === 'update_available' && source.reasonCode === 'source_sync_conflict';
  // The same conflict is recorded when only the library copy changed and the source still
  // holds what the skill was taken from: then there is nothing new to take in.
  const libraryOnly = pendingConflict && sourceUnchanged(source);
  // "Keep the library content" was chosen for the conflict this check found: said, and not
  // asked again, while the check finds the same on both sides.
  const kept = pendingConflict && libraryCopyKept(skill.id, source);
  // The source's copy an update would take in, as its folder was last read.
  const incoming = source.state === 'update_available' && !pendingConflict ? comparedCandidate(candidates.value, skill) : undefined;
  const incomingIssue = incoming && !incoming.description ? frontMatterIssueOf(incoming) : null;
  const tone: Tone = sourceGone
    ? 'bad'
    : keptAgent
      ? 'neutral'
    : source.state === 'update_available'
      ? 'warn'
      : source.state === 'failed' || source.state === 'source_removed'
        ? 'bad'
        : 'neutral';
  // Whatever an update comes to, the detail is read again: a conflict means the library copy
  // changed since the detail was read (through an agent's link to it), and says so only then.
  // An update taken in changes what the found skill is to the library, which only the library
  // announces: the found skills are read again too.
  const sync = () =>
    action.run('sync', async () => {
      try {
        await client.sync_skill_source({ centerId: skill.id, confirmation: source.confirmation ?? '' });
        readDiscoveryAgain();
      } catch (failure) {
        if (errorCode(failure) === 'source_sync_conflict') conflict.value = true;
        else throw failure;
      } finally {
        if (!gone.current) void detail.reload();
      }
    });
  return (
    <section class="detail-section" aria-label={t('skills.source')}>
      <h3>{t('skills.source')}</h3>
      {/* Told as it changes, a check for updates' answer among others. */}
      <p aria-live="polite">
        <Badge
          tone={tone}
          icon={source.state === 'update_available' && !sourceGone ? 'warning' : 'dot'}
          text={
            sourceGone
              ? t('skills.sourceRemovedBadge')
              : libraryOnly
                ? t('skills.libraryOnlyBadge')
                : keptAgent
                  ? t('skills.ownCopyKeptBadge', { agent: agentName(keptAgent) })
                  : t(`source.${source.state}`)
          }
          testid="source-state"
        />
        {source.sourceName ? <span> {sourceNameById(source.sourceId, source.sourceName)}</span> : null}
      </p>
      {source.checkedAt !== null ? <p class="quiet">{t('skills.checkedAt', { time: formatSeconds(source.checkedAt) })}</p> : null}
      {action.error.value ? <ErrorNotice error={action.error.value} /> : null}
      {/* A check that failed says why, in the words of its code; "Check for updates" below
          tries it again. */}
      {checkable && source.state === 'failed' && source.reasonCode && !action.error.value ? (
        <ErrorNotice error={{ code: source.reasonCode, message: '', retryable: true }} testid="source-check-failed" />
      ) : null}
      {/* The source itself went from Sources, or only this skill's folder went from a source
          that is still there (deleted or renamed in it). */}
      {sourceGone ? (
        <p class="quiet" data-testid="source-gone">{applied ? t('skills.sourceGoneApplied') : t('skills.sourceGone')}</p>
      ) : keptAgent ? (
        <p class="quiet" data-testid="source-own-copy">
          {/* Withdrawn from that agent since, nothing stands in the folder's place there. */}
          {t(
            skill.applications.some(({ agent, application }) => agent.id === keptAgent.id && application.relationExists)
              ? 'skills.ownCopyKept'
              : 'skills.ownCopyKeptWithdrawn',
            { agent: agentName(keptAgent) },
          )}
        </p>
      ) : leftSource ? (
        <>
          <p class="quiet" data-testid="source-gone">
            {source.sourceName
              ? t(applied ? 'skills.leftSourceApplied' : 'skills.leftSource', { source: sourceNameById(source.sourceId, source.sourceName) })
              : t(applied ? 'skills.leftItsSourceApplied' : 'skills.leftItsSource')}
          </p>
          <p class="quiet" data-testid="source-gone-check">{t('skills.leftSourceCheck')}</p>
        </>
      ) : null}
      {/* What an update would take in, where its SKILL.md cannot be read: said before it is
          taken, as the found skill says it in Discovery. */}
      {incomingIssue ? (
        <div data-testid="source-front-matter">
          <FrontMatterNotice issue={incomingIssue} where={t('skills.inSource')} />
          <p class="quiet">{t('skills.updateUnreadable')}</p>
        </div>
      ) : null}
      {pendingConflict && !kept ? (
        <p data-testid="source-conflict-pending">{libraryOnly ? t('skills.conflictPendingLibraryOnly') : t('skills.conflictPending')}</p>
      ) : null}
      {kept ? (
        <p class="quiet" role="status" data-testid="library-kept">
          {libraryOnly ? t('skills.libraryKeptLibraryOnly') : t('skills.libraryKept')}
        </p>
      ) : null}
      {checkable ? (
        <div class="row">
          <BusyButton busy={action.busy.value === 'check'} onClick={check} testid="check-source">
            <Icon name="refresh" /> {t('skills.checkSource')}
          </BusyButton>
          {checking.value ? (
            <button
              type="button"
              class="button"
              data-testid="cancel-check-source"
              onClick={() => void client.cancel_source_operation({ operationId: checking.value! }).catch(() => undefined)}
            >
              {t('action.cancel')}
            </button>
          ) : null}
          {pendingConflict ? (
            <button type="button" class="button button-primary" data-testid="settle-source-conflict" onClick={() => (conflict.value = true)}>
              {/* Nothing conflicts when only the library copy changed: there is a choice to make. */}
              {libraryOnly ? t('conflict.decide') : t('skills.settleConflict')}
            </button>
          ) : source.state === 'update_available' && source.confirmation ? (
            <BusyButton kind="primary" busy={action.busy.value === 'sync'} onClick={sync} testid="sync-source">
              {t('skills.syncSource')}
            </BusyButton>
          ) : null}
        </div>
      ) : null}
      {conflict.value ? (
        <SourceConflictDialog
          skill={skill}
          // Keeping the library content, or deciding later, leaves the library copy as it is
          // now, which the detail shows once read again.
          onClose={() => {
            conflict.value = false;
            if (gone.current) return;
            void focusAfter(detail.reload(), () =>
              document.querySelector<HTMLElement>('[data-testid="settle-source-conflict"], [data-testid="sync-source"]'),
            );
          }}
          onKept={() => keepLibraryCopy(skill.id, source, true)}
          onUpdated={() => {
            // The update took the library copy in as a version: nothing is "kept as it is".
            keepLibraryCopy(skill.id, source, false);
            readDiscoveryAgain();
            return detail.reload();
          }}
        />
      ) : null}
    </section>
  );
}

const versionReason = (version: ContentVersion) => tryT(`versionReason.${version.reason}`, version.reason);

// A version's time, to the second where another version shows the same minute, so that rows
// made close together can be told apart.
function versionTimes(versions: ContentVersion[]): (version: ContentVersion) => string {
  const counts = new Map<string, number>();
  for (const version of versions) {
    const shown = formatSeconds(version.createdAt);
    counts.set(shown, (counts.get(shown) ?? 0) + 1);
  }
  return (version) => {
    const shown = formatSeconds(version.createdAt);
    return (counts.get(shown) ?? 0) > 1 ? formatMicros(version.createdAt * 1_000_000) : shown;
  };
}

const restoredReasons = new Set(['version_restore', 'restore_skill']);

// The earlier version a restore brought back: the latest one before it with the same content
// that is not itself a restore, else the latest one before it with that content. The list is
// newest first in the order the versions were recorded, which the times follow only while the
// computer's clock was right.
function restoredFrom(versions: readonly ContentVersion[], restore: ContentVersion): ContentVersion | undefined {
  const earlier = versions
    .slice(versions.findIndex((version) => version.id === restore.id) + 1)
    .filter((version) => version.artifactHash === restore.artifactHash);
  return earlier.find((version) => !restoredReasons.has(version.reason)) ?? earlier[0];
}

function Versions({ skill, outOfUse }: { skill: SkillDetail; outOfUse: string[] }) {
  const action = useAction();
  // A restore's failure is shown in its dialog alone, and goes when the dialog is closed; one
  // that comes after the dialog was closed is shown in the section. The back end may have kept
  // the unsaved changes as a version before it refused, so the detail and the list are read
  // again after a failure too.
  const restore = useAction();
  const restoring = useSignal<string | null>(null);
  const versions = skill.versions;
  const listed = versions.state === 'unavailable' ? [] : versions.versions;
  const timeOf = versionTimes(listed);
  // A restore says which version came back; a version whose content is the skill's content
  // now has nothing to put back (while the library copy holds that content unchanged).
  const rowReason = (version: ContentVersion) => {
    const from = restoredReasons.has(version.reason) ? restoredFrom(listed, version) : undefined;
    return from ? t('skills.restoredVersionOf', { time: timeOf(from) }) : versionReason(version);
  };
  const sameAsCurrent = (version: ContentVersion) =>
    !version.current && skill.contentHealth === 'ready' && version.artifactHash === skill.artifactHash;
  const chosen = listed.find((version) => version.id === restoring.value);
  // An agent the skill is applied to whose extension is not running keeps the restore from
  // going (its folder would change where Corvane may not act): said before it is pressed.
  const registry = extensionsView.data.value;
  const blocked = outOfUse.filter(
    (id) => registry !== null && !agentExtensionRunning(registry, id),
  );
  // The dialog says whether unsaved changes are kept first: the detail is read again as it
  // opens, since the library copy may have been edited through an agent's link meanwhile.
  const choose = (versionId: string | null) => {
    restore.error.value = null;
    restoring.value = versionId;
    if (versionId) void detail.reload();
  };
  // A failure that cannot be retried (the version's stored content changed or went) would only
  // come again.
  const refused = restore.error.value !== null && !describeError(restore.error.value).retryable;
  const noGit = versions.state === 'unavailable' && versions.code === 'git_unavailable';
  // Skills of the very same content live on one stored copy: an edit through one's link in an
  // agent's folder is an edit of the other.
  const sharing = (skillsView.data.value?.skills ?? [])
    .filter((other) => other.id !== skill.id && other.artifactHash === skill.artifactHash)
    .map((other) => other.name);
  return (
    <section class="detail-section" aria-label={t('skills.versions')}>
      <h3>{t('skills.versions')}</h3>
      {sharing.length > 0 ? (
        <p class="quiet" data-testid="skill-shares-content">
          {tn('skills.sharesContent', sharing.length, { names: formatList(sharing) })}
        </p>
      ) : null}
      {action.error.value ? <ErrorNotice error={action.error.value} /> : null}
      {restore.error.value && !restoring.value ? <ErrorNotice error={restore.error.value} /> : null}
      {skill.contentHealth === 'modified' ? (
        // Without Git no version is kept: the button says what it does then, and that the
        // content before the changes cannot be got back afterwards.
        <div class="notice notice-warn" role="status" data-testid="skill-modified">
          <p>{noGit ? t('skills.modifiedNoGit') : t('skills.modified')}</p>
          <BusyButton
            busy={action.busy.value === 'save'}
            testid="save-skill-version"
            onClick={() => action.run('save', () => client.save_skill_local_content({ centerId: skill.id }))}
          >
            {noGit ? t('skills.takeChangesNoGit') : t('skills.saveVersion')}
          </BusyButton>
        </div>
      ) : null}
      {versions.state === 'unavailable' ? (
        <div class="quiet">
          {t('skills.versionsUnavailable')}{language.value === 'zh-CN' ? '' : ' '}{codeText(versions.code)}
          <CodeDetails code={versions.code} />
        </div>
      ) : versions.versions.length === 0 ? (
        <p class="quiet">{t('skills.noVersions')}</p>
      ) : (
        <ul class="versions" data-testid="versions">
          {versions.versions.map((version) => (
            <li key={version.id} data-testid="version">
              <div class="version-facts">
                <span data-testid="version-time">{timeOf(version)}</span>
                <span class="quiet" data-testid="version-reason">{rowReason(version)}</span>
                <span class="mono quiet">{version.gitRevision.slice(0, 10)}</span>
              </div>
              {version.current && (skill.contentHealth === 'missing' || skill.contentHealth === 'modified') ? (
                // The library copy is gone, or changed (even to the point of losing its
                // SKILL.md): restoring the current version builds it again, the changes kept
                // as a version of their own first.
                <div class="row">
                  <Badge tone="good" icon="check" text={t('skills.currentVersion')} />
                  <button type="button" class="button" data-testid="restore-skill-version" onClick={() => choose(version.id)}>
                    <Icon name="history" /> {t('skills.restore')}
                  </button>
                </div>
              ) : version.current ? (
                <Badge tone="good" icon="check" text={t('skills.currentVersion')} />
              ) : sameAsCurrent(version) ? (
                <span class="quiet" data-testid="version-same-as-current">{t('skills.sameAsCurrent')}</span>
              ) : (
                <button
                  type="button"
                  class="button"
                  data-testid="restore-skill-version"
                  aria-label={t('skills.restoreVersionOf', { time: timeOf(version) })}
                  onClick={() => choose(version.id)}
                >
                  <Icon name="history" /> {t('skills.restore')}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {restoring.value ? (
        <Dialog
          title={t('skills.restoreTitle', { reason: chosen ? versionReason(chosen) : '', time: chosen ? timeOf(chosen) : '' })}
          onClose={() => choose(null)}
          testid="restore-skill-dialog"
          footer={
            <>
              <button type="button" class="button" data-autofocus onClick={() => choose(null)}>
                {t('action.cancel')}
              </button>
              <BusyButton
                kind="primary"
                busy={restore.busy.value === 'restore'}
                disabled={refused || blocked.length > 0}
                testid="confirm-restore-skill"
                onClick={() =>
                  restore.run('restore', async () => {
                    try {
                      await client.restore_skill_version({ centerId: skill.id, versionId: restoring.value! });
                      // What a keep said before the restore put the files back no longer holds.
                      action.error.value = null;
                    } catch (failure) {
                      void skillsView.reload();
                      void detail.reload();
                      throw failure;
                    }
                    restoring.value = null;
                  })
                }
              >
                {t('skills.restore')}
              </BusyButton>
            </>
          }
        >
          <p>{t('skills.restoreText', { name: skill.name })}</p>
          {/* The back end keeps the unsaved changes as a version of their own before it restores. */}
          {/* A library copy without its SKILL.md may hold nothing to keep: nothing is promised. */}
          {skill.contentHealth === 'modified' && skill.document !== null ? <p data-testid="restore-keeps-changes">{t('skills.restoreKeepsChanges')}</p> : null}
          {blocked.length > 0 ? (
            <div class="notice notice-warn" role="status" data-testid="restore-agent-inactive">
              <Icon name="warning" />
              <div class="notice-body">
                <p>{tn('skills.restoreAgentInactive', blocked.length, { agents: formatList(blocked.map(agentNameById)) })}</p>
                <div class="row">
                  <button
                    type="button"
                    class="button"
                    data-testid="restore-open-extensions"
                    onClick={() => {
                      const record = registry ? agentExtensionOf(registry.records, blocked[0]) : undefined;
                      if (record) selectedExtensionId.value = record.id;
                      goToArea('extensions');
                    }}
                  >
                    {t('agents.openExtensions')}
                  </button>
                </div>
              </div>
            </div>
          ) : null}
          {restore.error.value ? <ErrorNotice error={restore.error.value} /> : null}
        </Dialog>
      ) : null}
    </section>
  );
}

// The agent whose own folder the skill's source is, when Corvane keeps that agent's copy of
// the skill as a saved original.
function savedCopyAgent(skill: SkillDetail): AgentDescriptor | null {
  const record = sources.value.find((entry) => entry.id === skill.source.sourceId);
  if (!record || record.provider_id !== k_agent_provider) return null;
  const metadata = record.metadata;
  if (typeof metadata !== 'object' || metadata === null || Array.isArray(metadata)) return null;
  const agentId = metadata.agentId;
  if (typeof agentId !== 'string' || !skill.originalContents.some((original) => original.agentId === agentId)) return null;
  return agents.value.find((entry) => entry.id === agentId) ?? null;
}

function Originals({ skill }: { skill: SkillDetail }) {
  if (skill.originalContents.length === 0) return null;
  return (
    <section class="detail-section" aria-label={t('skills.originals')}>
      <h3>{t('skills.originals')}</h3>
      <p class="quiet">{t('skills.originalsText')}</p>
      <OriginalsList originals={skill.originalContents} label="agent" skillName={() => skill.name} agentName={agentNameById} />
    </section>
  );
}

// The detail read again may no longer hold the button that had the focus (the update it
// offered became the conflict to settle): the focus goes to the one that took its place, else
// to the list, rather than to the page.
async function focusAfter(reload: Promise<unknown>, successor: () => HTMLElement | null) {
  await reload;
  // The panel is drawn again after the answer has been taken.
  await new Promise((resolve) => setTimeout(resolve, 0));
  const focused = document.activeElement as HTMLElement | null;
  if (focused && focused !== document.body && document.body.contains(focused)) return;
  const next = successor();
  if (next) next.focus();
  else focusList();
}

// The panel closed with the focus in it: the focus goes back to the list it was opened from.
function focusList() {
  const list = document.querySelector<HTMLElement>('[data-testid="skills-list"]');
  if (list) {
    list.focus();
    return;
  }
  focusSkillsHeading();
}

// The Skills area's heading takes the focus, for when no list is there to hold it.
export function focusSkillsHeading() {
  const heading = document.querySelector<HTMLElement>('[id="skills-title"]');
  if (!heading) return;
  if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
  heading.focus();
}

// A skill removed from the library: the list says so, and the row after it (else the one before
// it) is chosen, with the focus on the list, so the keyboard carries on from where it was.
function removed(id: string, name: string) {
  const shown = visibleSkills.value;
  const at = shown.findIndex((entry) => entry.id === id);
  const next = at < 0 ? null : (shown[at + 1] ?? shown[at - 1] ?? null);
  removedSkill.value = name;
  selectSkill(next?.id ?? null);
  queueMicrotask(focusList);
}

// The sections of a skill's detail that change with the agents out of use: which those are is
// asked once for all of them.
function SkillSections({ skill, onAttention }: { skill: SkillDetail; onAttention: (agentId: string) => void }) {
  // Which agent extensions are in use: an agent out of use is not among the skill's agents.
  useEffect(() => {
    if (!extensionsView.data.value && !extensionsView.loading.value) void extensionsView.reload();
  }, []);
  const outOfUse = useAgentsOutOfUse(skill, extensionsView.data.value);
  return (
    <>
      <Applications skill={skill} outOfUse={outOfUse} onAttention={onAttention} />
      <Document skill={skill} />
      <Source skill={skill} />
      <Versions skill={skill} outOfUse={outOfUse} />
    </>
  );
}

export function SkillDetailPanel({ onAttention }: { onAttention: (agentId: string) => void }) {
  const removing = useSignal(false);
  const pane = useRef<HTMLElement>(null);
  const skill = detail.data.value;
  // Another skill chosen opens at its top; the same skill read again keeps the place.
  const chosen = selectedId.value;
  const shownId = useRef(chosen);
  useEffect(() => {
    if (shownId.current === chosen) return;
    shownId.current = chosen;
    if (pane.current) pane.current.scrollTop = 0;
  }, [chosen]);
  // The panel is drawn again when the user comes back to Skills with a skill chosen: its detail
  // is read again then, since the library copy may have been edited through an agent's link
  // meanwhile. A skill just chosen is being read already.
  useEffect(() => {
    if (detail.data.value !== null && !detail.loading.value) void detail.reload();
  }, []);
  const close = () => {
    const focused = document.activeElement as HTMLElement | null;
    const inside = !!focused && !!pane.current?.contains(focused);
    selectSkill(null);
    if (inside) queueMicrotask(focusList);
  };
  return (
    <aside
      ref={pane}
      class="detail-pane"
      aria-label={t('skills.detail')}
      data-testid="skill-detail"
      onKeyDown={(event) => {
        if (event.key === 'Escape' && !(event.target as HTMLElement).closest('.dialog')) close();
      }}
    >
      {detail.error.value && !skill ? <ErrorNotice error={detail.error.value} onRetry={() => void detail.reload()} /> : null}
      {/* A link or a mount inside the library copy is the user's to take away: then the detail is read again. */}
      {detail.error.value && !skill && ['center_content_link', 'center_content_mount'].includes(errorCode(detail.error.value) ?? '') ? (
        <div class="row">
          <button type="button" class="button" data-testid="detail-look-again" onClick={() => void detail.reload()}>
            {t('action.lookAgain')}
          </button>
        </div>
      ) : null}
      {!skill && !detail.error.value ? <Loading /> : null}
      {skill ? (
        <>
          <header class="detail-header">
            <div>
              <h2 data-testid="detail-name">{skill.name}</h2>
              {skill.description ? <p>{skill.description}</p> : null}
              <TranslatedDescription skill={skill} />
              {skill.contentHealth !== 'ready' ? (
                <p class="quiet">{t(`health.${skill.contentHealth}`)}</p>
              ) : null}
            </div>
            <button type="button" class="icon-button" aria-label={t('action.close')} onClick={close}>
              <Icon name="close" />
            </button>
          </header>
          <ExportedNotice centerId={skill.id} />
          <SkillSections skill={skill} onAttention={onAttention} />
          <Originals skill={skill} />
          <section class="detail-section">
            <button type="button" class="button button-danger" data-testid="remove-skill" onClick={() => (removing.value = true)}>
              <Icon name="trash" /> {t('skills.remove')}
            </button>
          </section>
          {removing.value ? (
            <RemoveSkillDialog
              centerId={skill.id}
              onClose={() => (removing.value = false)}
              onRemoved={() => {
                removing.value = false;
                removed(skill.id, skill.name);
              }}
            />
          ) : null}
        </>
      ) : null}
    </aside>
  );
}
