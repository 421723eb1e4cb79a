// The notice of interrupted changes says what was interrupted, each kind of change once, and that
// it holds back only what it touches; a kind the page has no words for leaves the sentence
// without them. Both languages.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { StorageIssue } from '../../src/client/types';
import { StorageIssues } from '../../src/areas/shared/StorageIssues';
import { formatList, language, t, tn } from '../../src/i18n';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  language.value = 'en';
});

const issue = (kind: string, id = kind): StorageIssue => ({ operationId: `op-${id}`, kind, state: 'committed' });

async function shown(issues: StorageIssue[]) {
  root = await mount(h(StorageIssues, { issues }));
  return byTestId('storage-issues', root)!.querySelector('p')!.textContent;
}

describe('the notice of interrupted changes', () => {
  it('in English, names the change that was interrupted', async () => {
    expect(await shown([issue('restore_agent_original')])).toBe(
      '1 change was interrupted (putting back or exporting an agent\'s own copy) and must be finished or rolled back before the skills and agents it touches can change again.',
    );
  });

  it.each(['en', 'zh-CN'] as const)('names each kind once, and says nothing of a kind it does not know, in %s', async (lang) => {
    language.value = lang;
    const two = [issue('set_skill_applications', 'a'), issue('set_skill_applications', 'b'), issue('ingest')];
    expect(await shown(two)).toBe(
      tn('skills.storageIssuesNamed', 3, { what: formatList([t('skills.storageIssue.set_skill_applications'), t('skills.storageIssue.ingest')]) }),
    );
    await unmount(root!);
    expect(await shown([issue('ingest'), issue('a_later_kind')])).toBe(tn('skills.storageIssues', 2));
  });
});

describe('finishing interrupted changes that cannot be finished', () => {
  afterEach(() => stopShell());

  it.each(['en', 'zh-CN'] as const)('says what is in the way, not that the disk may be full, in %s', async (lang) => {
    language.value = lang;
    fakeShell({
      recover_managed_state: () => {
        throw { code: 'state_failed', message: 'Managed state could not be read or updated.', retryable: false };
      },
    });
    root = await mount(h(StorageIssues, { issues: [issue('resolve_agent_conflict')] }));
    await act_(() => click(byTestId('storage-issues', root!)!.querySelector('button')!));
    await settle();
    const notice = byTestId('error-notice', root!)!;
    expect(notice.querySelector('p')!.textContent).toBe(t('skills.recoverFailed'));
    expect(byTestId('error-code', notice)!.textContent).toBe(t('error.code', { code: 'state_failed' }));
  });
});
