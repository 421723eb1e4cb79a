// Backing the library up into a new folder. The folder is named by the existing folder it is
// made in and its own new name; the export refuses a folder that already exists.
import { signal } from '@preact/signals';
import { client } from '../client';
import type * as W from '../client/types';
import { backupFolderName } from './snapshotReview';

export const exportParent = signal('');
// The name offered carries the time the backup card is shown, until the user writes their own.
let offeredName = backupFolderName('corvane-backup');
export const exportName = signal(offeredName);
export const exportRunning = signal(false);
export const exportError = signal<unknown>(null);
export const exportDone = signal<{ receipt: W.SnapshotExportReceipt; destination: string } | null>(null);

// Offers a name of the time now in place of the one offered before, unless the user changed it.
export function offerBackupName(now = new Date()): void {
  if (exportRunning.value || exportName.value !== offeredName) return;
  offeredName = backupFolderName('corvane-backup', now);
  exportName.value = offeredName;
}

export function joinFolder(parent: string, name: string): string {
  return parent.endsWith('/') ? `${parent}${name}` : `${parent}/${name}`;
}

export async function exportBackup(): Promise<void> {
  const folder = { parent: exportParent.value, name: exportName.value.trim() };
  if (exportRunning.value || folder.parent === '' || folder.name === '') return;
  exportRunning.value = true;
  exportError.value = null;
  exportDone.value = null;
  try {
    const receipt = await client.export_account_backup({ folder });
    exportDone.value = { receipt, destination: joinFolder(folder.parent, folder.name) };
    // A second backup goes into a folder of its own.
    offeredName = backupFolderName('corvane-backup');
    exportName.value = offeredName;
  } catch (error) {
    exportError.value = error;
  } finally {
    exportRunning.value = false;
  }
}

// Where the chooser of a backup to restore opens: the folder the last backup here was made in,
// else the home folder rather than the desktop's list of recent files.
export async function backupChooserStart(): Promise<string | undefined> {
  if (exportParent.value.startsWith('/')) return exportParent.value;
  try {
    return (await client.desktop_presentation_context()).homeDirectory;
  } catch {
    return undefined;
  }
}
