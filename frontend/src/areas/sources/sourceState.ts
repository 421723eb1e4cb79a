// What a source's stored state means to the user, and how a failed add is told: read from the
// snapshot's records and the add call's error, without a copy of their own.
import type { SourceInputField, SourceRecord } from '../../client/types';
import { t, tryT } from '../../i18n';
import { describeError } from '../../ui/errors';
import { isAddressField, isFolderField } from './providers';

// A source restored with a library is stored as failed with this code until it is read again:
// it waits for a refresh, nothing went wrong with it.
export const k_restore_scan_required = 'source_restore_scan_required';

export const awaitsRefresh = (source: SourceRecord) =>
  source.status === 'failed' && source.last_error_code === k_restore_scan_required;

export const undecidedOf = (source: SourceRecord) => source.items.filter((item) => item.decision === 'pending').length;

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
export function describeAddFailure(error: unknown, named: string): AddFailure {
  const shown = describeError(error);
  const message = tryT(`sources.addFailed.${shown.code}`, t('sources.addFailed.other', { input: named, reason: shown.message }), { input: named });
  const correctable = !shown.retryable || k_correctable_codes.has(shown.code);
  return { message, code: shown.code, retryable: shown.retryable, correctable };
}
