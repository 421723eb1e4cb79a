// Where a found skill is, as a user would look for it: in a folder on this computer (a folder
// the user added, an agent's folder, a project), the whole path of its folder; in a repository,
// its path inside the repository; for any other kind of source, the path the source gives.
import type { SourceProviderDescriptor, StoredItem } from '../../client/types';
import { has, isFolderSource, k_local_directory_provider } from '../sources/providers';
import { k_agent_provider } from '../../state/ownSkills';

const k_project_history_provider = 'project-history';
// The sources whose locator is the folder they read, whichever way they were described.
const k_folder_providers: readonly string[] = [k_local_directory_provider, k_agent_provider, k_project_history_provider];

export type FoundAt =
  | { kind: 'folder'; path: string }
  | { kind: 'repository'; path: string; address: string }
  | { kind: 'source'; path: string };

// The skill's folder relative to what the source reads, as the scan noted it in the read token
// ("" for a source that is itself the skill's folder); none when the token does not say.
function contentPathOf(item: StoredItem): string | null {
  const token = item.read_token;
  if (typeof token !== 'object' || token === null || Array.isArray(token)) return null;
  const path = token.contentPath;
  return typeof path === 'string' ? path : null;
}

const lastPart = (path: string) => path.replace(/\/+$/, '').split('/').pop() ?? path;

// Without the token, the rule the back end reads a candidate by: a relative path that is the
// last part of the source's folder is that folder itself.
function inSource(item: StoredItem, locator: string): string {
  const content = contentPathOf(item);
  if (content !== null) return content;
  return lastPart(locator) === item.relative_path ? '' : item.relative_path;
}

export function foundAt(item: StoredItem, provider: SourceProviderDescriptor | undefined): FoundAt {
  // Without the source's folder, the skill is told by the path the source gives.
  const locator = item.source_locator ?? '';
  const folder = k_folder_providers.includes(item.source_provider_id) || isFolderSource(provider);
  if (folder && locator.startsWith('/')) {
    const relative = inSource(item, locator);
    const base = locator.length > 1 ? locator.replace(/\/+$/, '') : locator;
    return { kind: 'folder', path: relative === '' ? base : `${base === '/' ? '' : base}/${relative}` };
  }
  if (provider && has(provider, 'remote_address')) {
    return { kind: 'repository', path: contentPathOf(item) ?? item.relative_path, address: locator };
  }
  return { kind: 'source', path: item.relative_path };
}
