// What a source's stored state means to the user, and how a failed add is told: read from the
// snapshot's records and the add call's error, without a copy of their own.
import type { SourceInputField, SourceProviderDescriptor, SourceRecord } from '../../client/types';
import type { LiveOperation } from '../../state/discovery';
import { t, tryT } from '../../i18n';
import { describeError } from '../../ui/errors';
import { CallError } from '../../client';
import { isAddressField, isFolderField, isFolderSource } from './providers';
import { awaitsRefresh, offeredItems } from '../../state/sourceRecords';

export { awaitsRefresh, k_restore_scan_required } from '../../state/sourceRecords';

// A source that waits for a refresh, or that failed before it listed anything, has not read
// what it holds on this computer: what it lists is no count of its skills, nor of those of
// them in the library.
export const uncounted = (source: SourceRecord) => awaitsRefresh(source) || (source.status !== 'ready' && source.items.length === 0);

// The skills left to choose from: none of a source that failed until it is read again.
export const undecidedOf = (source: SourceRecord) => offeredItems(source).filter((item) => item.decision === 'pending').length;

// The source's skills in the library: those it lists, and those taken in from it that it no
// longer lists (a skill applied back to the agent folder it came from stands there as the
// library's link, which a read does not list).
export const managedOf = (source: SourceRecord) =>
  source.items.filter((item) => item.decision === 'managed').length + (source.absent_managed_count ?? 0);

// The value the user typed that names the source: the folder or the address, else the first
// value given.
export function namedInput(fields: readonly SourceInputField[], input: Record<string, string>): string {
  const naming = fields.find((field) => (isFolderField(field) || isAddressField(field)) && input[field.key]);
  return naming ? input[naming.key] : (Object.values(input).find((value) => value !== '') ?? '');
}

export interface AddFailure {
  // The sentence, naming what was typed.
  message: string;
  code: string;
  retryable: boolean;
  // Whether the user corrects what was typed (the form opens again with it) rather than
  // trying the same again later.
  correctable: boolean;
}

// A folder that is not there or cannot be read is corrected in the form like a malformed
// address, though trying it again later may also work.
const k_correctable_codes = new Set(['invalid_input', 'source_io']);

