// The skills a batch of decisions would take out of the library, with what each touches;
// nothing changes until the user confirms.
import { useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import type { CandidateRemoval, DecisionPreview, SkillDetail } from '../../client/types';
import { formatList, formatNumber, t, tn } from '../../i18n';
import { readSkillDetails } from '../../state/skills';
import { UnkeptChanges } from '../skills/RemoveSkillDialog';
import { BatchStop, BusyButton, ProgressBar, WorkingLine } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { confirmation, confirmedCount, confirmFailure, confirming, confirmPending, confirmStopRequested, keepConfirmed, nameOrder, stopConfirmed } from './decisions';

// What goes with one skill, naming only what there is.
function removalText(references: {
  directAgentIds: readonly string[];
  managedEntryPaths: readonly string[];
  versionCount: number;
  subagents: readonly unknown[];
}): string {
  const parts = [
    references.directAgentIds.length > 0 ? tn('discovery.removalAgents', references.directAgentIds.length) : null,
    references.managedEntryPaths.length > 0 ? tn('discovery.removalEntries', references.managedEntryPaths.length) : null,
    references.versionCount > 0 ? tn('discovery.removalVersions', references.versionCount) : null,
  ].filter((part): part is string => part !== null);
  return parts.length > 0 ? parts.join(' · ') : t('discovery.removalNothing');
}

// The skills of the preview whose library copy has changes kept nowhere else: they go with the
// skill, so each is said before the user confirms, and the confirmation waits for the reading.
// A detail that cannot be read says nothing of its skill.
function useUnkeptChanges(preview: DecisionPreview | null): { checking: boolean; unkept: ReadonlyMap<string, SkillDetail> } {
  const state = useSignal<{ of: DecisionPreview | null; checking: boolean; unkept: ReadonlyMap<string, SkillDetail> }>({
    of: null,
    checking: false,
    unkept: new Map(),
  });
  useEffect(() => {
    if (!preview) return;
    const ids = [...new Set(preview.removals.map((removal: CandidateRemoval) => removal.centerId))];
    const unkept = new Map<string, SkillDetail>();
    let stopped = false;
    state.value = { of: preview, checking: ids.length > 0, unkept };
    void readSkillDetails(
      ids,
      (skill, id) => {
        if (skill.contentHealth === 'modified') unkept.set(id, skill);
      },
      { going: () => !stopped },
    ).then(() => {
      if (!stopped) state.value = { of: preview, checking: false, unkept: new Map(unkept) };
    });
    return () => {
      stopped = true;
    };
  }, [preview]);
  // Until the reading of another preview has begun, nothing of the last one is shown.
  return state.value.of === preview ? state.value : { checking: preview !== null, unkept: new Map() };
}

// The confirmed batch at work, above the list so that it is in view: a long one counts the skills
// taken out and can be stopped between its pieces; one command says that it cannot be.
function TakingOut({ count }: { count: number }) {
  const progress = confirmedCount.value;
  if (!progress) return <WorkingLine text={tn('discovery.takingOut', count)} testid="unmanage-running" />;
  const text = t('discovery.takingOutCounted', { done: formatNumber(progress.done), total: formatNumber(progress.total) });
  return (
    <div class="row" role="status" data-testid="unmanage-running">
      <ProgressBar label={text} value={progress.done} max={progress.total} />
      <span class="quiet" data-testid="unmanage-count">{text}</span>
      <BatchStop requested={confirmStopRequested.value} onStop={stopConfirmed} testid="unmanage" />
    </div>
  );
}

// While the confirmed batch runs the dialog stays: it cannot be called back, so keeping the
// skills, the close button and Escape do nothing then, and the dialog shows that the work runs,
// then its failure; it closes once the skills are out. "Keep it" stays where the focus can
// reach it (it is only marked unavailable), so the focus stays inside the dialog meanwhile.
export function UnmanageDialog() {
  const keep = useRef<HTMLButtonElement>(null);
  const pending = confirmation.value;
  const { checking, unkept } = useUnkeptChanges(pending?.preview ?? null);
  if (!pending) return null;
  const running = confirming.value;
  const count = pending.preview.removals.length;
  const removals = [...pending.preview.removals].sort(
    (a, b) => nameOrder.compare(a.name, b.name) || nameOrder.compare(a.relativePath, b.relativePath),
  );
  // The library keeps a skill that subagents use: the batch cannot go while it holds one.
  const used = removals.filter((removal) => removal.references.subagents.length > 0);
  return (
    <Dialog
      title={tn('discovery.unmanageTitle', count)}
      onClose={keepConfirmed}
      testid="unmanage-dialog"
      footer={
        <>
          <button
            ref={keep}
            type="button"
            class="button"
            data-autofocus
            data-testid="keep-unmanage"
            aria-disabled={running ? 'true' : undefined}
            onClick={keepConfirmed}
          >
            {tn('discovery.keepSkills', count)}
          </button>
          <BusyButton
            kind="danger"
            busy={running}
            disabled={checking || used.length > 0}
            testid="confirm-unmanage"
            onClick={() => {
              // The button turns unavailable while the work runs: the focus waits on "Keep it".
              keep.current?.focus();
              void confirmPending();
            }}
          >
            {tn('discovery.unmanageConfirm', count)}
          </BusyButton>
        </>
      }
    >
      <p>{tn('discovery.unmanageIntro', count)}</p>
      {used.length > 0 ? (
        <div class="notice notice-warn" role="status" data-testid="unmanage-subagents-first">
          {used.map((removal) => (
            <p key={removal.itemId}>
              {tn('discovery.subagentsFirst', removal.references.subagents.length, {
                name: removal.name,
                subagents: formatList(removal.references.subagents.map((subagent) => subagent.name)),
              })}
            </p>
          ))}
        </div>
      ) : null}
      {running ? <TakingOut count={count} /> : null}
      <ul class="impact">
        {removals.map((removal) => (
          <li key={removal.itemId} data-testid="unmanage-removal" data-name={removal.name}>
            <strong>{removal.name}</strong>
            <div class="quiet mono">{removal.sourceLocation} · {removal.relativePath}</div>
            <div class="quiet">{removalText(removal.references)}</div>
            {unkept.has(removal.centerId) ? <UnkeptChanges skill={unkept.get(removal.centerId)!} takingOut /> : null}
          </li>
        ))}
      </ul>
      {!running && confirmFailure.value ? <ErrorNotice error={confirmFailure.value} /> : null}
    </Dialog>
  );
}
