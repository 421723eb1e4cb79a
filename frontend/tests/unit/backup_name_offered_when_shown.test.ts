// The backup card offers a folder name of the time it is shown, not of the time Corvane started;
// a name the user wrote stays as they wrote it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { exportName } from '../../src/state/backup';
import { typeInto, type MiniElement } from './mini_dom';
import { act_, unmount } from './screen';
import { view } from './account_fixtures';
import { leaveAccount, need, showAccount } from './account_screen';

let root: MiniElement | null = null;

const show = async () => {
  root = (await showAccount('backup', { account_view: () => view(), account_sync_status: () => null })).root;
  return (need('backup-folder-name') as unknown as { value: string }).value;
};

beforeEach(() => vi.useFakeTimers({ toFake: ['Date'] }));

afterEach(async () => {
  await leaveAccount(root);
  root = null;
  vi.useRealTimers();
});

describe('the name offered for a new backup folder', () => {
  it('is the time the card is shown, each time it is shown again', async () => {
    vi.setSystemTime(new Date(2027, 0, 3, 2, 39, 35));
    expect(await show()).toBe('corvane-backup-20270103-023935');
    await unmount(root!);
    vi.setSystemTime(new Date(2027, 0, 3, 9, 5, 1));
    expect(await show()).toBe('corvane-backup-20270103-090501');
  });

  it("stays the user's own once they wrote one", async () => {
    await show();
    await act_(() => typeInto(need('backup-folder-name'), 'before-the-update'));
    expect(exportName.value).toBe('before-the-update');
    await unmount(root!);
    vi.setSystemTime(new Date(2027, 5, 1, 12, 0, 0));
    expect(await show()).toBe('before-the-update');
  });
});
