// The skills library as the back end last reported it, the list's filters and selection,
// and the detail of the chosen skill. Every change goes through a command; the views are
// read again when the back end says the library changed.
import { computed, effect, signal, untracked } from '@preact/signals';
import { client, events, invalidationQuery } from '../client';
import type {
  AgentApplicationState,
  AgentDescriptor,
  ApplicationStateName,
  ContentSourceSnapshot,
  SkillApplication,
  SkillDetail,
  SkillSummary,
  SourceOperation,
} from '../client/types';
import { newRequestId, resource } from './resource';
import { CallError } from '../client/transport';
import { searchForm } from '../ui/search';

const errorCode = (error: unknown) => (error instanceof CallError ? error.code : null);

// A read taken while the page's own changes run may show one of them as an unfinished change;
// the list is read once more when they end, whoever asked for this read.
export const skillsView = resource(() => {
  if (ownChangesRunning > 0) askedMeanwhile = true;
  else if (batchesRunning > 0) invalidatedDuringBatch = true;
  return client.skills_snapshot({});
});

export type StateFilter = 'all' | 'applied' | 'not_applied' | 'needs_attention' | 'unavailable';

export const search = signal('');
export const agentFilter = signal<string>('all');
export const stateFilter = signal<StateFilter>('all');
export const selectedId = signal<string | null>(null);
// The name of the skill just removed from the library, said above the list until the
// user dismisses it or leaves the area.
export const removedSkill = signal<string | null>(null);
export const checked = signal<ReadonlySet<string>>(new Set());

export const agents = computed<AgentDescriptor[]>(() =>
  [...(skillsView.data.value?.agents ?? [])].sort((a, b) => a.order - b.order),
);

function matchesState(applications: SkillApplication[], filter: StateFilter): boolean {
  if (filter === 'all') return true;
  const wanted: Record<Exclude<StateFilter, 'all'>, ApplicationStateName[]> = {
    applied: ['enabled'],
    not_applied: ['disabled'],
    needs_attention: ['needs_attention'],
    unavailable: ['unavailable'],
  };
  return applications.some((entry) => wanted[filter].includes(entry.application.state));
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// The skills the list shows, in name order; the filters are applied on every keystroke.
export function filterSkills(
  skills: readonly SkillSummary[],
  text: string,
  agentId: string,
  state: StateFilter,
): SkillSummary[] {
  const needle = searchForm(text.trim());
  return skills
    .filter((skill) => {
      if (needle && !searchForm(skill.name).includes(needle)) return false;
      const applications =
        agentId === 'all' ? skill.applications : skill.applications.filter((a) => a.agent.id === agentId);
      return matchesState(applications, state);
    })
    .sort((a, b) => collator.compare(a.name, b.name));
}

export const visibleSkills = computed(() =>
  filterSkills(skillsView.data.value?.skills ?? [], search.value, agentFilter.value, stateFilter.value),
);

export const detail = resource(async () => {
  const id = selectedId.value;
  return id ? client.skill_detail({ centerId: id }) : null;
});

// Reads the details of many skills, a few at a time, handing each to `each` as it comes, or its
// failure to `failed` (a detail that cannot be read is otherwise passed over). No further skill
// is asked for once `going` says no.
export async function readSkillDetails(
  ids: readonly string[],
  each: (detail: SkillDetail, id: string) => void,
  { parallel = 4, failed, going }: { parallel?: number; failed?: (id: string, error: unknown) => void; going?: () => boolean } = {},
): Promise<void> {
  let next = 0;
  const reader = async () => {
    while (next < ids.length && (!going || going())) {
      const id = ids[next++]!;
      try {
        each(await client.skill_detail({ centerId: id }), id);
      } catch (error) {
        failed?.(id, error);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, ids.length) }, reader));
}

// Choosing the skill already shown reads its detail again: the library copy may have been
// edited through an agent's link since, and nothing announces that.
export function selectSkill(id: string | null) {
  if (selectedId.value === id) {
    if (id) void detail.reload();
    return;
  }
  selectedId.value = id;
  detail.data.value = null;
  void detail.reload();
}

// A skill opened from another area is shown in the list beside its detail: a search or filter
// that would hide it gives way.
export function showSkill(id: string) {
  if (!visibleSkills.value.some((skill) => skill.id === id)) {
    search.value = '';
    agentFilter.value = 'all';
    stateFilter.value = 'all';
  }
  selectSkill(id);
}

// The library copies the user chose to keep as they are against a check of their source, for
// the life of the window. Keeping sends no command, so the back end still records the
// conflict; the answer stands for the check it was given to (the library content the check
// compared and the content it found in the source), and a check that finds either changed asks
// again.
type CheckedSource = Pick<ContentSourceSnapshot, 'checkedArtifactHash' | 'observedContentHash'>;
export const keptLibraryCopies = signal<ReadonlySet<string>>(new Set());
const keptKey = (centerId: string, source: CheckedSource) =>
  `${centerId}\u0000${source.checkedArtifactHash ?? ''}\u0000${source.observedContentHash ?? ''}`;

export const libraryCopyKept = (centerId: string, source: CheckedSource) => keptLibraryCopies.value.has(keptKey(centerId, source));

export function keepLibraryCopy(centerId: string, source: CheckedSource, kept: boolean) {
  const next = new Set(keptLibraryCopies.value);
  if (kept) next.add(keptKey(centerId, source));
  else next.delete(keptKey(centerId, source));
  keptLibraryCopies.value = next;
}

export function toggleChecked(id: string) {
  const next = new Set(checked.value);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  setChecked(next);
}

