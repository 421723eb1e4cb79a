// Backups in a folder, with or without an account: writing the library into a new folder, and
// restoring one after looking at what it would change here.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { shell } from '../../client';
import type * as W from '../../client/types';
import { formatBytes, formatNumber, formatSecondsExactly, t, tn } from '../../i18n';
import { failureCode, isNotInBuild } from '../../state/account';
import { readAllOriginals } from '../../state/agents';
import { skillsView } from '../../state/skills';
import { backupChooserStart, exportBackup, exportDone, exportError, exportName, exportParent, exportRunning, offerBackupName } from '../../state/backup';
import { backupImport, openBackupImport } from '../../state/snapshotReview';
import { BusyButton, WorkingLine } from '../../ui/common';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { agentLabel } from './describe';
import { NewFolderFields, SubagentInstallsGo, UnsavedSkillsOf } from './ImportParts';
import { ReviewDialog } from './ReviewDialog';
import { OpenInSkills } from '../shared/OpenInSkills';

// A build without backups says so in place of an error.
function NotInBuild({ testid }: { testid: string }) {
  return (
    <div class="notice" role="status" data-testid={testid}>
      <Icon name="info" />
      <p>{t('backup.notInBuild')}</p>
    </div>
  );
}

// A backup holds the library, not the agents' own folders Corvane keeps as saved originals in
// place of which a library skill is applied: restored elsewhere, the skill's link stands where
// the agent's own folder was. Only a skill's detail lists them (read as the Agents area reads
// them, each skill once for its state).
interface HeldOriginal {
  original: W.AgentOriginal;
  skill: string;
}

async function heldOriginals(skills: readonly W.SkillSummary[]): Promise<HeldOriginal[]> {
  const names = new Map(skills.map((skill) => [skill.id, skill.name]));
  const found = (await readAllOriginals(skills)).map((original) => ({ original, skill: names.get(original.centerId) ?? original.centerId }));
  return found.sort(
    (a, b) =>
      a.skill.localeCompare(b.skill) ||
      agentLabel(a.original.agentId).localeCompare(agentLabel(b.original.agentId)) ||
      a.original.createdAt - b.original.createdAt,
  );
}

