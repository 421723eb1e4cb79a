// The account area drawn over the fake shell on one of its tabs, and the lookups its tests
// make of what it shows.
import { h } from 'preact';
import { AccountArea } from '../../src/areas/account/AccountArea';
import { language } from '../../src/i18n';
import { accountTab, accountView, syncStatus } from '../../src/state/account';
import { area } from '../../src/state/app';
import { exportDone, exportError, exportParent } from '../../src/state/backup';
import { detail, selectSkill, skillsView } from '../../src/state/skills';
import { backupImport } from '../../src/state/snapshotReview';
import { fakeShell, stopShell, type Handler } from './fake_shell';
import { byTestId, type MiniElement } from './mini_dom';
import { mount, settle, unmount } from './screen';

export async function showAccount(tab: typeof accountTab.value, handlers: Record<string, Handler>) {
  const shell = fakeShell(handlers);
  accountTab.value = tab;
  const root = await mount(h(AccountArea, {}));
  return { shell, root };
}

// The element of the test id; a test fails here, naming it, when the page shows none.
export const need = (id: string, within?: MiniElement) => {
  const found = byTestId(id, within);
  if (!found) throw new Error(`nothing shows ${id}`);
  return found;
};

// Takes the area away once a test ends, and forgets what the account and the sync status read,
// with the other views the test named.
export async function leaveAccount(
  root: MiniElement | null,
  views: readonly { data: { value: unknown }; error: { value: unknown } }[] = [],
) {
  if (root) await unmount(root);
  await settle();
  stopShell();
  for (const shown of [accountView, syncStatus, ...views]) {
    shown.data.value = null;
    shown.error.value = null;
  }
}

// Takes the backup tab away once a test ends, with what its cards and the skills it opened held.
export async function leaveBackupCard(root: MiniElement | null) {
  if (root) await unmount(root);
  stopShell();
  exportDone.value = null;
  exportError.value = null;
  exportParent.value = '';
  backupImport.value = null;
  skillsView.data.value = null;
  selectSkill(null);
  detail.data.value = null;
  area.value = 'skills';
  language.value = 'en';
}