export function setChecked(ids: Iterable<string>) {
  checked.value = new Set(ids);
  // A new selection is the user's next step: the last batch's count is no longer the news.
  if (checked.value.size > 0) batchCompleted.value = null;
}

// A skill's place in one agent, as a key of the sets below.
const placeKey = (centerId: string, agentId: string) => `${centerId}\u0000${agentId}`;

// Which skill and agent pairs have a change under way, so their toggles show it.
export const pending = signal<ReadonlySet<string>>(new Set());
export const isPending = (centerId: string, agentId: string) =>
  pending.value.has(placeKey(centerId, agentId));

function markPending(key: string, on: boolean) {
  const next = new Set(pending.value);
  if (on) next.add(key);
  else next.delete(key);
  pending.value = next;
}

export async function commandApplication(
  centerId: string,
  agentId: string,
  command: 'enable' | 'disable',
) {
  const key = placeKey(centerId, agentId);
  markPending(key, true);
  try {
    const listed = listedApplication(centerId, agentId);
    if (command === 'enable' && (await holdsOwnCopy(centerId, agentId, listed))) {
      const kept = await applyKeepingOwnCopy(centerId, agentId);
      // Said as a batch says it: where the agent's folder is kept, to put back or export.
      batchKept.value = [...batchKept.value.filter((entry) => entry.centerId !== centerId || entry.agentId !== agentId), { centerId, agentId }];
      return kept;
    }
    return await ownChange(() => client.command_skill_application({ centerId, agentId, command }));
  } catch (failure) {
    // Asked of one agent, "no requested agent is available" is about that agent (left out, its
    // program gone since the list was read), not a computer without agents.
    if (failure instanceof CallError && failure.api?.code === 'no_detected_agents') {
      throw new CallError(failure.command, { kind: 'api', error: { ...failure.api, code: 'agent_unavailable' } });
    }
    throw failure;
  } finally {
    markPending(key, false);
  }
}

// Whether the agent's own folder at the skill's name holds the skill's very content, so that an
// apply keeps it as the agent's own copy. Where the list shows the place free, the agent's folder
// is asked again: the user may have put such a folder there since the list was read (after a
// withdraw, say), which applied as it is would be taken into the library's link and gone.
async function holdsOwnCopy(centerId: string, agentId: string, listed: AgentApplicationState | null): Promise<boolean> {
  if (listed && isSameContentCopy(listed)) return true;
  if (listed && (listed.relationExists || listed.reasonCode != null)) return false;
  try {
    const fresh = await client.skill_detail({ centerId });
    const application = fresh.applications?.find((entry) => entry.agent.id === agentId)?.application;
    return !!application && isSameContentCopy(application);
  } catch {
    return false;
  }
}

// What the list last showed of a skill in one agent, if the list holds the skill.
export function listedApplication(centerId: string, agentId: string): AgentApplicationState | null {
  const skill = skillsView.data.value?.skills.find((entry) => entry.id === centerId);
  return skill?.applications.find((entry) => entry.agent.id === agentId)?.application ?? null;
}

// Applies a skill to an agent whose own folder of that name holds the library skill's very
// content. Adopted as it is, the folder would become the library's link, and its files (a Git
// checkout's history among them) would then live only in the library, to go with the skill if
// it were ever removed. The agent's folder is kept as its own copy instead, to be put back or
// exported like any other, and the library's link takes its place.
async function applyKeepingOwnCopy(centerId: string, agentId: string) {
  return ownChange(async () => {
    const preview = await client.preview_agent_conflict({ centerId, agentId });
    return client.resolve_agent_conflict({
      request: {
        centerId,
        agentId,
        candidateItemId: preview.candidateItemId,
        choice: 'use_center',
        previewToken: preview.useCenterToken,
        requestId: newRequestId(),
      },
    });
  });
}

// A skill that an agent's own folder keeps out of that agent: the user decides between them.
export interface AgentDecision {
  centerId: string;
  agentId: string;
}

// An agent left out of a batch because something of its own, which is no folder to decide on,
// stands in the skill's place: the skill's link replaced while it was applied there (withdrawn
// first, then decided on), or a file.
export interface HeldPlace {
  agentId: string;
  linked: boolean;
  // Where it stands, when the list named the place.
  entryPath: string | null;
}

// The codes with which the back end refuses a change because one agent's skill folder cannot be
// written, does not lead anywhere, takes no link, or could not make one (its disk out of space
// or of file entries). A request for every agent at once is refused as a whole then; asked one
// agent at a time, the others still get the skill.
const k_root_refusals: ReadonlySet<string> = new Set(['agent_root_unwritable', 'agent_root_unavailable', 'link_unsupported', 'link_creation_failed']);

export function rootRefusalCode(error: unknown): string | null {
  const code = errorCode(error);
  return code !== null && k_root_refusals.has(code) ? code : null;
}

// An agent that refused the skill because of its skill folder, with the code it gave.
export interface RefusedAgent {
  agentId: string;
  code: string;
}

export interface BatchFailure {
  id: string;
  error: unknown;
  // The agents that kept the skill out; the other agents may have got it.
  held?: HeldPlace[];
  // The agents whose skill folder refused it; the other agents may have got it.
  refused?: RefusedAgent[];
  // The agents the skill was applied to or withdrawn from, asked one by one, before the change
  // failed for the next one: the failure is not the whole skill's.
  partly?: { command: 'enable' | 'disable'; agents: string[] };
}

