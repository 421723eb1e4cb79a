// The words for what the account records name by key: a place in the library snapshot, a
// change an import would make, where a saved source lived, how the state before an import
// was kept, and the codes of problems that come inside the records.
import type * as W from '../../client/types';
import { formatBytes, formatNumber, t, tryT, type MessageKey } from '../../i18n';
import { codeText } from '../../ui/errors';
import { programs } from '../../state/agents';
import { agents, skillsView } from '../../state/skills';
import { agentName } from '../../ui/AgentToggles';

// An agent named as the rest of the page names it: the agents of the library here, found or
// left out, else the agents Corvane knows how to run, which also lists those whose program is
// not on this computer (as on one a library from elsewhere is restored on).
export function agentLabel(agentId: string): string {
  const shown = [...agents.value, ...(skillsView.data.value?.leftOutAgents ?? [])];
  const agent = shown.find((entry) => entry.id === agentId);
  if (agent) return agentName(agent);
  return programs.value.find((entry) => entry.agentId === agentId)?.displayName ?? agentId;
}

export function knowsAgent(agentId: string): boolean {
  return agentLabel(agentId) !== agentId;
}

// Object keys in the snapshot are escaped names; the escapes are undone for reading.
function unescapeKey(key: string): string {
  try {
    return decodeURIComponent(key);
  } catch {
    return key;
  }
}

// Sources and the skills found in them are keyed by digests, which name nothing the user
// knows; their names are read from what the conflicts themselves show of their records.
export interface ConflictNames {
  // By source key.
  sources: ReadonlyMap<string, string>;
  // By the path of the found skill's record.
  candidates: ReadonlyMap<string, string>;
}

const k_no_names: ConflictNames = { sources: new Map(), candidates: new Map() };
const k_digest = /^[0-9a-f]{64}$/;

function nameIn(value: W.SnapshotConflictValue | undefined): string | null {
  let document: unknown = null;
  if (value?.type === 'json') document = value.value;
  else if (value?.type === 'text') {
    try {
      document = JSON.parse(value.content);
    } catch {
      return null;
    }
  }
  const name = document && typeof document === 'object' && !Array.isArray(document) ? (document as Record<string, unknown>).name : null;
  return typeof name === 'string' && name !== '' ? name : null;
}

// The names of the sources and found skills whose whole records a conflict's sides hold, and
// of the sources the preview lists.
export function conflictNames(details: readonly W.SnapshotConflictDetail[], listed: readonly W.SnapshotRestoreSource[] = []): ConflictNames {
  const sources = new Map<string, string>();
  const candidates = new Map<string, string>();
  const note = (path: string, value: W.SnapshotConflictValue) => {
    let match: RegExpMatchArray | null;
    if ((match = path.match(/^sources\/([^/]+)\/source\.json$/))) {
      const name = nameIn(value);
      if (name && !sources.has(match[1])) sources.set(match[1], name);
    } else if (/^sources\/[^/]+\/candidates\/.+\.json$/.test(path)) {
      const name = nameIn(value);
      if (name && !candidates.has(path)) candidates.set(path, name);
    }
  };
  for (const detail of details) {
    const whole = detail.conflict.pointer === '';
    for (const value of [detail.local, detail.remote, detail.base]) {
      if (value.type === 'object') {
        const folder = detail.conflict.path.replace(/\/?$/, '/');
        for (const file of value.files) note(file.path.startsWith(folder) ? file.path : folder + file.path, file.value);
      } else if (whole) note(detail.conflict.path, value);
    }
  }
  for (const source of listed) if (!sources.has(source.sourceKey)) sources.set(source.sourceKey, sourceName(source));
  return { sources, candidates };
}

function sourcePhrase(key: string, names: ConflictNames): string {
  const name = names.sources.get(key) ?? (k_digest.test(key) ? null : unescapeKey(key));
  return name ? t('conflict.place.namedSource', { name }) : t('conflict.place.someSource');
}

