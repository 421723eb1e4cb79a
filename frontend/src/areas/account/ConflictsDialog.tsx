// Settling a synchronization's conflicts: each conflict with its three sides and the choices
// that fit it (this computer's, the cloud's, the last agreed, removing it, writing it by hand,
// or field by field), then a preview of what the choices make of the library, then the apply.
import { useSignal } from '@preact/signals';
import { isNotInBuild } from '../../state/account';
import type * as W from '../../client/types';
import { t, tn } from '../../i18n';
import {
  canChooseFields,
  canDelete,
  canEditJson,
  canEditText,
  conflictKey,
  fieldsChoice,
  readyToApply,
  sideChoices,
  type ConflictSession,
  type Side,
} from '../../state/syncConflicts';
import { Badge, BusyButton, WorkingLine } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { conflictNames, describePlace, fieldName, isRecordFile, type ConflictNames } from './describe';
import { SideValue, ThreeSides, k_sides, sideLabel } from './ConflictSides';
import { AppliedSummary, FailureInView, FailureWithReceipt, ImportChanges, namesOf, ReviewFooter, SourceMappings } from './ImportParts';

type Mode = Side | 'delete' | 'edit' | 'fields';

function modeOf(choice: W.SnapshotConflictChoice | undefined): Mode | null {
  if (!choice) return null;
  switch (choice.type) {
    case 'local':
    case 'remote':
    case 'base':
    case 'delete':
      return choice.type;
    case 'json':
    case 'text':
      return 'edit';
    case 'fields':
      return 'fields';
  }
}

function startingText(detail: W.SnapshotConflictDetail): string {
  for (const value of [detail.local, detail.remote, detail.base]) if (value.type === 'text') return value.content;
  return '';
}

function startingJson(detail: W.SnapshotConflictDetail): string {
  for (const value of [detail.local, detail.remote, detail.base]) if (value.type === 'json') return JSON.stringify(value.value, null, 2);
  return 'null';
}