export interface BatchOutcome {
  done: string[];
  // Of those done, the skills some agent got: not those every chosen agent left out with a
  // folder of its own.
  applied: string[];
  failed: BatchFailure[];
  decisions: AgentDecision[];
  // The skills a stopped batch never sent, left as they were.
  notSent: string[];
  // Where an agent's own folder of a skill's very content was kept as that agent's own copy
  // and the library skill's link took its place.
  kept: AgentDecision[];
}

// While a batch runs, the list is not read again after each of its changes but once when the
// batch ends: a hundred changes would otherwise ask for a hundred lists.
let batchesRunning = 0;
let invalidatedDuringBatch = false;

// A chosen skill that has left the library (taken out in Discovery, removed elsewhere) is
// neither in the list read again nor readable any more: the detail lets go of it rather than
// go on showing what it was.
function reloadSkills() {
  const chosen = selectedId.value;
  const list = skillsView.reload();
  if (!chosen) return;
  void Promise.all([list, detail.reload()]).then(() => {
    const view = skillsView.data.value;
    if (selectedId.value !== chosen || !view || skillsView.error.value || !detail.error.value) return;
    if (!view.skills.some((skill) => skill.id === chosen)) selectSkill(null);
  });
}

// A change of an application answers with the skill as it stands after it, so the list takes
// that row instead of reading every skill again. The back end announces each change just
// before it answers: each of the page's own changes that comes back accounts for one
// announcement made while it ran. The list is read again when more were made (something else
// changed the library meanwhile), when a change came back without its skill (the view could
// not be built, or the change failed part-way), or when the row is not in the list.
let ownChangesRunning = 0;
let unexplainedAnnouncements = 0;
let ownChangeUnshown = false;
// Something outside the page's own changes asked for the list while they ran.
let askedMeanwhile = false;
// The rows the batch's changes answered with, shown together when the batch ends.
const rowsAfterBatch = new Map<string, SkillSummary>();

function showRows(rows: Iterable<SkillSummary>): boolean {
  const view = skillsView.data.value;
  if (!view) return false;
  const byId = new Map([...rows].map((row) => [row.id, row]));
  if (byId.size === 0) return true;
  let shown = 0;
  const skills = view.skills.map((skill) => {
    const row = byId.get(skill.id);
    if (!row) return skill;
    shown += 1;
    return row;
  });
  if (shown !== byId.size) return false;
  skillsView.data.value = { ...view, skills };
  if (selectedId.value && byId.has(selectedId.value)) void detail.reload();
  return true;
}

// Reads the list again when the page was told of a change its own answers do not show.
function settleOwnChanges() {
  if (ownChangesRunning > 0) return;
  const stale = unexplainedAnnouncements > 0 || ownChangeUnshown || askedMeanwhile;
  unexplainedAnnouncements = 0;
  ownChangeUnshown = false;
  askedMeanwhile = false;
  if (!stale) return;
  if (batchesRunning > 0) invalidatedDuringBatch = true;
  else reloadSkills();
}

async function ownChange(
  call: () => Promise<{ value?: SkillSummary | null }>,
): Promise<{ value?: SkillSummary | null }> {
  ownChangesRunning += 1;
  try {
    const result = await call();
    const row = result.value ?? null;
    if (!row) ownChangeUnshown = true;
    else if (batchesRunning > 0) rowsAfterBatch.set(row.id, row);
    else if (!showRows([row])) ownChangeUnshown = true;
    return result;
  } catch (error) {
    ownChangeUnshown = true;
    throw error;
  } finally {
    ownChangesRunning -= 1;
    if (unexplainedAnnouncements > 0) unexplainedAnnouncements -= 1;
    settleOwnChanges();
  }
}

// The agents where something of their own stands where the skill would go. A skill's own
// link that is missing or out of date is not one: applying it again repairs it.
export function occupiedAgents(applications: readonly SkillApplication[]): string[] {
  return applications.filter(({ application }) => application.reasonCode === 'target_occupied').map(({ agent }) => agent.id);
}

export type ApplicationTarget = { kind: 'agent'; agentId: string } | { kind: 'all_detected' };

async function requestApplication(centerId: string, target: ApplicationTarget, command: 'enable' | 'disable', revision: string) {
  await ownChange(() =>
    client.set_skill_applications({
      request: { centerId, target, command, revision, requestId: newRequestId() },
    }),
  );
}

// Applies a skill to every agent its own folder does not hold, one request per agent, and
// answers the agents left for the user to decide on. A request for all agents at once would
// change none of them while one is occupied, or while one agent's skill folder cannot be
// written.
// A failure met agent by agent after some agents had already been changed.
class PartlyDone {
  constructor(
    readonly error: unknown,
    readonly agents: string[],
  ) {}
}

// The agents whose own folder is left for the user to decide on, those held by something else
// of their own, those whose skill folder refused the skill, and whether any agent took it. Any
// other failure stops the round, with the agents that took the skill before it.
async function applyAroundConflicts(
  centerId: string,
  applications: readonly SkillApplication[],
): Promise<{ occupied: string[]; held: HeldPlace[]; refused: RefusedAgent[]; requested: boolean; kept: string[] }> {
  const occupied = occupiedAgents(applications);
  let requested = false;
  const refused: RefusedAgent[] = [];
  const kept: string[] = [];
  const reached: string[] = [];
  for (const { agent, application, revision } of applications) {
    if (occupied.includes(agent.id) || !application.actions.includes('enable')) continue;
    try {
      if (isSameContentCopy(application)) {
        await applyKeepingOwnCopy(centerId, agent.id);
        kept.push(agent.id);
      } else await requestApplication(centerId, { kind: 'agent', agentId: agent.id }, 'enable', revision);
      requested = true;
      reached.push(agent.id);
    } catch (error) {
      const code = rootRefusalCode(error);
      if (code === null) throw reached.length > 0 ? new PartlyDone(error, reached) : error;
      refused.push({ agentId: agent.id, code });
    }
  }
  const decide = applications.filter(({ agent, application }) => occupied.includes(agent.id) && isOwnFolder(application));
  const held = applications
    .filter(({ agent, application }) => occupied.includes(agent.id) && !isOwnFolder(application))
    .map(({ agent, application }) => ({ agentId: agent.id, linked: occupiedWhereLinked(application), entryPath: application.entryPath }));
  return { occupied: decide.map(({ agent }) => agent.id), held, refused, requested, kept };
}

