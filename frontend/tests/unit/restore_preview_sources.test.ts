// Restoring a backup over the fake shell: the folder inside a backup chosen by mistake, a
// folder with no backup in it, and how the preview speaks of the saved sources (a folder it
// cannot vouch for, the built-in skills) in both languages.
import { allByTestId, byTestId, click, testDocument, type MiniElement } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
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
  return shown.shell;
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

const invalid = () => {
  throw apiError('snapshot_backup_invalid', 'The backup is incomplete, changed or unsupported.');
};

describe('a backup folder chosen wrongly', () => {
  it('inside the backup: only the hint, and a button that restores the folder it names', async () => {
    const shell = await show({
      show_open_dialog: () => ['/media/usb/corvane-backup/snapshot'],
      preview_account_backup: (args) => (args.source === '/media/usb/corvane-backup' ? importPreview(hex('0b'), true) : invalid()),
    });
    await act_(() => click(need('backup-choose-import')));
    expect(need('backup-chosen-inside').textContent).toContain('/media/usb/corvane-backup');
    // The refusal would say the backup is damaged, which it is not.
    expect(byTestId('review-preview-error')).toBeNull();
    expect(testDocument.querySelectorAll('[role="alert"]')).toHaveLength(0);
    await act_(() => click(need('backup-use-parent')));
    expect(shell.named('preview_account_backup').map((call) => call.args.source)).toEqual([
      '/media/usb/corvane-backup/snapshot',
      '/media/usb/corvane-backup',
    ]);
    expect(byTestId('backup-chosen-inside')).toBeNull();
    expect(byTestId('import-changes')).not.toBeNull();
    expect(need('backup-review').textContent).toContain(t('review.backupIntro', { source: '/media/usb/corvane-backup' }));
  });

  it.each(['en', 'zh-CN'] as const)('a folder with no backup in it is not called a damaged backup alone (%s)', async (shown) => {
    language.value = shown;
    await show({ show_open_dialog: () => ['/home/me/empty'], preview_account_backup: invalid });
    await act_(() => click(need('backup-choose-import')));
    const notice = need('review-preview-error');
    expect(notice.getAttribute('data-code')).toBe('snapshot_backup_invalid');
    expect(notice.textContent).toContain(shown === 'en' ? 'has no export.json' : '没有 export.json');
    expect(byTestId('backup-chosen-inside')).toBeNull();
    expect(byTestId('backup-use-parent')).toBeNull();
  });
});

describe('the saved sources of a preview', () => {
  const builtin: W.SnapshotRestoreSource = { sourceKey: hex('0f'), name: 'Built-in Skills', locator: { type: 'providerResource', key: 'bundle' }, problemCode: null };
  const extension: W.SnapshotRestoreSource = { sourceKey: hex('3a'), name: 'Team bundle', locator: { type: 'providerResource', key: 'bundle' }, problemCode: null };

  async function preview(sources: W.SnapshotRestoreSource[]) {
    await show({
      show_open_dialog: () => ['/media/usb/corvane-backup'],
      preview_account_backup: () => ({ ...importPreview(hex('0b')), sources }),
    });
    await act_(() => click(need('backup-choose-import')));
    return (key: string) => testDocument.querySelector(`[data-testid="import-source"][data-key="${key}"]`)!;
  }

  it('claims no folder is there that the preview did not check, and still says so of the others', async () => {
    const row = await preview([
      { sourceKey: hex('1c'), name: 'team-skills', locator: { type: 'homeRelative', path: 'team-skills' }, problemCode: null },
      { sourceKey: hex('ab'), name: 'design', locator: { type: 'originalAbsolute', platform: 'macos', path: '/Users/mei/design' }, problemCode: 'source_path_mapping_required' },
      { sourceKey: hex('2d'), name: 'skills.git', locator: { type: 'remote', address: 'https://example.invalid/skills.git' }, problemCode: null },
    ]);
    const local = row(hex('1c'));
    expect(local.textContent).not.toContain(t('review.sourceReady'));
    expect(local.textContent).toContain(t('review.sourceSavedFolder'));
    expect(local.textContent).toContain('~/team-skills');
    expect(byTestId('import-source-unchecked', local)).not.toBeNull();
    // Its folder can still be chosen here.
    expect(byTestId('map-source', local)).not.toBeNull();
    expect(row(hex('ab')).textContent).toContain(t('review.sourceNeedsFolder'));
    expect(row(hex('2d')).textContent).toContain(t('review.sourceReady'));
    expect(allByTestId('import-source-unchecked')).toHaveLength(1);
    // Once chosen, it is not said to go back as saved.
    await act_(() => click(byTestId('map-source', local)!));
    await settle();
    expect(row(hex('1c')).textContent).toContain(t('review.sourceMapped'));
    expect(row(hex('1c')).textContent).not.toContain(t('review.sourceReady'));
    expect(row(hex('1c')).textContent).toContain(t('review.mappedTo', { path: '/media/usb/corvane-backup' }));
  });

  it.each<['en' | 'zh-CN', string, string]>([
    ['en', 'Built-in skills', 'Comes with Corvane'],
    ['zh-CN', '内置技能', '随 Corvane 一起提供'],
  ])('names the built-in skills in %s and not by their provider\'s key', async (shown, name, place) => {
    language.value = shown;
    const row = await preview([builtin, extension]);
    const words = row(hex('0f')).textContent;
    expect(words).toContain(name);
    expect(words).toContain(place);
    expect(words).not.toContain('Built-in Skills');
    expect(words).not.toContain('bundle');
    // Another provider's source keeps its own name and place.
    expect(row(hex('3a')).textContent).toContain('Team bundle');
    expect(row(hex('3a')).textContent).toMatch(/[(（]bundle[)）]/);
  });
});
