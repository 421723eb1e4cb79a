// What the user reads for a failure: the catalogue text of its public code, which says what
// happened and what to do, never an internal text; the code itself is kept for the details.
import { CallError } from '../client';
import { formatBytes, formatList, formatNumber, language, t, tn, tryT, type MessageKey } from '../i18n';
import type { ApiError } from '../client/types';

export interface ShownError {
  code: string;
  message: string;
  retryable: boolean;
}

const k_default_public_message = 'The operation could not be completed.';

export function describeApiError(error: ApiError): ShownError {
  // The catalogue speaks first, in either language. Where it has no text for the code, the
  // back end's public message stands in English when it says more than its default text.
  const specific =
    error.message !== '' && error.message !== error.code && error.message !== k_default_public_message;
  const fallback = language.value === 'en' && specific ? error.message : t('error.default');
  // A start-up failure in the data folder names its path there, for the sentence to show; an
  // intake refused for want of space names the bytes it needs.
  const params = error.field === undefined ? undefined : errorParams(error.code, error.field);
  // A refusal about one record of the library (a skill a backup cannot hold) names it where the
  // catalogue has a sentence for that; one about a file or folder of a skill names that entry.
  const named =
    error.field === undefined
      ? ''
      : k_named_codes.has(error.code)
        ? tryT(`error.${error.code}.named`, '', params)
        : error.code === 'network'
          ? tryT(`error.network.${error.field}`, '')
          : entryText(error.code, error.field);
  return { code: error.code, message: listedText(error) || named || tryT(`error.${error.code}`, fallback, params), retryable: error.retryable };
}

// A backup or a synchronization refused for content paths that the backup cannot carry lists
// the skills that hold one, in `field`: a line each ("\n" between them), each of three columns
// split by a tab: the skill's name, its first such path (up to the file or folder refused), and
// "git" where that is named .git or "name" where it is a name other systems cannot keep. The
// back end (libs/bootstrap/src/public_error.cpp) lists the first ten, cuts long names and paths,
// leaves no control character inside a column, and ends a longer list with a line of an empty
// name and the numbers of the others: of those with .git, then of those with such a name. A
// field without a tab is one skill's name alone, as it was once sent.
export interface UnsafeSkill {
  name: string;
  path: string;
  // Named .git: the skill can only leave the library; else a file or folder to rename.
  git: boolean;
  // The skill's own name is too long for a backup (`path` empty): it can only leave the library.
  long?: boolean;
  // The skill's own name is one other systems cannot keep (`path` empty): it can only leave the
  // library, to come back under its source folder's new name.
  own?: boolean;
  // A subagent, not a skill, whose name a backup cannot carry (`path` empty): it is renamed.
  subagent?: boolean;
}

interface ListedUnsafeSkills {
  skills: UnsafeSkill[];
  // The records not listed, of each kind.
  more: { git: number; name: number; long: number; own: number; subagent: number };
}

function listedUnsafeSkills(field: string): ListedUnsafeSkills | null {
  if (!field.includes('\t')) return null;
  const listed: ListedUnsafeSkills = { skills: [], more: { git: 0, name: 0, long: 0, own: 0, subagent: 0 } };
  const counts = /^[0-9]+$/;
  for (const line of field.split('\n')) {
    if (line === '') continue;
    const [name = '', path = '', reason = '', long = '0', own = '0', subagent = '0'] = line.split('\t');
    if (name === '' && [path, reason, long, own, subagent].every((column) => counts.test(column))) {
      listed.more.git += Number(path);
      listed.more.name += Number(reason);
      listed.more.long += Number(long);
      listed.more.own += Number(own);
      listed.more.subagent += Number(subagent);
      continue;
    }
    if (reason === 'long' || reason === 'own' || reason === 'subagent') {
      listed.skills.push({ name, path: '', git: false, [reason]: true });
      continue;
    }
    const last = path.slice(path.lastIndexOf('/') + 1).trim().toLowerCase();
    listed.skills.push({ name, path, git: reason === 'git' || (reason !== 'name' && last === '.git') });
  }
  return listed;
}

export function unsafeSkills(field: string): UnsafeSkill[] | null {
  return listedUnsafeSkills(field)?.skills ?? null;
}

// An import (a restore, a synchronization) refused for what is in the way in the agents' skills
// folders names those entries in `field`: a line each ("\n" between them), the agent and the
// entry's path split by a tab, the path's start cut (with an ellipsis) where it is long. The back
// end (libs/bootstrap/src/public_error.cpp) lists the first eight and ends a longer list with a
// line of an empty agent and the number of the others.
export interface EntryInTheWay {
  agentId: string;
  path: string;
}

export function entriesInTheWay(error: unknown): { entries: EntryInTheWay[]; more: number } | null {
  const api = error instanceof CallError ? error.api : null;
  if (api?.code !== 'snapshot_import_device_conflict' || api.field === undefined || !api.field.includes('\t')) return null;
  const listed = { entries: [] as EntryInTheWay[], more: 0 };
  for (const line of api.field.split('\n')) {
    const tab = line.indexOf('\t');
    if (tab < 0) continue;
    const agentId = line.slice(0, tab);
    const path = line.slice(tab + 1);
    if (agentId === '' && /^[0-9]+$/.test(path)) listed.more += Number(path);
    else if (path !== '') listed.entries.push({ agentId, path });
  }
  return listed.entries.length > 0 ? listed : null;
}

// At most this many skills are named in one refusal; the rest are counted.
const k_unsafe_skills_named = 10;