// A skill applied to the agent whose link there was replaced by something of the agent's own:
// it is withdrawn first, and the agent's folder is decided on after.
export function occupiedWhereLinked(application: AgentApplicationState): boolean {
  return application.relationExists && application.reasonCode === 'target_occupied' && application.actions.includes('disable');
}

// A skill not applied to the agent whose place there holds something Corvane did not make and
// never replaces: a link (another tool's, or a dotfiles link), a file, or a folder whose
// content cannot be compared. There is nothing to decide on in the page: whoever made it
// removes or moves it, and the skill can then be applied.
export function heldByOther(application: AgentApplicationState): boolean {
  return !application.relationExists && application.reasonCode === 'target_occupied' && application.contentRelation === undefined;
}

// How many skills of a batch have their change under way at once. The back end makes the
// changes one after another under its lock; with the next request already there, it starts it
// the moment one ends instead of waiting while the page takes the answer and draws the count.
const k_changes_at_once = 3;

// What one skill of a batch came to.
type SkillOutcome = {
  id: string;
  error?: unknown;
  failed: boolean;
  applied?: boolean;
  decisions: AgentDecision[];
  held?: HeldPlace[];
  refused?: RefusedAgent[];
  // The agents whose own folder of the skill's very content became their own copy.
  kept?: string[];
  // A failed skill that some agents, asked one by one, had already got (or lost) before it.
  partly?: string[];
};

// A skill whose change failed, with the agents it reached first when it went agent by agent.
function failedOutcome(id: string, error: unknown): SkillOutcome {
  if (error instanceof PartlyDone) return { id, failed: true, error: error.error, decisions: [], partly: error.agents };
  return { id, failed: true, error, decisions: [] };
}

async function applySkill(
  skill: SkillSummary | undefined,
  id: string,
  target: ApplicationTarget,
  command: 'enable' | 'disable',
): Promise<SkillOutcome> {
  const decisions: AgentDecision[] = [];
  const decide = (agentIds: readonly string[]) => {
    for (const agentId of agentIds) decisions.push({ centerId: id, agentId });
  };
  const applications = skill?.applications ?? [];
  try {
    const copies = command === 'enable' ? applications.filter(({ application }) => isSameContentCopy(application)) : [];
    if (target.kind === 'all_detected' && command === 'enable' && (occupiedAgents(applications).length > 0 || copies.length > 0)) {
      const around = await applyAroundConflicts(id, applications);
      decide(around.occupied);
      return { id, failed: false, applied: around.requested, decisions, held: around.held, refused: around.refused, kept: around.kept };
    } else if (target.kind === 'agent' && copies.some(({ agent }) => agent.id === target.agentId)) {
      await applyKeepingOwnCopy(id, target.agentId);
      return { id, failed: false, decisions, kept: [target.agentId] };
    } else {
      const revision =
        target.kind === 'agent'
          ? applications.find((entry) => entry.agent.id === target.agentId)?.revision
          : skill?.master?.revision;
      await requestApplication(id, target, command, revision ?? '');
    }
    return { id, failed: false, decisions };
  } catch (error) {
    if (error instanceof PartlyDone) return failedOutcome(id, error);
    const refusal = command === 'enable' ? rootRefusalCode(error) : null;
    if (refusal !== null && target.kind === 'agent') {
      return { id, failed: false, applied: false, decisions, refused: [{ agentId: target.agentId, code: refusal }] };
    }
    // Asks agent by agent after a refusal of the whole request; nothing changed and nothing of
    // an agent's own seen there any more leaves the refusal to say so.
    const aroundRefusal = async (chosen: () => Promise<readonly SkillApplication[]>): Promise<SkillOutcome> => {
      try {
        const around = await applyAroundConflicts(id, await chosen());
        if (!around.requested && around.occupied.length === 0 && around.held.length === 0 && around.refused.length === 0) {
          return { id, failed: true, error, decisions: [] };
        }
        decide(around.occupied);
        return { id, failed: false, applied: around.requested, decisions, held: around.held, refused: around.refused, kept: around.kept };
      } catch (again) {
        return failedOutcome(id, again);
      }
    };
    // One agent's skill folder refused the request for every agent: each agent is asked by
    // itself, and those that can take the skill get it.
    if (refusal !== null) return aroundRefusal(async () => applications);
    // An agent out of use (its extension off) that already has the skill keeps a request for
    // every agent from going ahead. The agents in use are asked one by one; where each already
    // has it, nothing is left to do.
    if (command === 'enable' && target.kind === 'all_detected' && errorCode(error) === 'agent_extension_inactive' && applications.length > 0) {
      try {
        const around = await applyAroundConflicts(id, applications);
        decide(around.occupied);
        const settled = around.occupied.length === 0 && around.held.length === 0 && around.refused.length === 0;
        return { id, failed: false, applied: around.requested || settled, decisions, held: around.held, refused: around.refused, kept: around.kept };
      } catch (again) {
        return failedOutcome(id, again);
      }
    }
    // The same for a withdrawal from every agent: each agent in use that has the skill is asked
    // by itself, as the question named them; the agent out of use keeps its link, as its page says.
    if (command === 'disable' && target.kind === 'all_detected' && errorCode(error) === 'agent_extension_inactive') {
      const applied = applications.filter(({ application }) => application.actions.includes('disable'));
      if (applied.length === 0) return { id, failed: true, error, decisions: [] };
      const withdrawn: string[] = [];
      try {
        for (const { agent, revision } of applied) {
          await requestApplication(id, { kind: 'agent', agentId: agent.id }, 'disable', revision);
          withdrawn.push(agent.id);
        }
        return { id, failed: false, decisions };
      } catch (again) {
        return failedOutcome(id, withdrawn.length > 0 ? new PartlyDone(again, withdrawn) : again);
      }
    }
    const stale = errorCode(error) === 'application_state_stale';
    if (command === 'enable' && (errorCode(error) === 'target_occupied' || stale)) {
      // The list was older than the agent's folder (a folder put there since, of the skill's
      // very content or not): the skill is read again, a folder of its content is kept as the
      // agent's own copy, one of other content is left to decide on, and the free agents get it
      // all the same. After a change of another kind (the skill withdrawn from an agent
      // meanwhile), only the agents the user saw it offered to are asked again.
      const offered = new Set(applications.filter(({ application }) => application.actions?.includes('enable') === true).map(({ agent }) => agent.id));
      return aroundRefusal(async () => {
        const fresh = (await client.skill_detail({ centerId: id })).applications;
        const reached = target.kind === 'agent' ? fresh.filter((entry) => entry.agent.id === target.agentId) : fresh;
        return stale ? reached.filter((entry) => offered.has(entry.agent.id)) : reached;
      });
    }
    return { id, failed: true, error, decisions: [] };
  }
}

