import { t } from '../i18n';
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
// and its code under the details.
export function ErrorNotice({
  error,
  onRetry,
  testid,
}: {
  error: unknown;
  onRetry?: () => void;
  testid?: string;
}) {
  const shown = describeError(error);
  return (
    <div class="notice notice-error" role="alert" data-testid={testid ?? 'error-notice'} data-code={shown.code}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{shown.message}</p>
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