function OriginalsLeftOut() {
  const found = useSignal<HeldOriginal[] | null>(null);
  const library = skillsView.data.value;
  useEffect(() => {
    if (!library) {
      if (!skillsView.loading.value) void skillsView.reload();
      return;
    }
    let current = true;
    void heldOriginals(library.skills).then((held) => {
      if (current) found.value = held;
    });
    return () => {
      current = false;
    };
  }, [library]);
  if (found.value === null) return library ? <WorkingLine text={t('backup.findingOriginals')} testid="backup-originals-finding" /> : null;
  if (found.value.length === 0) return null;
  return (
    <div class="notice notice-warn" role="status" data-testid="backup-originals">
      <Icon name="warning" />
      <div class="notice-body">
        <p>{tn('backup.originals', found.value.length)}</p>
        <ul class="issues">
          {found.value.map(({ original, skill }) => (
            <li key={original.id} class="row" data-testid="backup-original" data-id={original.id} data-agent={original.agentId}>
              <span>{t('backup.original', { agent: agentLabel(original.agentId), skill, path: original.entryPath })}</span>
              {/* Two folders saved from one place, at different times, read apart by when. */}
              <span class="quiet">{t('originals.savedOn', { time: formatSecondsExactly(original.createdAt) })}</span>
              <OpenInSkills id={original.centerId} name={skill} testid="backup-original-open" />
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

// A backup is held to the limits a restore and the cloud library read it with; a library past
// them, or a backup that did not read back as written, is refused as an invalid backup, whose
// usual sentence speaks of choosing a backup to restore.
const k_backup_max_bytes = 268_435_456;
const k_backup_max_entries = 100_000;

function ExportInvalid() {
  return (
    <div class="notice notice-error" role="alert" data-testid="backup-export-error" data-code="snapshot_backup_invalid">
      <Icon name="warning" />
      <div class="notice-body">
        <p>{t('backup.exportInvalid', { size: formatBytes(k_backup_max_bytes), entries: formatNumber(k_backup_max_entries) })}</p>
        <CodeDetails code="snapshot_backup_invalid" />
      </div>
    </div>
  );
}

function Export() {
  const running = exportRunning.value;
  const done = exportDone.value;
  const error = exportError.value;
  useEffect(() => offerBackupName(), []);
  return (
    <section class="account-card" aria-label={t('backup.exportTitle')} data-testid="backup-export-card">
      <h2>{t('backup.exportTitle')}</h2>
      <p>{t('backup.exportText')}</p>
      <OriginalsLeftOut />
      <NewFolderFields
        testid="backup-folder"
        parent={exportParent.value}
        name={exportName.value}
        disabled={running}
        chooserTitle={t('backup.chooseParent')}
        onParent={(parent) => (exportParent.value = parent)}
        onName={(name) => (exportName.value = name)}
      />
      {running ? (
        <WorkingLine text={t('backup.exporting')} testid="backup-exporting" />
      ) : null}
      <div class="row">
        <BusyButton kind="primary" busy={running} disabled={exportParent.value === '' || exportName.value.trim() === ''} testid="backup-export" onClick={() => void exportBackup()}>
          <Icon name="folder" /> {t('backup.export')}
        </BusyButton>
      </div>
      {error ? isNotInBuild(error) ? <NotInBuild testid="backup-not-in-build" /> : (
        <>
          {failureCode(error) === 'snapshot_backup_invalid' ? (
            <ExportInvalid />
          ) : (
            <ErrorNotice error={error} onRetry={() => void exportBackup()} testid="backup-export-error" />
          )}
          <UnsavedSkillsOf error={error} />
        </>
      ) : null}
      {done ? (
        <div class="notice notice-good" role="status" data-testid="backup-exported">
          <Icon name="check" />
          <p>
            {t('backup.exported', {
              files: formatNumber(done.receipt.files),
              size: formatBytes(done.receipt.bytes),
              destination: done.destination,
            })}
          </p>
        </div>
      ) : null}
    </section>
  );
}

// A backup is a folder holding export.json with its "snapshot" folder beside it; a user who
// opened the backup and chose the folder inside it is told which folder to choose instead.
export function chosenInside(folder: string): string | null {
  const parts = folder.replace(/\/+$/, '').split('/');
  if (parts.length < 2 || parts[parts.length - 1] !== 'snapshot') return null;
  return parts.slice(0, -1).join('/') || '/';
}

function Import() {
  const error = useSignal<unknown>(null);
  const choose = async () => {
    error.value = null;
    try {
      const start = await backupChooserStart();
      const [folder] = await shell.showOpenDialog({ title: t('backup.chooseBackup'), directory: true, ...(start ? { defaultPath: start } : {}) });
      if (folder) openBackupImport(folder);
    } catch (failure) {
      error.value = failure;
    }
  };
  const open = backupImport.value;
  const previewError = open?.review.previewError.value ?? null;
  const inside = open && failureCode(previewError) === 'snapshot_backup_invalid' ? chosenInside(open.source) : null;
  return (
    <section class="account-card" aria-label={t('backup.importTitle')} data-testid="backup-import-card">
      <h2>{t('backup.importTitle')}</h2>
      <p>{t('backup.importText')}</p>
      <div class="row">
        <button type="button" class="button" data-testid="backup-choose-import" data-chooser-title={t('backup.chooseBackup')} onClick={() => void choose()}>
          <Icon name="folder" /> {t('backup.chooseImport')}
        </button>
      </div>
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {open && isNotInBuild(previewError) ? (
        <NotInBuild testid="backup-import-not-in-build" />
      ) : open ? (
        <ReviewDialog
          key={open.source}
          review={open.review}
          testid="backup-review"
          title={t('review.backupTitle')}
          intro={t('review.backupIntro', { source: open.source })}
          failedIntro={t('review.backupLookedIn', { source: open.source })}
          applyLabel={t('review.backupApply')}
          onClose={() => (backupImport.value = null)}
          previewFailure={
            // The folder inside a backup is no backup of its own: the hint says which folder
            // is, and the refusal's sentence would only contradict it.
            inside ? (
              <>
                <div class="notice notice-warn" role="status" data-testid="backup-chosen-inside">
                  <Icon name="warning" />
                  <p>{t('backup.chosenInside', { folder: inside })}</p>
                </div>
                <div class="row">
                  <button type="button" class="button button-primary" data-testid="backup-use-parent" onClick={() => openBackupImport(inside)}>
                    <Icon name="folder" /> {t('backup.useFolder')}
                  </button>
                </div>
              </>
            ) : undefined
          }
        >
          <SubagentInstallsGo review={open.review} words="review.subagentInstallsGoBackup" />
        </ReviewDialog>
      ) : null}
    </section>
  );
}

export function BackupPanel() {
  return (
    <div class="account-page" data-testid="backup-panel">
      <Export />
      <Import />
    </div>
  );
}
