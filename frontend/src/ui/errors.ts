// What the user reads for a failure: the catalogue text of its public code, which says what
// happened and what to do, never an internal text; the code itself is kept for the details.
import { CallError } from '../client';
import { formatBytes, language, t, tryT } from '../i18n';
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
  // catalogue has a sentence for that.
  const named = error.field === undefined || !k_named_codes.has(error.code) ? '' : tryT(`error.${error.code}.named`, '', params);
  return { code: error.code, message: named || tryT(`error.${error.code}`, fallback, params), retryable: error.retryable };
}

const k_named_codes = new Set(['snapshot_invalid', 'snapshot_content_unavailable', 'snapshot_content_not_saved']);

function errorParams(code: string, field: string): Record<string, string> {
  if (code === 'insufficient_space' && /^[0-9]+$/.test(field)) return { size: formatBytes(Number(field)) };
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