// The end of one batch: once none runs, the rows its changes answered are shown, or the list is
// read when they cannot be, or when something was announced meanwhile. A batch of this area's
// own that answered no row reads the list; another area's work that answered none does not.
function endBatchReads(readWithoutRows: boolean) {
  batchesRunning -= 1;
  if (batchesRunning !== 0) return;
  const rows = [...rowsAfterBatch.values()];
  rowsAfterBatch.clear();
  if ((readWithoutRows || rows.length > 0) && !showRows(rows)) invalidatedDuringBatch = true;
  if (invalidatedDuringBatch) {
    invalidatedDuringBatch = false;
    reloadSkills();
  }
}

// Applies or withdraws several skills for one agent or every detected agent, one request per
// skill against the revision the list showed. Applying to every agent goes agent by agent
// for a skill that an agent's own folder keeps out, or that one agent's skill folder refuses,
// so the other agents still get it; an agent's own folder becomes a decision rather than a
// failure, and anything else of the agent's own in the skill's place (a replaced link, a
// file), or an agent's folder that cannot be written, a failure that names the agent and says
// what to do. A few skills are under way at once; the outcome lists them in the order asked,
// whatever order their answers came in.
// Once `stopping` says so, no further skill is sent: the changes under way end, each skill
// whole, and those never sent are answered as not sent.
export async function applyBatch(
  ids: readonly string[],
  target: ApplicationTarget,
  command: 'enable' | 'disable',
  onProgress: (done: number) => void,
  stopping: () => boolean = () => false,
): Promise<BatchOutcome> {
  const skills = new Map((skillsView.data.value?.skills ?? []).map((skill) => [skill.id, skill]));
  const outcomes: SkillOutcome[] = [];
  let next = 0;
  let ended = 0;
  const work = async () => {
    while (next < ids.length && !stopping()) {
      const index = next++;
      outcomes[index] = await applySkill(skills.get(ids[index]), ids[index], target, command);
      ended += 1;
      onProgress(ended);
    }
  };
  batchesRunning += 1;
  try {
    await Promise.all(Array.from({ length: Math.min(k_changes_at_once, ids.length) }, work));
  } finally {
    endBatchReads(true);
  }
  const outcome: BatchOutcome = { done: [], applied: [], failed: [], decisions: [], notSent: ids.slice(next), kept: [] };
  for (const entry of outcomes) {
    if (entry.failed) outcome.failed.push({ id: entry.id, error: entry.error, ...(entry.partly ? { partly: { command, agents: entry.partly } } : {}) });
    else {
      outcome.done.push(entry.id);
      if (entry.applied !== false) outcome.applied.push(entry.id);
    }
    outcome.decisions.push(...entry.decisions);
    for (const agentId of entry.kept ?? []) outcome.kept.push({ centerId: entry.id, agentId });
    if (entry.held && entry.held.length > 0) {
      outcome.failed.push({ id: entry.id, error: { code: 'target_occupied', message: '', retryable: false }, held: entry.held });
    }
    if (entry.refused && entry.refused.length > 0) {
      outcome.failed.push({ id: entry.id, error: { code: entry.refused[0].code, message: '', retryable: false }, refused: entry.refused });
    }
  }
  return outcome;
}

// Holds the list's reads while another area's work changes the library one command after
// another (a long batch of Discovery's decisions): what it announces is read once, when it ends,
// as after a batch of this area's own.
export async function holdingSkillsReads<T>(work: () => Promise<T>): Promise<T> {
  batchesRunning += 1;
  try {
    return await work();
  } finally {
    endBatchReads(false);
  }
}

