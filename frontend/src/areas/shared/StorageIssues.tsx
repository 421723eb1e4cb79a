// Changes of managed files that were interrupted: until they are finished or rolled back the
// library cannot change, so the notice offers the one action that does it. The recovery
// announces the skills view; a view that lists the issues too (subagents) is read again by
// the caller.
import { useSignal } from '@preact/signals';
import { client } from '../../client';
import type { StorageIssue } from '../../client/types';
import { formatList, t, tn, tryT } from '../../i18n';
import { BusyButton } from '../../ui/common';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { errorCode } from '../../ui/errors';

const k_unsettled = new Set(['state_failed', 'state_incomplete']);

export async function recoverManagedState(onRecovered?: () => void) {
  await client.recover_managed_state();
  onRecovered?.();
}

// The notice names what was interrupted, each kind of change once, where the catalogue has words
// for it; a kind it does not know leaves the sentence without them.
function storageIssuesText(issues: readonly StorageIssue[]): string {
  const kinds = [...new Set(issues.map((issue) => issue.kind))];
  const words = kinds.map((kind) => tryT(`skills.storageIssue.${kind}`, ''));
  if (words.some((word) => word === '')) return tn('skills.storageIssues', issues.length);
  return tn('skills.storageIssuesNamed', issues.length, { what: formatList([...new Set(words)]) });
}

export function StorageIssues({ issues, onRecovered }: { issues: readonly StorageIssue[]; onRecovered?: () => void }) {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  if (issues.length === 0) return null;
  return (
    <div class="notice notice-warn" role="status" data-testid="storage-issues">
      <div class="notice-body">
        <p>{storageIssuesText(issues)}</p>
        {/* A change that cannot be finished or undone meets something that is no longer as the
            change left it; the general sentence about free space would send the user the wrong way. */}
        {error.value ? (
          <ErrorNotice error={error.value} text={k_unsettled.has(errorCode(error.value) ?? '') ? t('skills.recoverFailed') : undefined} />
        ) : null}
      </div>
      <BusyButton
        busy={busy.value}
        onClick={async () => {
          busy.value = true;
          error.value = null;
          try {
            await recoverManagedState(onRecovered);
          } catch (failure) {
            error.value = failure;
          } finally {
            busy.value = false;
          }
        }}
      >
        {t('skills.recover')}
      </BusyButton>
    </div>
  );
}
