import { t } from '../i18n';
import { describeError } from './errors';
import { Icon } from './Icon';

// A failure shown in place: its message, its code, and a retry where the error allows one.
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
        <p class="quiet code" data-testid="error-code">
          {t('error.code', { code: shown.code })}
        </p>
      </div>
      {onRetry && shown.retryable ? (
        <button type="button" class="button" onClick={onRetry}>
          {t('action.retry')}
        </button>
      ) : null}
    </div>
  );
}