// The batch the page is carrying out, and what the last one came to. They live here rather
// than in the batch bar: leaving Skills while a batch runs and coming back finds it still
// running, then its outcome.
export interface RunningBatch {
  command: 'enable' | 'disable';
  ids: ReadonlySet<string>;
  total: number;
}
export const runningBatch = signal<RunningBatch | null>(null);

// A checked skill that has left the library (removed, taken out in Discovery) is no longer
// checked once the list read again does not hold it: counted, it would pass for one the search
// hides. A running batch keeps its skills until it ends.
effect(() => {
  const view = skillsView.data.value;
  if (!view || runningBatch.value !== null) return;
  const now = checked.peek();
  const present = new Set(view.skills.map((skill) => skill.id));
  if ([...now].every((id) => present.has(id))) return;
  checked.value = new Set([...now].filter((id) => present.has(id)));
});

// How many of the running batch's skills are done: a signal of its own, so that a change done
// redraws the bar's count alone, not every row that asks whether its skill is in the batch.
export const batchDone = signal(0);
export const batchFailures = signal<BatchFailure[]>([]);
// How many skills the last batch applied, said beside the decisions it left.
export const batchApplied = signal<number | null>(null);
// The user asked the running batch to stop: it sends no further skill.
export const batchStopRequested = signal(false);
// What the last batch that was stopped came to: how many of its skills it carried out, of how
// many; the rest were never sent.
export interface StoppedBatch {
  command: 'enable' | 'disable';
  done: number;
  total: number;
  // Cut short because the page itself started again (its web process ended) while it ran: the
  // skills it had not sent yet were never sent, and `done` is how many the page had seen end
  // (those under way may have ended since, unseen).
  interrupted?: boolean;
}
export const batchStopped = signal<StoppedBatch | null>(null);

// A running batch is noted in the window's session storage, which outlives the page's process:
// a page that starts again in the middle of one says so, since the skills it had not yet sent
// were never changed and nothing else would tell the user who confirmed them all.
const k_running_batch_key = 'corvane.skills.runningBatch';

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

function noteRunningBatch(batch: StoppedBatch | null) {
  try {
    if (batch) sessionStore()?.setItem(k_running_batch_key, JSON.stringify(batch));
    else sessionStore()?.removeItem(k_running_batch_key);
  } catch {
    // Without the storage a page that starts again cannot say it; the batch itself goes on.
  }
}

// The batch an earlier page of this window left running, said once.
export function takeInterruptedBatch(): StoppedBatch | null {
  try {
    const store = sessionStore();
    const noted = store?.getItem(k_running_batch_key);
    if (!store || !noted) return null;
    store.removeItem(k_running_batch_key);
    const batch = JSON.parse(noted) as Partial<StoppedBatch>;
    if ((batch.command !== 'enable' && batch.command !== 'disable') || typeof batch.done !== 'number' || typeof batch.total !== 'number') {
      return null;
    }
    return { command: batch.command, done: batch.done, total: batch.total, interrupted: true };
  } catch {
    return null;
  }
}
batchStopped.value = takeInterruptedBatch();
// The last batch carried out whole, with nothing left to decide: how many skills it applied or
// withdrew, said until the next batch or until dismissed.
export const batchCompleted = signal<{ command: 'enable' | 'disable'; count: number } | null>(null);
// The agents' own folders the last batch kept as their own copies, each where the library
// skill's link took its place: said until the next batch or until dismissed.
export const batchKept = signal<AgentDecision[]>([]);

export function stopBatch() {
  if (runningBatch.value !== null) batchStopRequested.value = true;
}

// Of the skills `ids`, each place a withdrawal from `target` takes one away from, as the list
// shows them: the skill and the agent it is applied to there.
export function withdrawnPlaces(ids: readonly string[], target: ApplicationTarget): { skill: SkillSummary; agent: AgentDescriptor }[] {
  const chosen = new Set(ids);
  return (skillsView.data.value?.skills ?? []).flatMap((skill) =>
    chosen.has(skill.id)
      ? skill.applications
          .filter(({ agent, application }) => (target.kind === 'all_detected' || agent.id === target.agentId) && application.actions.includes('disable'))
          .map(({ agent }) => ({ skill, agent }))
      : [],
  );
}

// Of the skills `ids`, those a withdrawal from `target` takes away somewhere.
export function withdrawableIds(ids: readonly string[], target: ApplicationTarget): string[] {
  return [...new Set(withdrawnPlaces(ids, target).map(({ skill }) => skill.id))];
}