// Nothing was added: the sentence says so of the folder or address given, with what to do
// about it, rather than a source's own failure text (which asks for a refresh).
// An address the provider does not take is answered with what it does take (`address.hint`,
// the provider's own description of adding), when it has one.
// `folderNotWhole`: a folder was given that is not a whole path (`~/skills`, `skills`), which a
// source of folders refuses as it would any input it cannot take.
// An address without its user part, query or fragment ("https://name:token@host/…?access_token=…"
// as "https://host/…"), and whether it had any: a token pasted with an address is never said
// back. A repository's address has none of them, but for SSH's own user, `git`, which an SSH
// address keeps in place of any other user part ("ssh://git:token@host/…" as "ssh://git@host/…").
export function withoutUserPart(address: string): { address: string; had: boolean } {
  const match = /^([a-z][a-z0-9+.-]*:\/\/)([^/?#]*@)(.*)$/i.exec(address);
  const ssh = !!match && match[1].toLowerCase() === 'ssh://';
  const bare = match ? match[1] + (ssh ? 'git@' : '') + match[3] : address;
  const had = !!match && !(ssh && match[2] === 'git@');
  // No scheme or host holds "?" or "#": the first one starts the query or the fragment.
  const cut = bare.search(/[?#]/);
  return cut < 0 ? { address: bare, had } : { address: bare.slice(0, cut), had: true };
}

// `named` is said without any address's user part; `userPart`: one of the addresses had one.
export function describeAddFailure(
  error: unknown,
  named: string,
  address?: { keys: readonly string[]; hint: string },
  folderNotWhole = false,
  userPart = false,
): AddFailure {
  const shown = describeError(error);
  if (userPart && shown.code === 'invalid_input') {
    return { message: t('sources.addFailed.userPart', { input: named }), code: shown.code, retryable: false, correctable: true };
  }
  const field = error instanceof CallError ? error.api?.field : (error as { field?: unknown } | null)?.field;
  const aboutAddress =
    shown.code === 'invalid_input' &&
    !!address?.hint &&
    (field === undefined || field === null || address.keys.includes(String(field)));
  // A repository that could not be read for a reason its server gave is said with that reason.
  const networkReason = shown.code === 'network' && typeof field === 'string' ? tryT(`error.network.${field}`, '') : '';
  const message = networkReason
    ? t('sources.addFailed.networkReason', { input: named, reason: networkReason })
    : aboutAddress
    ? t('sources.addFailed.invalidAddress', { input: named, hint: address!.hint })
    : shown.code === 'invalid_input' && folderNotWhole
      ? t('sources.addFailed.folderNotWhole', { input: named, choose: t('sources.chooseFolder') })
      : tryT(`sources.addFailed.${shown.code}`, t('sources.addFailed.other', { input: named, reason: shown.message }), { input: named });
  const correctable = !shown.retryable || k_correctable_codes.has(shown.code);
  return { message, code: shown.code, retryable: shown.retryable, correctable };
}

// A folder source whose folder cannot be read any more: said with the folder and what to do,
// rather than as a source that could not be read somewhere.
// A project found in the agents' histories is a folder too, which may be gone for good.
const k_project_history_provider = 'project-history';

export function failureText(source: SourceRecord, provider: SourceProviderDescriptor | undefined): string | null {
  const folder = isFolderSource(provider) || provider?.id === k_project_history_provider;
  if (source.status !== 'failed' || !folder) return null;
  // A folder added that was replaced by a link: the source stays where it was added.
  if (source.last_error_code === 'unsafe_source' && provider!.removable) return t('sources.folderIsLink', { path: source.locator });
  if (source.last_error_code !== 'source_io') return null;
  return provider!.removable ? t('sources.folderGone', { path: source.locator }) : t('sources.folderGoneKept', { path: source.locator });
}

// The finished operations a tab keeps showing: none that a later operation on the same source
// (or the same provider as a whole) replaced, and of the rest only the latest few. Running ones
// always show. Answers what to show, in order, and the ids of the finished ones put aside.
//
// An add works on its provider: its record names no source, only its previews do (the source it
// read is the one it added), so a later refresh of that source replaces it too. A removal's
// panel tells nothing but that it ended: a later removal replaces it, whichever source it took.
export const k_kept_finished = 3;

export function shownOperations(all: readonly LiveOperation[]): { shown: LiveOperation[]; dropped: string[] } {
  const key = (providerId: string, sourceId: string) => `${providerId}\u0000${sourceId}`;
  const providerOf = (operation: LiveOperation) => operation.progress.sourceScope?.providerId ?? '';
  const scopeOf = (operation: LiveOperation) => key(providerOf(operation), operation.progress.sourceScope?.sourceId ?? '');
  // The sources an operation on a whole provider read, as its previews name them.
  const readOf = (operation: LiveOperation) =>
    operation.progress.sourceScope?.sourceId ? [] : [...operation.previews.keys()].map((sourceId) => key(providerOf(operation), sourceId));
  const removal = (operation: LiveOperation) => operation.progress.kind === 'remove_source';
  const removals = (operation: LiveOperation) => `${providerOf(operation)}\u0000\u0000remove`;
  const dropped = new Set<string>();
  let finished = 0;
  const later = new Set<string>();
  for (let index = all.length - 1; index >= 0; index -= 1) {
    const operation = all[index];
    const scope = scopeOf(operation);
    const read = readOf(operation);
    if (operation.finished) {
      const replaced =
        later.has(scope) ||
        (read.length > 0 && read.every((entry) => later.has(entry))) ||
        (removal(operation) && later.has(removals(operation)));
      if (replaced || finished >= k_kept_finished) dropped.add(operation.progress.id);
      else finished += 1;
    }
    later.add(scope);
    for (const entry of read) later.add(entry);
    if (removal(operation)) later.add(removals(operation));
  }
  return { shown: all.filter((operation) => !dropped.has(operation.progress.id)), dropped: [...dropped] };
}
