// What went wrong with the folder or address given to add, with a retry where the error allows
// one.
import { t } from '../../i18n';
import { CodeDetails } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import type { AddFailure } from './sourceState';

export function AddFailureNotice({ failure, onRetry }: { failure: AddFailure; onRetry?: () => void }) {
  return (
    <div class="notice notice-error" role="alert" data-testid="add-failed" data-code={failure.code}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{failure.message}</p>
        <CodeDetails code={failure.code} />
      </div>
      {onRetry && failure.retryable ? (
        <button type="button" class="button" data-testid="add-retry" onClick={onRetry}>
          {t('action.retry')}
        </button>
      ) : null}
    </div>
  );
}