function listedText(error: ApiError): string {
  if (error.code !== 'snapshot_invalid' || error.field === undefined) return '';
  const listed = listedUnsafeSkills(error.field);
  if (!listed || listed.skills.length === 0) return '';
  const { skills, more } = listed;
  const named = skills.slice(0, k_unsafe_skills_named);
  const kindOf = (skill: UnsafeSkill) => (skill.subagent ? 'subagent' : skill.long ? 'long' : skill.own ? 'own' : skill.git ? 'git' : 'name');
  const keys = {
    git: 'error.snapshot_invalid.gitFolder',
    name: 'error.snapshot_invalid.badName',
    long: 'error.snapshot_invalid.longName',
    own: 'error.snapshot_invalid.ownName',
    subagent: 'error.snapshot_invalid.subagentName',
  } as const;
  const said = (kind: keyof typeof keys) => {
    const all = skills.filter((skill) => kindOf(skill) === kind).length + more[kind];
    if (all === 0) return [];
    const shown = named
      .filter((skill) => kindOf(skill) === kind)
      .map((skill) => (kind === 'git' || kind === 'name' ? t('backup.unsafeSkill', { name: skill.name, path: skill.path }) : t('backup.unsafeSkillName', { name: skill.name })));
    if (all > shown.length) shown.push(tn(kind === 'subagent' ? 'error.snapshot_invalid.moreSubagents' : 'error.snapshot_invalid.more', all - shown.length));
    return [tn(keys[kind], all, { skills: formatList(shown) })];
  };
  const gap = language.value === 'zh-CN' ? '' : ' ';
  const reasons = (['git', 'name', 'long', 'own'] as const).flatMap(said);
  // Subagents are told apart from the skills the count is of.
  const subagents = said('subagent');
  // A skill listed for two reasons (a file and its own name) is one skill.
  const skillCount = new Set(skills.filter((skill) => !skill.subagent).map((skill) => skill.name)).size + more.git + more.name + more.long + more.own;
  if (skillCount === 0) return tn('error.snapshot_invalid.subagentsOnly', skills.length + more.subagent, { reasons: subagents.join(gap) });
  return tn('error.snapshot_invalid.skills', skillCount, { reasons: [...reasons, ...subagents].join(gap) });
}

const k_named_codes = new Set(['snapshot_invalid', 'snapshot_content_unavailable', 'snapshot_content_not_saved', 'stored_content_edited', 'extension_state_invalid', 'extension_io']);

// A skill's content refused for one of its files or folders (a link, a special file, a name
// other computers cannot keep, a skill inside it, a file over the size a skill may hold) names
// that entry after a tab in `field`: the candidate's id, a tab, and the entry's path inside the
// skill's folder ("/"-separated); the id is empty where the refusal is about no candidate. A
// field without a tab is an id alone (the candidate a take-in refused, the source a refresh
// could not read) or a source's whole folder, as sent before, and names no entry.
const k_entry_named: ReadonlyMap<string, MessageKey> = new Map([
  ['unsafe_content', 'error.unsafe_content.named'],
  ['skill_too_large', 'error.skill_too_large.file'],
]);

// The candidate a refusal names in `field`: all of it, or what comes before the tab that
// separates the refused entry's path.
export function fieldTarget(field: string | undefined): string | undefined {
  if (field === undefined) return undefined;
  const tab = field.indexOf('\t');
  return tab < 0 ? field : field.slice(0, tab);
}

// What follows the tab of such a field; empty where there is none.
function entryPath(field: string): string {
  const tab = field.indexOf('\t');
  return tab < 0 ? '' : field.slice(tab + 1);
}

// The path of the file or folder a refusal names inside the skill's folder; null where it names
// none.
export function refusedEntry(error: unknown): string | null {
  const api = error instanceof CallError ? error.api : null;
  if (!api || !k_entry_named.has(api.code) || api.field === undefined) return null;
  return entryPath(api.field) || null;
}

function entryText(code: string, field: string): string {
  const key = k_entry_named.get(code);
  const path = entryPath(field);
  return key !== undefined && path !== '' ? t(key, { path }) : '';
}

function errorParams(code: string, field: string): Record<string, string> {
  if (code === 'insufficient_space' && /^[0-9]+$/.test(field)) return { size: formatBytes(Number(field)) };
  if (code === 'insufficient_file_slots' && /^[0-9]+$/.test(field)) return { count: formatNumber(Number(field)) };
  if (k_named_codes.has(code)) return { name: field };
  return { path: field };
}

export function describeError(error: unknown): ShownError {
  if (error instanceof CallError) {
    if (error.failure.kind === 'api') return describeApiError(error.failure.error);
    if (error.failure.kind === 'refused') {
      return { code: 'invalid_request', message: t('error.invalid_request'), retryable: false };
    }
    return { code: 'bridge_unavailable', message: t('error.bridge_unavailable'), retryable: true };
  }
  // An error value carried inside a result (a source's last failure, a candidate's read issue).
  if (typeof error === 'object' && error !== null && typeof (error as ApiError).code === 'string') {
    const value = error as ApiError;
    return describeApiError({
      code: value.code,
      message: value.message ?? '',
      retryable: value.retryable === true,
      ...(typeof value.field === 'string' ? { field: value.field } : {}),
    });
  }
  return { code: 'internal', message: t('error.default'), retryable: false };
}

// The sentence for a code that comes inside a view (a reason, an agent's state): the
// catalogue's text of the code, else the general one.
export function codeText(code: string): string {
  return tryT(`error.${code}`, t('error.default'));
}

export function errorCode(error: unknown): string | null {
  return error instanceof CallError ? error.code : null;
}
