// A candidate whose name a library skill already has: both side by side, then keep the
// library skill as it is and ignore the candidate (the safe choice, first), give the library
// skill the candidate's content, or take the candidate in under a new name. A candidate of the
// library skill's very content is counted as that skill or ignored.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client } from '../../client';
import { decide } from './decisions';
import type { ContentComparison, DiscoveryConflict } from '../../client/types';
import { t, tryT } from '../../i18n';
import { BusyButton, Field, Loading } from '../../ui/common';
import { Comparison } from '../../ui/Comparison';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { describeError, errorCode } from '../../ui/errors';
import { nameRefusal } from '../../ui/nameRules';

export function NameConflictDialog({ conflict, onClose }: { conflict: DiscoveryConflict; onClose: () => void }) {
  const comparison = useSignal<ContentComparison | null>(null);
  const error = useSignal<unknown>(null);
  const busy = useSignal<string | null>(null);
  const newName = useSignal('');
  // The name last sent, which a refusal of the name is about (the field may have changed since).
  const sentName = useSignal('');
  useEffect(() => {
    client
      .compare_discovery_content({ itemId: conflict.itemId })
      .then((value) => (comparison.value = value))
      .catch((failure) => (error.value = failure));
  }, [conflict.itemId]);

  const resolve = async (resolution: 'keep' | 'use_current' | 'rename') => {
    busy.value = resolution;
    error.value = null;
    try {
      if (resolution === 'keep') await decide([conflict.itemId], 'ignored');
      else {
        await client.resolve_discovery_conflict({
          itemId: conflict.itemId,
          resolution,
          newName: resolution === 'rename' ? (sentName.value = newName.value.trim()) : null,
        });
      }
      onClose();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };

  // The library skill goes by its own name, which may differ from the found one in its capital
  // letters alone (Pdf and pdf count as one name).
  const library = conflict.existing?.name || conflict.candidateName;
  // Of the very content of the library skill, there is nothing to replace and nothing a new name
  // would keep apart: taking it in only counts it as that skill.
  const same = conflict.relation === 'same';
  return (
    <Dialog title={t('conflict.nameTitle', { name: library })} onClose={onClose} testid="name-conflict-dialog" wide>
      <p data-testid="name-conflict-text">
        {same
          ? t('conflict.nameTextSame', { name: library })
          : library === conflict.candidateName
            ? t('conflict.nameText', { name: library })
            : library.normalize('NFC') === conflict.candidateName.normalize('NFC')
              ? t('conflict.nameTextWritten', { name: library })
              : t('conflict.nameTextAlike', { name: library, candidate: conflict.candidateName })}
      </p>
      {conflict.relation ? (
        <p class="quiet">{conflict.relation === 'same' ? t('conflict.relationSame') : t('conflict.relationDifferent')}</p>
      ) : null}
      {error.value ? <ErrorNotice error={error.value} text={refusalText(error.value, sentName.value)} /> : null}
      {!comparison.value && !error.value ? <Loading /> : null}
      {comparison.value ? (
        <Comparison comparison={comparison.value} leftLabel={t('compare.library')} rightLabel={t('compare.candidate')} />
      ) : null}
      <div class="choices">
        {same ? (
          <>
            <BusyButton kind="primary" busy={busy.value === 'use_current'} disabled={busy.value !== null} onClick={() => resolve('use_current')} testid="use-current">
              {t('conflict.countAsLibrarySkill')}
            </BusyButton>
            <BusyButton busy={busy.value === 'keep'} disabled={busy.value !== null} onClick={() => resolve('keep')} testid="keep-library">
              {t('conflict.ignoreSame')}
            </BusyButton>
          </>
        ) : (
          <>
            <BusyButton kind="primary" busy={busy.value === 'keep'} disabled={busy.value !== null} onClick={() => resolve('keep')} testid="keep-library">
              {t('conflict.keepLibrarySkill')}
            </BusyButton>
            <BusyButton busy={busy.value === 'use_current'} disabled={busy.value !== null} onClick={() => resolve('use_current')} testid="use-current">
              {t('conflict.useCurrent')}
            </BusyButton>
          </>
        )}
        {same ? null : (
          <div class="row">
            <Field label={t('conflict.newName')}>
              <input
                type="text"
                value={newName.value}
                data-testid="new-name"
                onInput={(event) => (newName.value = (event.target as HTMLInputElement).value)}
                // Enter presses the button beside the field.
                onKeyDown={(event) => {
                  if (event.key !== 'Enter' || event.isComposing || busy.value !== null || newName.value.trim() === '') return;
                  event.preventDefault();
                  void resolve('rename');
                }}
              />
            </Field>
            <BusyButton busy={busy.value === 'rename'} disabled={busy.value !== null || newName.value.trim() === ''} onClick={() => resolve('rename')} testid="rename">
              {t('conflict.rename')}
            </BusyButton>
          </div>
        )}
      </div>
    </Dialog>
  );
}

// The one rule a refused new name breaks, where the page sees it.
function refusalText(error: unknown, sent: string): string | undefined {
  if (errorCode(error) !== 'invalid_skill_name') return undefined;
  const refusal = nameRefusal(sent, { leadingDot: true });
  return refusal ? tryT(`conflict.nameRefused.${refusal.rule}`, describeError(error).message, refusal) : undefined;
}
