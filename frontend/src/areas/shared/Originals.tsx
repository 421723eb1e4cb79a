// The folders agents had where a library skill took their place, kept as saved originals:
// each can be put back into the agent (after a look at what that does) or exported once to a
// new folder the user chooses, after which Corvane no longer keeps it.
import { signal, useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { client, shell } from '../../client';
import type { AgentOriginal, AgentOriginalRestorePreview } from '../../client/types';
import { sources } from '../../state/discovery';
import { k_agent_provider } from '../../state/ownSkills';
import { newRequestId } from '../../state/resource';
import { checkEnded, commandApplication, detail, listedApplication, skillsView } from '../../state/skills';
import { formatSeconds, formatSecondsExactly, t } from '../../i18n';
import { BusyButton, Loading } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { errorCode } from '../../ui/errors';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';

// The folder put back is the agent's own again, yet the agent's sources list what they read
// before, when the library's link stood in its place: they are read again, the agent's own
// where the page knows them, else those of every agent. The put-back has succeeded whatever
// comes of that reading, which Sources can do again.
function readAgentFoldersAgain(agentId: string) {
  const own = sources
    .peek()
    .filter((source) => source.provider_id === k_agent_provider && (source.metadata as { agentId?: unknown } | null)?.agentId === agentId)
    .map((source) => source.id);
  void client.refresh_sources(own.length > 0 ? { sourceIds: own } : { providerId: k_agent_provider }).catch(() => undefined);
}

// A check made while the library's link stood in the folder's place found the folder gone from
// its source. It is back now: the skill shown is checked again rather than said to have left it.
// Whatever comes of the check, the put-back has succeeded; the check can be pressed again.
async function checkAgainIfShownRemoved(centerId: string) {
  const shown = detail.data.peek();
  if (!shown || shown.id !== centerId || shown.source.state !== 'source_removed') return;
  try {
    const started = await client.check_skill_source({ centerId });
    await checkEnded(started.operationId, () => false);
    void skillsView.reload();
    await detail.reload();
  } catch {
    // The detail keeps what it showed.
  }
}

function RestoreOriginalDialog({
  original,
  skillName,
  agentName,
  onClose,
}: {
  original: AgentOriginal;
  skillName: string;
  agentName: string;
  onClose: () => void;
}) {
  const preview = useSignal<AgentOriginalRestorePreview | null>(null);
  const error = useSignal<unknown>(null);
  const busy = useSignal(false);
  // The skill was withdrawn from the agent after its folder was saved: an original goes back
  // only in place of the skill's link, so putting it back applies the skill there first.
  const withdrawn = useSignal(false);
  // In that place the agent holds a folder of the library skill's very content (another tool's
  // copy, say): applying the skill keeps that one as a saved original too.
  const sameThere = useSignal(false);
  // The skill is applied, but its link is gone from the place and nothing stands there: the
  // link is made again for a moment, as for a withdrawn skill, and the folder put in its place.
  const linkMissing = useSignal(false);
  const previewed = () =>
    client.preview_agent_original_restore({ centerId: original.centerId, agentId: original.agentId, originalId: original.id });
  // Something the agent made itself stands where the library's link was: the saved folder
  // cannot go there until the user moves it away, which the dialog says with the place.
  const taken = useSignal<string | null>(null);
  const load = () => {
    preview.value = null;
    error.value = null;
    withdrawn.value = false;
    sameThere.value = false;
    linkMissing.value = false;
    taken.value = null;
    previewed()
      .then((value) => (preview.value = value))
      .catch(async (failure) => {
        if (errorCode(failure) === 'agent_conflict_stale') {
          // The list may be older than the folder: what stands in the place is read again.
          await skillsView.reload().catch(() => undefined);
          if (placeIsFree(original.centerId, original.agentId)) {
            withdrawn.value = true;
            sameThere.value = listedApplication(original.centerId, original.agentId)?.contentRelation === 'same';
            return;
          }
          if (linkIsMissing(original.centerId, original.agentId)) {
            withdrawn.value = true;
            linkMissing.value = true;
            return;
          }
          const application = listedApplication(original.centerId, original.agentId);
          if (application?.reasonCode === 'target_occupied') taken.value = application.entryPath ?? original.entryPath;
        }
        error.value = failure;
      });
  };
  useEffect(load, [original.id]);

  const restore = async () => {
    if (!preview.value && !withdrawn.value) return;
    busy.value = true;
    error.value = null;
    try {
      let confirmation = preview.value?.confirmation ?? '';
      if (withdrawn.value) {
        await commandApplication(original.centerId, original.agentId, 'enable');
        confirmation = (await previewed()).confirmation;
      }
      await client.restore_agent_original({
        request: {
          centerId: original.centerId,
          agentId: original.agentId,
          originalId: original.id,
          confirmation,
          requestId: newRequestId(),
        },
      });
      readAgentFoldersAgain(original.agentId);
      void checkAgainIfShownRemoved(original.centerId);
      onClose();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  const shown = preview.value?.original ?? original;
  return (
    <Dialog
      title={t('originals.restoreTitle', { agent: agentName })}
      onClose={onClose}
      testid="restore-original-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={onClose}>
            {t('action.cancel')}
          </button>
          <BusyButton kind="primary" busy={busy.value} disabled={!preview.value && !withdrawn.value} onClick={restore} testid="confirm-restore-original">
            {t('originals.restore')}
          </BusyButton>
        </>
      }
    >
      {taken.value !== null ? (
        <div class="notice notice-warn" role="alert" data-testid="restore-original-taken">
          <Icon name="warning" />
          <div class="notice-body">
            <p>{t('originals.restorePlaceTaken', { agent: agentName, skill: skillName })}</p>
            <p class="mono">{taken.value}</p>
          </div>
        </div>
      ) : error.value ? (
        <ErrorNotice error={error.value} />
      ) : null}
      {errorCode(error.value) === 'agent_conflict_stale' ? (
        <div class="row">
          <button type="button" class="button" onClick={load}>
            {t('action.lookAgain')}
          </button>
        </div>
      ) : null}
      {!preview.value && !withdrawn.value && !error.value ? <Loading /> : null}
      {preview.value || withdrawn.value ? (
        <>
          <p>{t('originals.restoreText', { agent: agentName, skill: skillName })}</p>
          {withdrawn.value ? (
            <p data-testid="restore-original-withdrawn">
              {t(
                linkMissing.value ? 'originals.restoreLinkMissing' : sameThere.value ? 'originals.restoreWithdrawnSameThere' : 'originals.restoreWithdrawn',
                { agent: agentName, skill: skillName },
              )}
            </p>
          ) : null}
          <dl class="facts">
            <dt>{t('originals.place')}</dt>
            <dd class="mono">{shown.entryPath}</dd>
            <dt>{t('originals.savedAt')}</dt>
            <dd>{formatSeconds(shown.createdAt)}</dd>
          </dl>
          <p class="quiet">{t(withdrawn.value ? 'originals.restoreKeepsWithdrawn' : 'originals.restoreKeeps', { skill: skillName })}</p>
        </>
      ) : null}
    </Dialog>
  );
}

// Nothing stands in the skill's place in the agent's folder, and the skill is not applied there.
function placeIsFree(centerId: string, agentId: string): boolean {
  const application = listedApplication(centerId, agentId);
  return !!application && !application.relationExists && application.reasonCode == null && application.actions.includes('enable');
}

// Whether the skill is applied to the agent but its link is gone and nothing stands in its place:
// applying it again makes the link anew.
function linkIsMissing(centerId: string, agentId: string): boolean {
  const application = listedApplication(centerId, agentId);
  return !!application && application.relationExists && application.reasonCode === 'entry_missing' && application.actions.includes('enable');
}

// The last export, said outside the list it leaves: the list may be gone with it.
export const exportNotice = signal<{ path: string; skill: string; agent: string; centerId: string; agentId: string } | null>(null);

// It stands at the top of a panel the user has scrolled down to export: it is brought into
// view when it appears, or the user would not see that it went. Only the skill's or the agent's
// panel it is about shows it.
export function ExportedNotice({ centerId, agentId }: { centerId?: string; agentId?: string }) {
  const last = exportNotice.value;
  const notice = last && (centerId === undefined || last.centerId === centerId) && (agentId === undefined || last.agentId === agentId) ? last : null;
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (notice) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [notice]);
  if (!notice) return null;
  return (
    <div ref={ref} class="notice notice-good" role="status" data-testid="original-exported">
      <Icon name="check" />
      <div class="notice-body">
        <p>{t('originals.exported', { agent: notice.agent, skill: notice.skill })}</p>
        <p class="mono" data-testid="original-exported-path">
          {notice.path}
        </p>
      </div>
      <button type="button" class="button button-plain" onClick={() => (exportNotice.value = null)}>
        {t('action.dismiss')}
      </button>
    </div>
  );
}

// Exporting hands the original over: it is said before the folder is chosen.
function ExportOriginalDialog({
  skillName,
  agentName,
  applied,
  busy,
  error,
  onConfirm,
  onClose,
}: {
  skillName: string;
  agentName: string;
  // Whether the library skill is applied to the agent now: only then does it stay so.
  applied: boolean;
  busy: boolean;
  error: unknown;
  onConfirm: () => void;
  onClose: () => void;
}) {
  return (
    <Dialog
      title={t('originals.exportTitle', { agent: agentName, skill: skillName })}
      onClose={onClose}
      testid="export-original-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={onClose}>
            {t('action.cancel')}
          </button>
          <BusyButton kind="primary" busy={busy} onClick={onConfirm} testid="confirm-export-original">
            {t('originals.exportConfirm')}
          </BusyButton>
        </>
      }
    >
      <p>{t('originals.exportText', { agent: agentName, skill: skillName })}</p>
      <p>{t(applied ? 'originals.exportHandsOver' : 'originals.exportHandsOverNotApplied', { agent: agentName })}</p>
      {error ? <ErrorNotice error={error} /> : null}
    </Dialog>
  );
}

