// The words for what the account records name by key: a place in the library snapshot, a
// change an import would make, where a saved source lived, how the state before an import
// was kept, and the codes of problems that come inside the records.
import type * as W from '../../client/types';
import { formatBytes, formatNumber, t, tryT } from '../../i18n';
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

// The place a conflict is about, in words: the setting, the skill or its file, the subagent,
// the source.
export function describePlace(conflict: W.SnapshotConflict): string {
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
  } else if ((match = path.match(/^library\/skills\/([^/]+)(?:\/(?:object|content-layout)\.json)?$/))) {
    place = t('conflict.place.skill', { name: unescapeKey(match[1]) });
  } else if ((match = path.match(/^library\/subagents\/([^/]+)\/prompt\.md$/))) {
    place = t('conflict.place.subagentPrompt', { name: unescapeKey(match[1]) });
  } else if ((match = path.match(/^library\/subagents\/([^/]+)(?:\/object\.json)?$/))) {
    place = t('conflict.place.subagent', { name: unescapeKey(match[1]) });
  } else if ((match = path.match(/^sources\/([^/]+)\/candidates\/(.+)\.json$/))) {
    place = t('conflict.place.candidate', { source: unescapeKey(match[1]), name: unescapeKey(match[2]) });
  } else if ((match = path.match(/^sources\/([^/]+)(?:\/source\.json)?$/))) {
    place = t('conflict.place.source', { name: unescapeKey(match[1]) });
  } else place = path;
  return pointer !== '' && conflict.kind === 'field' ? t('conflict.place.field', { place, field: fieldName(pointer) }) : place;
}

// A JSON pointer read as the names along it: "/agents/0/name" is "agents › 0 › name".
export function fieldName(pointer: string): string {
  return pointer
    .split('/')
    .slice(1)
    .map((part) => part.replace(/~1/g, '/').replace(/~0/g, '~'))
    .join(' › ');
}

export function changeName(change: W.SnapshotImportChange): string {
  return change.afterName ?? change.beforeName ?? change.key;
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

export function sourceName(source: Pick<W.SnapshotRestoreSource, 'name' | 'locator'>): string {
  return isBuiltinSource(source) ? t('review.builtinSource') : source.name;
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