function ConflictItem({
  detail,
  session,
  decision,
  names,
}: {
  detail: W.SnapshotConflictDetail;
  session: ConflictSession;
  decision: W.SnapshotConflictDecision | null;
  names: ConflictNames;
}) {
  const key = conflictKey(detail.conflict);
  const choice = session.choices.value.get(key);
  const mode = useSignal<Mode | null>(modeOf(choice));
  const text = useSignal(choice?.type === 'text' ? choice.value : startingText(detail));
  const executable = useSignal(choice?.type === 'text' ? choice.executable : detail.local.type === 'text' && detail.local.executable);
  const json = useSignal(choice?.type === 'json' ? JSON.stringify(choice.value, null, 2) : startingJson(detail));
  const jsonInvalid = useSignal(false);
  const picks = useSignal<Record<string, Side>>({});
  const disabled = session.applying.value || session.applied.value !== null;
  const editsText = canEditText(detail);
  const editsJson = canEditJson(detail);

  const chooseEdit = () => {
    if (editsText) {
      session.choose(detail.conflict, { type: 'text', value: text.value, executable: executable.value });
      return;
    }
    try {
      const value = JSON.parse(json.value) as W.Json;
      jsonInvalid.value = false;
      session.choose(detail.conflict, { type: 'json', value });
    } catch {
      jsonInvalid.value = true;
      session.choose(detail.conflict, null);
    }
  };

  const select = (next: Mode) => {
    mode.value = next;
    if (next === 'edit') chooseEdit();
    else if (next === 'fields') session.choose(detail.conflict, fieldsChoice(detail, picks.value));
    else session.choose(detail.conflict, { type: next });
  };

  const modes: Mode[] = [...sideChoices(detail)];
  if (canDelete(detail)) modes.push('delete');
  if (editsText || editsJson) modes.push('edit');
  if (canChooseFields(detail)) modes.push('fields');

  return (
    <li class="conflict" data-testid="conflict" data-kind={detail.conflict.kind} data-path={detail.conflict.path} data-chosen={choice ? choice.type : ''}>
      <header class="conflict-head">
        <h3>{describePlace(detail.conflict, names)}</h3>
        <Badge tone={choice ? 'good' : 'warn'} icon={choice ? 'check' : 'warning'} text={choice ? t('conflict.chosen') : t('conflict.open')} />
      </header>
      <p class="quiet">{t(`conflictKind.${detail.conflict.kind}`)}</p>
      <details class="code-details" data-testid="conflict-place">
        <summary class="quiet">{t('conflict.storedAt')}</summary>
        <p class="quiet mono">
          {detail.conflict.path}
          {detail.conflict.pointer}
        </p>
      </details>
      <ThreeSides
        values={detail}
        testid="conflict-sides"
        path={detail.conflict.path}
        names={names}
        record={detail.conflict.pointer === '' && isRecordFile(detail.conflict.path)}
        conflict={detail.conflict}
      />
      <fieldset class="choices conflict-choices" disabled={disabled}>
        <legend>{t('conflict.whatToKeep')}</legend>
        {modes.map((entry) => (
          <label key={entry} class="check-field">
            <input type="radio" name={`choice-${key}`} checked={mode.value === entry} data-testid={`choose-${entry}`} onChange={() => select(entry)} />
            <span>{t(`conflict.choose.${entry}`)}</span>
          </label>
        ))}
      </fieldset>
      {mode.value === 'edit' && editsText ? (
        <div class="conflict-editor">
          <textarea class="mono" rows={10} value={text.value} data-testid="conflict-text" disabled={disabled}
            aria-label={t('conflict.choose.edit')}
            onInput={(event) => {
              text.value = (event.target as HTMLTextAreaElement).value;
              chooseEdit();
            }} />
          <label class="check-field">
            <input type="checkbox" checked={executable.value} disabled={disabled}
              onChange={(event) => {
                executable.value = (event.target as HTMLInputElement).checked;
                chooseEdit();
              }} />
            <span>{t('conflict.executable')}</span>
          </label>
        </div>
      ) : null}
      {mode.value === 'edit' && !editsText ? (
        <div class="conflict-editor">
          <textarea class="mono" rows={6} value={json.value} data-testid="conflict-json" disabled={disabled}
            aria-label={t('conflict.choose.edit')}
            onInput={(event) => {
              json.value = (event.target as HTMLTextAreaElement).value;
              chooseEdit();
            }} />
          {jsonInvalid.value ? <p class="field-error" role="alert">{t('conflict.jsonInvalid')}</p> : null}
        </div>
      ) : null}
      {mode.value === 'fields' ? (
        <table class="field-picks" data-testid="field-picks">
          <thead>
            <tr>
              <th>{t('conflict.fieldColumn')}</th>
              {k_sides.map((side) => (
                <th key={side}>{sideLabel(side)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {detail.related.map((place) => {
              const placeKey = conflictKey(place.location);
              return (
                <tr key={placeKey} data-testid="field-pick" data-pointer={place.location.pointer}>
                  <th scope="row" class="mono">{fieldName(place.location.pointer) || describePlace(place.location, names)}</th>
                  {k_sides.map((side) => (
                    <td key={side}>
                      <label class="check-field">
                        <input type="radio" name={`pick-${key}-${placeKey}`} disabled={disabled} checked={picks.value[placeKey] === side}
                          data-testid={`pick-${side}`} aria-label={`${fieldName(place.location.pointer)}: ${sideLabel(side)}`}
                          onChange={() => {
                            picks.value = { ...picks.value, [placeKey]: side };
                            session.choose(detail.conflict, fieldsChoice(detail, picks.value));
                          }} />
                        <SideValue value={place[side]} names={names} conflict={place.location} />
                      </label>
                    </td>
                  ))}
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
      {decision ? (
        <div class="conflict-result" data-testid="conflict-result">
          <h4>{t('conflict.result')}</h4>
          <SideValue value={decision.value} names={names} record={detail.conflict.pointer === '' && isRecordFile(detail.conflict.path)} conflict={detail.conflict} />
        </div>
      ) : null}
    </li>
  );
}

export function ConflictsDialog({ session, onClose }: { session: ConflictSession; onClose: () => void }) {
  const details = session.details.value;
  const shown = session.preview.value;
  const applied = session.applied.value;
  const applying = session.applying.value;
  const loading = session.loading.value;
  const chosen = details.filter((detail) => session.choices.value.has(conflictKey(detail.conflict))).length;
  const decisions = new Map((shown?.value.decisions ?? []).map((decision) => [conflictKey(decision.conflict), decision]));
  const impact = shown?.value.impact ?? null;
  const canApply = readyToApply(session);
  const names = conflictNames(details, impact?.sources);
  // Applying waits for a choice for every conflict and then for the preview of those choices:
  // the line beside the button says which of the two is still to come.
  const applyWaitsFor =
    canApply || applying || applied || details.length === 0
      ? null
      : chosen < details.length
        ? t('conflicts.applyNeedsChoices')
        : shown === null && !loading
          ? t('conflicts.applyNeedsPreview')
          : null;
  const close = () => {
    if (!applying) onClose();
  };

  let body;
  if (applied) {
    body = <AppliedSummary applied={applied} sourceNames={namesOf(impact?.sources)} changes={impact?.changes} />;
  } else {
    body = (
      <>
        <p>{t('conflicts.intro')}</p>
        <div class="notice" role="note">
          <Icon name="info" />
          <p>{t('conflicts.kept')}</p>
        </div>
        {loading && details.length === 0 ? (
          <WorkingLine text={t('conflicts.loading')} />
        ) : null}
        {details.length > 0 ? (
          <>
            <p class="quiet" data-testid="conflicts-count">{t('conflicts.chosenCount', { chosen, total: details.length })}</p>
            <ul class="conflicts">
              {details.map((detail) => (
                <ConflictItem
                  key={conflictKey(detail.conflict)}
                  detail={detail}
                  session={session}
                  decision={decisions.get(conflictKey(detail.conflict)) ?? null}
                  names={names}
                />
              ))}
            </ul>
          </>
        ) : null}
        {session.error.value && isNotInBuild(session.error.value) ? (
          <div class="notice" role="status" data-testid="conflicts-not-in-build">
            <Icon name="info" />
            <p>{t('conflicts.notInBuild')}</p>
          </div>
        ) : session.error.value ? (
          <ErrorNotice error={session.error.value} onRetry={() => void session.previewChoices()} testid="conflicts-error" />
        ) : null}
        {loading && details.length > 0 ? (
          <WorkingLine text={t('conflicts.previewing')} testid="conflicts-previewing" />
        ) : null}
        {shown && shown.value.conflicts.length > 0 && shown.resolutions.length > 0 ? (
          <p class="quiet" data-testid="conflicts-open">{tn('conflicts.stillOpen', shown.value.conflicts.length)}</p>
        ) : null}
        {impact ? (
          <>
            <ImportChanges preview={impact} />
            <SourceMappings sources={impact.sources} mappings={shown!.mappings} disabled={applying} onMap={(sourceKey, folder) => session.mapSource(sourceKey, folder)} />
          </>
        ) : null}
        {applying ? (
          <WorkingLine text={t('conflicts.applying')} testid="conflicts-applying" />
        ) : null}
        {session.applyError.value ? (
          <FailureInView error={session.applyError.value} testid="conflicts-failure">
            <FailureWithReceipt error={session.applyError.value} testid="conflicts-apply-error" changes={impact?.changes} />
          </FailureInView>
        ) : null}
      </>
    );
  }

  return (
    <Dialog
      title={t('conflicts.title')}
      onClose={close}
      testid="sync-conflicts"
      wide
      footer={
        <ReviewFooter done={applied !== null} applying={applying} onClose={close} closeTestid="conflicts-close">
          {applyWaitsFor ? (
            <span class="quiet" role="status" data-testid="conflicts-apply-waits">
              {applyWaitsFor}
            </span>
          ) : null}
          <BusyButton busy={loading && details.length > 0} disabled={chosen === 0 || shown !== null || applying} testid="conflicts-preview" onClick={() => void session.previewChoices()}>
            {t('conflicts.preview')}
          </BusyButton>
          <BusyButton kind="primary" busy={applying} disabled={!canApply} testid="conflicts-apply" onClick={() => void session.apply()}>
            {t('conflicts.apply')}
          </BusyButton>
        </ReviewFooter>
      }
    >
      {body}
    </Dialog>
  );
}
