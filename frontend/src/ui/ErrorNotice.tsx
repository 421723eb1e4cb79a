import type { ComponentChildren } from 'preact';
import { t } from '../i18n';
import { isStartupFailureCopy } from '../state/app';
import { describeError } from './errors';
import { Icon } from './Icon';

// The code behind a sentence, for a report: folded away under "Details".
export function CodeDetails({ code }: { code: string }) {
  return (
    <details class="code-details">
      <summary class="quiet">{t('error.details')}</summary>
      <p class="quiet code" data-testid="error-code">
        {t('error.code', { code })}
      </p>
    </details>
  );
}

// A failure shown in place: what happened and what to do, a retry where the error allows one,
// and its code under the details. `text` stands in for the code's own sentence where the screen
// knows better what came of it; `children`, what it is about, stand under the sentence.
export function ErrorNotice({
  error,
  onRetry,
  testid,
  text,
  children,
}: {
  error: unknown;
  onRetry?: () => void;
  testid?: string;
  text?: string;
  children?: ComponentChildren;
}) {
  const shown = describeError(error);
  // The library that could not be opened at start answers every command with that failure: the
  // start-up banner says it once, with what to do, and the area only points there.
  if (isStartupFailureCopy(error)) {
    return (
      <div class="notice" role="status" data-testid={testid ?? 'error-notice'} data-code={shown.code} data-startup="true">
        <Icon name="info" />
        <p class="notice-body">{t('startup.notOpen')}</p>
      </div>
    );
  }
  return (
    <div class="notice notice-error" role="alert" data-testid={testid ?? 'error-notice'} data-code={shown.code}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{text ?? shown.message}</p>
        {children}
        <CodeDetails code={shown.code} />
      </div>
      {onRetry && shown.retryable ? (
        <button type="button" class="button" onClick={onRetry}>
          {t('action.retry')}
        </button>
      ) : null}
    </div>
  );
}