// One batch at a time: another asked for while one runs would change the same skills against
// revisions the first has already moved on from.
export async function runBatch(ids: readonly string[], target: ApplicationTarget, command: 'enable' | 'disable') {
  if (runningBatch.value !== null || ids.length === 0) return;
  runningBatch.value = { command, ids: new Set(ids), total: ids.length };
  batchDone.value = 0;
  batchFailures.value = [];
  batchDecisions.value = [];
  batchApplied.value = null;
  batchStopRequested.value = false;
  batchStopped.value = null;
  batchCompleted.value = null;
  batchKept.value = [];
  // A withdrawal is said of the skills it took from an agent: those applied where it reaches.
  const withdrawable = new Set(withdrawableIds(ids, target));
  // Counted as its question counted it: a withdrawal by the skills applied where it reaches.
  const asked = command === 'disable' ? withdrawable.size || ids.length : ids.length;
  noteRunningBatch({ command, done: 0, total: asked });
  try {
    const outcome = await applyBatch(
      ids,
      target,
      command,
      (done) => {
        batchDone.value = done;
        noteRunningBatch({ command, done, total: asked });
      },
      () => batchStopRequested.peek(),
    );
    batchFailures.value = outcome.failed;
    // An agent's folder the user chose to leave as it is is not asked about again.
    const decisions = outcome.decisions.filter(({ centerId, agentId }) => !isLeftAsItIs(centerId, agentId));
    batchDecisions.value = decisions;
    batchKept.value = outcome.kept;
    batchApplied.value = command === 'enable' ? outcome.applied.length : null;
    if (outcome.notSent.length > 0) {
      // The skills it carried out leave the selection; those it never sent stay, to be sent again.
      batchStopped.value = { command, done: outcome.done.length, total: ids.length };
      const carried = new Set(outcome.done);
      setChecked([...checked.value].filter((id) => !carried.has(id)));
    } else if (outcome.failed.length === 0) {
      // The skills the batch carried out leave the selection; those checked meanwhile stay.
      const carried = new Set(ids);
      setChecked([...checked.value].filter((id) => !carried.has(id)));
      // An apply is said of the skills it applied somewhere (not of one the user's folder left
      // as it is kept out), a withdrawal of those it took from an agent.
      const count = command === 'disable' ? outcome.done.filter((id) => withdrawable.has(id)).length : outcome.applied.length;
      if (decisions.length === 0 && count > 0) batchCompleted.value = { command, count };
    }
  } finally {
    noteRunningBatch(null);
    runningBatch.value = null;
    batchStopRequested.value = false;
  }
}

// The agents' folders can change behind the page's back: a source was refreshed, or the user
// comes back to the window from a file manager or a terminal. The list is read again then; a
// burst of such moments costs one read and at most one more (the reads never overlap), and
// none while the page's own changes run, which read it once they end. Nothing is read before
// the list was first shown: the area reads it when it opens.
export function readAgainFromOutside() {
  if (skillsView.data.value === null) {
    if (selectedId.value) void detail.reload();
    return;
  }
  if (ownChangesRunning > 0) askedMeanwhile = true;
  else if (batchesRunning > 0) invalidatedDuringBatch = true;
  else reloadSkills();
}

// Reading the whole list costs the back end time for every skill, so coming back to the window
// reads it only after the window was away for a while, and not more often than this. A return
// too soon after the last read is read when that time is up, unless the window is away again
// then: the next return reads it, however short the absence was.
const k_away_before_reading_ms = 2_000;
const k_between_return_reads_ms = 15_000;
let awaySince: number | null = null;
let lastReturnRead: number | null = null;
let returnReadLater: ReturnType<typeof setTimeout> | null = null;
let returnReadOwed = false;

function wentAway() {
  awaySince ??= Date.now();
}

function readOnReturn() {
  if (returnReadLater !== null) clearTimeout(returnReadLater);
  returnReadLater = null;
  returnReadOwed = false;
  lastReturnRead = Date.now();
  readAgainFromOutside();
}

function deferredReturnRead() {
  returnReadLater = null;
  if (awaySince !== null) returnReadOwed = true;
  else readOnReturn();
}

function cameBack() {
  const since = awaySince;
  awaySince = null;
  const now = Date.now();
  if (since === null || (now - since < k_away_before_reading_ms && !returnReadOwed)) return;
  if (lastReturnRead !== null && now - lastReturnRead < k_between_return_reads_ms) {
    returnReadLater ??= setTimeout(deferredReturnRead, lastReturnRead + k_between_return_reads_ms - now);
    return;
  }
  readOnReturn();
}

function stopReturnReads() {
  if (returnReadLater !== null) clearTimeout(returnReadLater);
  returnReadLater = null;
  returnReadOwed = false;
}

// How far apart one change's two announcements can arrive.
const k_announcements_apart_ms = 1_000;

// What the chosen skill's detail found in each agent, where its row in the list says otherwise
// for an agent both show; empty when they agree.
function detailBeyondRow(shown: SkillDetail, row: SkillSummary): string {
  const listed = new Map(row.applications.map((entry) => [entry.agent.id, entry.application]));
  const differing = shown.applications.filter(({ agent, application }) => {
    const there = listed.get(agent.id);
    return there !== undefined && (there.state !== application.state || there.reasonCode !== application.reasonCode);
  });
  return differing.map(({ agent, application }) => `${agent.id}\u0000${application.state}\u0000${application.reasonCode ?? ''}`).join('\n');
}

// The detail looks at the agents' folders each time a skill is chosen; the list may have been
// read before something changed there that nothing announces (a link whose target was deleted
// while the window stayed in front). A detail that finds an agent other than the row shows it
// reads the list again, once for each such finding, so a row never stays "Applied" beside a
// detail that says it needs a repair. Only a detail just read is compared: a row the page's own
// change has just replaced is newer than the detail shown, which is read again after it.
function followDetail(): () => void {
  let lastFinding = '';
  return effect(() => {
    const shown = detail.data.value;
    const view = skillsView.data.peek();
    if (!shown || !view || shown.id !== selectedId.peek()) return;
    const row = view.skills.find((skill) => skill.id === shown.id);
    if (!row) return;
    const finding = detailBeyondRow(shown, row);
    if (finding === '') return;
    const key = `${shown.id}\n${finding}`;
    if (key === lastFinding) return;
    lastFinding = key;
    untracked(readAgainFromOutside);
  });
}

