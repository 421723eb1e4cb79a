// A backup folder the preview refuses: the refusal is read against the folder Corvane looked
// in, named above it in both languages, so a chooser that answered another folder than the
// user meant is seen at once.
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, unmount } from './screen';
import { afterEach, describe, expect, it } from 'vitest';
import { accountView, syncStatus } from '../../src/state/account';
import { backupImport } from '../../src/state/snapshotReview';
import { language, t } from '../../src/i18n';
import { apiError, hex, importPreview, view } from './account_fixtures';
import { stopShell, type Handler } from './fake_shell';
import { need, showAccount } from './account_screen';

let root: MiniElement | null = null;

async function show(handlers: Record<string, Handler>) {
  const shown = await showAccount('backup', { account_view: () => view(), account_sync_status: () => null, ...handlers });
  root = shown.root;
}

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  for (const shown of [accountView, syncStatus]) {
    shown.data.value = null;
    shown.error.value = null;
  }
  backupImport.value = null;
  language.value = 'en';
});

const k_folder = '/media/usb/Backups (old)/corvane-2025';

describe('a refused backup folder', () => {
  it.each<[string, 'en' | 'zh-CN', string]>([
    ['no backup in it', 'en', 'snapshot_backup_invalid'],
    ['no backup in it', 'zh-CN', 'snapshot_backup_invalid'],
    ['a folder that cannot be read', 'en', 'snapshot_backup_storage_unavailable'],
  ])('%s: names the folder it looked in (%s)', async (_case, shown, code) => {
    language.value = shown;
    await show({
      show_open_dialog: () => [k_folder],
      preview_account_backup: () => {
        throw apiError(code, 'refused');
      },
    });
    await act_(() => click(need('backup-choose-import')));
    expect(need('review-preview-error').getAttribute('data-code')).toBe(code);
    const named = need('review-looked-in');
    expect(named.textContent).toBe(t('review.backupLookedIn', { source: k_folder }));
    expect(named.textContent).toContain(k_folder);
  });

  it('says only what restoring would change once the folder holds a backup', async () => {
    await show({ show_open_dialog: () => [k_folder], preview_account_backup: () => importPreview(hex('0b'), true) });
    await act_(() => click(need('backup-choose-import')));
    expect(byTestId('review-looked-in')).toBeNull();
    expect(need('backup-review').textContent).toContain(t('review.backupIntro', { source: k_folder }));
  });
});
