// A backup refused as invalid while it is written (a library past a backup's limits, or a
// backup that did not read back as written) says so in the words of writing one, not in those
// of choosing a backup to restore, in both languages.
import { afterEach, describe, expect, it } from 'vitest';
import { formatBytes, formatNumber, language, t } from '../../src/i18n';
import { apiError, view } from './account_fixtures';
import { leaveBackupCard, need, showAccount } from './account_screen';
import { click, type MiniElement } from './mini_dom';
import { act_ } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  await leaveBackupCard(root);
  root = null;
  language.value = 'en';
});

describe('a backup refused as invalid while it is written', () => {
  it.each(['en', 'zh-CN'] as const)('names the limits and what to do (%s)', async (lang) => {
    language.value = lang;
    const shown = await showAccount('backup', {
      account_view: () => view(),
      account_sync_status: () => null,
      show_open_dialog: () => ['/home/me/backups'],
      export_account_backup: () => {
        throw apiError('snapshot_backup_invalid', 'The backup is incomplete, changed or unsupported.');
      },
    });
    root = shown.root;
    await act_(() => click(need('backup-folder-choose')));
    await act_(() => click(need('backup-export')));
    const notice = need('backup-export-error');
    expect(notice.getAttribute('data-code')).toBe('snapshot_backup_invalid');
    expect(notice.textContent).toContain(t('backup.exportInvalid', { size: formatBytes(268_435_456), entries: formatNumber(100_000) }));
    expect(notice.textContent).not.toContain(t('error.snapshot_backup_invalid'));
    expect(notice.textContent).toContain('snapshot_backup_invalid');
  });
});