// The folder name offered for an exported copy: the skill's name and the agent's, spaces and
// slashes made dashes, the skill's name cut at a whole character where both would pass the 255
// bytes a folder's name may take.
export function exportFolderName(skill: string, agent: string): string {
  const encoder = new TextEncoder();
  const tail = `-${agent}`.replace(/[\s/]+/g, '-');
  const room = 255 - encoder.encode(tail).length;
  const characters = [...skill.replace(/[\s/]+/g, '-')];
  let bytes = encoder.encode(characters.join('')).length;
  while (bytes > room && characters.length > 0) bytes -= encoder.encode(characters.pop()!).length;
  return characters.join('') + tail;
}

export function OriginalsList({
  originals,
  skillName,
  agentName,
  label,
}: {
  originals: readonly AgentOriginal[];
  skillName: (centerId: string) => string;
  agentName: (agentId: string) => string;
  // What each row is named by: the agent (in a skill's detail) or the skill (in an agent's).
  label: 'agent' | 'skill';
}) {
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const exporting = useSignal<AgentOriginal | null>(null);
  const restoring = useSignal<AgentOriginal | null>(null);

  const exportOriginal = async (original: AgentOriginal) => {
    busy.value = original.id;
    error.value = null;
    const skill = skillName(original.centerId);
    const agent = agentName(original.agentId);
    try {
      const destination = await shell.showSaveDialog({
        title: t('originals.chooseTitle', { agent, skill }),
        defaultPath: exportFolderName(skill, agent),
      });
      if (!destination) return;
      const result = await client.export_agent_original({
        request: { centerId: original.centerId, originalId: original.id, destination, requestId: newRequestId() },
      });
      exportNotice.value = { path: result.value, skill, agent, centerId: original.centerId, agentId: original.agentId };
      exporting.value = null;
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };

  return (
    <>
      {error.value && !exporting.value ? <ErrorNotice error={error.value} /> : null}
      <ul class="originals">
        {originals.map((original) => (
          <li key={original.id} data-testid="original" data-skill={skillName(original.centerId)}>
            <strong>{label === 'agent' ? agentName(original.agentId) : skillName(original.centerId)}</strong>
            <span class="mono quiet">{original.entryPath}</span>
            {/* Folders saved from one place a few seconds apart read apart. */}
            <span class="quiet">{t('originals.savedOn', { time: formatSecondsExactly(original.createdAt) })}</span>
            <div class="row">
              <button type="button" class="button" data-testid="restore-original" onClick={() => (restoring.value = original)}>
                {t('originals.putBack')}
              </button>
              <button
                type="button"
                class="button"
                data-testid="export-original"
                onClick={() => {
                  error.value = null;
                  exporting.value = original;
                }}
              >
                {t('originals.export')}
              </button>
            </div>
          </li>
        ))}
      </ul>
      {exporting.value ? (
        <ExportOriginalDialog
          skillName={skillName(exporting.value.centerId)}
          agentName={agentName(exporting.value.agentId)}
          applied={listedApplication(exporting.value.centerId, exporting.value.agentId)?.state === 'enabled'}
          busy={busy.value === exporting.value.id}
          error={error.value}
          onConfirm={() => void exportOriginal(exporting.value!)}
          onClose={() => (exporting.value = null)}
        />
      ) : null}
      {restoring.value ? (
        <RestoreOriginalDialog
          original={restoring.value}
          skillName={skillName(restoring.value.centerId)}
          agentName={agentName(restoring.value.agentId)}
          onClose={() => (restoring.value = null)}
        />
      ) : null}
    </>
  );
}