// The place a conflict is about, in words: the setting, the skill or its file, the subagent,
// the source. A path that ends in "/" is a whole skill, subagent or source.
export function describePlace(conflict: W.SnapshotConflict, names: ConflictNames = k_no_names): string {
  const { path, pointer } = conflict;
  if (path === '') return t('conflict.place.references');
  let match: RegExpMatchArray | null;
  let place: string;
  if (path === 'settings/preferences.json') place = t('conflict.place.preferences');
  else if ((match = path.match(/^settings\/agents\/([^/]+)\/invocation\.json$/))) {
    place = t('conflict.place.invocation', { agent: agentLabel(unescapeKey(match[1])) });
  } else if ((match = path.match(/^settings\/agents\/([^/]+)\/skill-intents\.json$/))) {
    place = t('conflict.place.intents', { agent: agentLabel(unescapeKey(match[1])) });
  } else if ((match = path.match(/^library\/skills\/([^/]+)\/content\/(.+)$/))) {
    place = t('conflict.place.skillFile', { name: unescapeKey(match[1]), file: match[2] });
  } else if ((match = path.match(/^library\/skills\/([^/]+)(?:\/|\/(?:object|content-layout)\.json)?$/))) {
    place = t('conflict.place.skill', { name: unescapeKey(match[1]) });
  } else if ((match = path.match(/^library\/subagents\/([^/]+)\/prompt\.md$/))) {
    place = t('conflict.place.subagentPrompt', { name: unescapeKey(match[1]) });
  } else if ((match = path.match(/^library\/subagents\/([^/]+)(?:\/|\/object\.json)?$/))) {
    place = t('conflict.place.subagent', { name: unescapeKey(match[1]) });
  } else if ((match = path.match(/^sources\/([^/]+)\/candidates\/(.+)\.json$/))) {
    const name = names.candidates.get(path);
    const source = sourcePhrase(match[1], names);
    place = name ? t('conflict.place.candidate', { name, source }) : t('conflict.place.candidateUnnamed', { source });
  } else if ((match = path.match(/^sources\/([^/]+)(?:\/|\/source\.json)?$/))) {
    const name = names.sources.get(match[1]) ?? (k_digest.test(match[1]) ? null : unescapeKey(match[1]));
    place = name ? t('conflict.place.source', { name }) : t('conflict.place.sourceUnnamed');
  } else place = path;
  if (pointer === '' || conflict.kind !== 'field') return place;
  return t('conflict.place.field', { place, field: settingLabel(conflict) ?? fieldName(pointer) });
}

const k_preferences = 'settings/preferences.json';

// The settings the preferences document carries, by their pointer, as the settings page names
// them; a flag Corvane keeps for itself is left out and named by its key.
const k_setting_labels: Record<string, MessageKey> = {
  '/theme': 'settings.theme',
  '/language': 'settings.language',
  '/sourceScanConcurrency': 'settings.scanConcurrency',
  '/agentInvocationConcurrency': 'settings.agentConcurrency',
  '/defaultInvocationAgentId': 'settings.defaultAgent',
};

function settingLabel(conflict: W.SnapshotConflict): string | null {
  if (conflict.path !== k_preferences) return null;
  const key = k_setting_labels[conflict.pointer];
  return key ? t(key) : null;
}

// A side's value of a setting, in the words the settings page offers it with; null where the
// value is none of those (the stored text is then shown as it is).
export function describeSettingValue(conflict: W.SnapshotConflict, value: W.Json): string | null {
  if (conflict.path !== k_preferences || conflict.kind !== 'field') return null;
  switch (conflict.pointer) {
    case '/theme':
      return value === 'system' ? t('settings.themeSystem') : value === 'light' ? t('settings.themeLight') : value === 'dark' ? t('settings.themeDark') : null;
    case '/language':
      return value === 'system' ? t('settings.languageSystem') : value === 'en' ? 'English' : value === 'zh-CN' ? '简体中文' : null;
    case '/sourceScanConcurrency':
    case '/agentInvocationConcurrency':
      return typeof value === 'number' && Number.isInteger(value) ? formatNumber(value) : null;
    case '/defaultInvocationAgentId':
      return value === null ? t('settings.noDefaultAgent') : typeof value === 'string' ? agentLabel(value) : null;
    default:
      return null;
  }
}

// A file of a conflicting object, named as the user knows it: a skill's own file by its path
// inside the skill, the records Corvane keeps beside it by what they hold.
export function describeObjectFile(objectPath: string, filePath: string, names: ConflictNames = k_no_names): { label: string; record: boolean } {
  const folder = objectPath.replace(/\/?$/, '/');
  const full = filePath.startsWith(folder) ? filePath : folder + filePath;
  const inside = full.slice(folder.length);
  const kind = folder.match(/^(library\/skills|library\/subagents|sources)\/[^/]+\/$/)?.[1] ?? null;
  if (kind === 'library/skills') {
    if (inside.startsWith('content/')) return { label: inside.slice('content/'.length), record: false };
    if (inside === 'object.json') return { label: t('conflict.file.skillRecord'), record: true };
    if (inside === 'content-layout.json') return { label: t('conflict.file.skillLayout'), record: true };
  } else if (kind === 'library/subagents') {
    if (inside === 'object.json') return { label: t('conflict.file.subagentRecord'), record: true };
    if (inside === 'prompt.md') return { label: t('conflict.file.subagentPrompt'), record: false };
  } else if (kind === 'sources') {
    if (inside === 'source.json') return { label: t('conflict.file.sourceRecord'), record: true };
    if (/^candidates\/[^/]+\.json$/.test(inside)) {
      const name = names.candidates.get(full);
      return { label: name ? t('conflict.file.candidateNamed', { name }) : t('conflict.file.candidate'), record: true };
    }
  }
  return { label: kind ? inside : filePath, record: false };
}

// Whether a snapshot path is one of the records Corvane keeps beside a skill, subagent or
// source rather than a file of the user's.
export function isRecordFile(path: string): boolean {
  return /^(?:library\/skills\/[^/]+\/(?:object|content-layout)\.json|library\/subagents\/[^/]+\/object\.json|sources\/[^/]+\/(?:source\.json|candidates\/[^/]+\.json))$/.test(path);
}