// Follows the library's announcements; answers the function that stops following them.
export function listenToSkills(): () => void {
  // A change of the library announces the skills and then the discovery state, one after the
  // other: the list read for the first serves the second.
  let skillsAnnouncedAt = Number.NEGATIVE_INFINITY;
  const stopSkills = events['skills://invalidated']((payload) => {
    const query = invalidationQuery(payload);
    if (query !== null && query !== 'skills_snapshot') return;
    skillsAnnouncedAt = Date.now();
    if (ownChangesRunning > 0) {
      unexplainedAnnouncements += 1;
      return;
    }
    if (batchesRunning > 0) {
      invalidatedDuringBatch = true;
      return;
    }
    reloadSkills();
  });
  // A refreshed source changes a skill's detail (its source) and, for an agent's folder, the
  // skills' state in that agent.
  const stopSources = events['discovery://invalidated'](() => {
    if (Date.now() - skillsAnnouncedAt < k_announcements_apart_ms) {
      if (selectedId.value) void detail.reload();
      return;
    }
    readAgainFromOutside();
  });
  // The window given the focus back, or shown again from the tray, after it was away.
  const onFocus = (event: Event) => {
    if (event.target === window) cameBack();
  };
  const onBlur = (event: Event) => {
    if (event.target === window) wentAway();
  };
  const onVisible = () => {
    if (document.visibilityState === 'visible') cameBack();
    else wentAway();
  };
  window.addEventListener('focus', onFocus);
  window.addEventListener('blur', onBlur);
  document.addEventListener('visibilitychange', onVisible);
  const stopFollowingDetail = followDetail();
  return () => {
    stopSkills();
    stopSources();
    stopFollowingDetail();
    window.removeEventListener('focus', onFocus);
    window.removeEventListener('blur', onBlur);
    document.removeEventListener('visibilitychange', onVisible);
    stopReturnReads();
  };
}

// The toggle asks for attention rather than switching: the agent's own folder, with other
// content, stands where the skill would go (the user decides between them), or the skill's own
// link needs a repair (applying it again puts it right).
export function isAgentConflict(entry: AgentApplicationState): boolean {
  return entry.state === 'needs_attention' || (entry.reasonCode === 'target_occupied' && entry.contentRelation === 'different');
}

// Not applied, while the agent's folder already holds a folder of the skill's name with the
// library skill's content: applying keeps that folder as the agent's own copy and puts the
// library's link in its place.
export function isSameContentCopy(entry: AgentApplicationState): boolean {
  return !entry.relationExists && entry.contentRelation === 'same' && entry.actions.includes('enable');
}

// An agent's own folder of the skill's name, to decide on, as opposed to a repair of the
// skill's own link (which is also shown as needing attention).
export function isOwnFolder(entry: AgentApplicationState): boolean {
  return entry.reasonCode === 'target_occupied' && entry.contentRelation === 'different';
}

// The agents' own folders the user chose to leave as they are, by skill and agent, for the
// life of the window: nothing records that choice, and the folder stays a conflict, which the
// Skills and Agents areas then no longer ask about (each still offers to decide).
const leftFolders = signal<ReadonlySet<string>>(new Set());

export function leaveAsItIs(centerId: string, agentId: string) {
  leftFolders.value = new Set(leftFolders.value).add(placeKey(centerId, agentId));
}

export function isLeftAsItIs(centerId: string, agentId: string): boolean {
  return leftFolders.value.has(placeKey(centerId, agentId));
}

// The decisions a batch left: each stays listed while the agent's folder still stands in the
// skill's place, and goes once the list shows it settled.
export const batchDecisions = signal<AgentDecision[]>([]);
export const openDecisions = computed(() => {
  const skills = new Map((skillsView.data.value?.skills ?? []).map((skill) => [skill.id, skill]));
  return batchDecisions.value.filter(({ centerId, agentId }) => {
    const application = skills.get(centerId)?.applications.find((entry) => entry.agent.id === agentId)?.application;
    return application !== undefined && isOwnFolder(application);
  });
});

// A settled decision is forgotten, not only left unlisted: the same agent's folder standing in
// the skill's place again later (the agent's own copy put back) is a new conflict, which the
// skill's row and detail show, not the return of a batch's notice from long before. Only an
// entry the list has shown open is taken for settled: a list read before the batch's answers
// may not show the agent's folder yet. With the last entry goes the count the notice began
// with.
const seenOpen = new Set<string>();
effect(() => {
  const entries = batchDecisions.value;
  const open = new Set(openDecisions.value.map(({ centerId, agentId }) => placeKey(centerId, agentId)));
  const current = new Set(entries.map(({ centerId, agentId }) => placeKey(centerId, agentId)));
  for (const key of [...seenOpen]) if (!current.has(key)) seenOpen.delete(key);
  for (const key of open) seenOpen.add(key);
  const kept = entries.filter(({ centerId, agentId }) => {
    const key = placeKey(centerId, agentId);
    return open.has(key) || !seenOpen.has(key);
  });
  if (kept.length === entries.length) return;
  batchDecisions.value = kept;
  if (kept.length === 0) batchApplied.value = null;
});

// A check goes on after its command has answered, and nothing is announced when it ends: its
// operation is read until it has ended, and then the skill's detail, which holds the outcome.
const k_check_poll_ms = 400;

export async function checkEnded(operationId: string, stopped: () => boolean): Promise<SourceOperation | null> {
  for (;;) {
    if (stopped()) return null;
    const operation = await client.source_operation_status({ operationId });
    if (!operation || operation.state !== 'running') return operation;
    await new Promise((resolve) => setTimeout(resolve, k_check_poll_ms));
  }
}

// A check that failed before it could record what it found: its first diagnostic, as the error
// to show (the detail would go on showing the check before as if nothing had happened).
export function unrecordedCheckFailure(operation: SourceOperation | null): unknown {
  if (operation?.state !== 'failed' || operation.checkResult) return null;
  return operation.diagnostics[0] ?? { code: 'internal', message: operation.message ?? '', retryable: true };
}