// What a reference between the library's objects points at, in words: where a skill came
// from, a skill a subagent uses. Null for a value that is not such a reference.
export function describeReference(value: W.Json, names: ConflictNames = k_no_names): string[] | null {
  const one = (entry: W.Json): string | null => {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return null;
    const record = entry as Record<string, W.Json>;
    if (typeof record.sourceKey === 'string' && typeof record.relativePath === 'string') {
      return t('conflict.reference.origin', { path: record.relativePath, source: sourcePhrase(record.sourceKey, names) });
    }
    if (record.kind === 'skill' && typeof record.name === 'string' && Object.keys(record).length === 2) {
      return t('conflict.reference.skill', { name: record.name });
    }
    return null;
  };
  if (Array.isArray(value)) {
    if (value.length === 0) return null;
    const lines = value.map(one);
    return lines.every((line): line is string => line !== null) ? lines : null;
  }
  const line = one(value);
  return line === null ? null : [line];
}

// A JSON pointer read as the names along it: "/agents/0/name" is "agents › 0 › name".
export function fieldName(pointer: string): string {
  return pointer
    .split('/')
    .slice(1)
    .map((part) => part.replace(/~1/g, '/').replace(/~0/g, '~'))
    .join(' › ');
}

// The name the back end gives the folder all agents share, saved with it in English.
const k_shared_skills_name = 'Shared skills directory';

export function changeName(change: W.SnapshotImportChange): string {
  const name = change.afterName ?? change.beforeName ?? change.key;
  return change.kind === 'source' && name === k_shared_skills_name ? t('discovery.sharedSkillsDirectory') : name;
}

// What a change is about, to stand after the word of its action: "the skill pdf-review",
// "the subagent code-reviewer (was reviewer)".
export function describeChange(change: W.SnapshotImportChange): string {
  const name = changeName(change);
  const what =
    change.kind === 'agent_configuration'
      ? t('changeKind.agent_configuration', { name: agentLabel(name) })
      : t(`changeKind.${change.kind}`, { name });
  if (change.action === 'replace' && change.beforeName && change.afterName && change.beforeName !== change.afterName) {
    return t('change.renamed', { what, before: change.beforeName });
  }
  return what;
}

export function describeLocator(locator: W.PortableLocator): string {
  switch (locator.type) {
    case 'homeRelative':
      return locator.path === '' ? t('locator.home') : t('locator.homeRelative', { path: locator.path });
    case 'originalAbsolute':
      return t('locator.originalAbsolute', { path: locator.path, platform: tryT(`platform.${locator.platform}`, locator.platform) });
    case 'remote':
      return locator.address;
    case 'providerResource':
      return t('locator.providerResource', { key: locator.key });
  }
}

// The built-in skills source is kept by Corvane itself, under its provider's one key; its
// stored name is the English one.
export function isBuiltinSource(source: Pick<W.SnapshotRestoreSource, 'name' | 'locator'>): boolean {
  return source.locator.type === 'providerResource' && source.locator.key === 'bundle' && source.name === 'Built-in Skills';
}

// The folder all agents share, which the back end names itself: a saved source keeps that name
// in English, and is shown in the interface language as the live source is.
function isSharedSkillsFolder(source: Pick<W.SnapshotRestoreSource, 'name' | 'locator'>): boolean {
  return source.locator.type === 'homeRelative' && source.locator.path === '.agents/skills' && source.name === k_shared_skills_name;
}

export function sourceName(source: Pick<W.SnapshotRestoreSource, 'name' | 'locator'>): string {
  if (isBuiltinSource(source)) return t('review.builtinSource');
  return isSharedSkillsFolder(source) ? t('discovery.sharedSkillsDirectory') : source.name;
}

// Where a saved source lived, as a line under its name.
export function describeSavedPlace(source: Pick<W.SnapshotRestoreSource, 'name' | 'locator'>): string {
  return isBuiltinSource(source) ? t('review.builtinPlace') : t('review.savedAt', { place: describeLocator(source.locator) });
}

// How the state before an import was kept, as the user will look for it.
export function describeReceipt(receipt: W.SnapshotImportProtectionReceipt): string {
  switch (receipt.type) {
    case 'localBackup':
      return t('receipt.localBackup', {
        destination: receipt.destination,
        files: formatNumber(receipt.backup.files),
        size: formatBytes(receipt.backup.bytes),
      });
    case 'cloudVersion':
      return t('receipt.cloudVersion', { revision: shortRevision(receipt.protectedRevision) });
    case 'directOverwrite':
      return t('receipt.directOverwrite');
  }
}

export function shortRevision(revision: string): string {
  return revision.slice(0, 12);
}

// The sentence for a code that comes inside a record (a source that cannot be restored, an
// object left out on this device, a failed attempt): its own, or the general one.
export function problemText(code: string): string {
  return tryT(`problem.${code}`, codeText(code));
}
