// Putting back an earlier version of a library skill from its detail: the rows and the dialog
// tell versions made close together apart, the dialog says that unsaved changes are kept
// first, and a failed restore is shown once, in the dialog, with Restore offered again only
// where trying again can help.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { selectSkill } from '../../src/state/skills';
import { formatSeconds, language, t } from '../../src/i18n';
import { stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, click, isDisabled, testDocument, type MiniElement } from './mini_dom';
import { act_, unmount } from './screen';
import { openSkillDetail, snapshot } from './skills_fixtures';

// A whole minute, and versions made 5 and 42 seconds into it; the first version an hour before.
const k_minute = 1_798_483_500;
const version = (id: string, reason: string, createdAt: number, current = false) => ({
  id, centerId: 'pdf', artifactHash: `v2-${id}`, gitRevision: `${id}0000000000`, reason, createdAt, current,
});
const k_versions = [
  version('c', 'center_changes', k_minute + 42, true),
  version('b', 'source_sync', k_minute + 5),
  version('a', 'baseline', k_minute - 3600),
];

const k_document = { contentHash: 'v2-c', description: 'Reads PDFs.', body: null, bodyTruncated: false };
const skill = (contentHealth: string, document: unknown = k_document) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'v2-c', contentHealth, applications: [], originalContents: [], document,
  versions: { state: 'available', versions: k_versions },
  source: {
    state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
  },
});

const open = (handlers: Record<string, Handler>) =>
  openSkillDetail(handlers, () => snapshot([]), h(SkillDetailPanel, { onAttention: () => {} }));

const rows = (root: MiniElement) => allByTestId('version', root);
const restoreOf = (row: MiniElement) => byTestId('restore-skill-version', row)!;
const dialog = () => byTestId('restore-skill-dialog');
const confirm = () => byTestId('confirm-restore-skill', dialog()!)!;
const cancel = () => dialog()!.querySelectorAll('button').find((button) => button.textContent === t('action.cancel'))!;

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  selectSkill(null);
  language.value = 'en';
});

describe('the versions of a skill', () => {
  it.each(['en', 'zh-CN'] as const)('show the seconds of the versions made in one minute, in %s, and the reason and time in the dialog', async (shown) => {
    language.value = shown;
    const { root } = await open({ skill_detail: () => skill('ready') });
    const times = rows(root).map((row) => byTestId('version-time', row)!.textContent);
    expect(times[0]).not.toBe(times[1]);
    expect(times[0]).toContain('42');
    expect(times[1]).toContain('05');
    // Alone in its minute, the first version is shown to the minute.
    expect(times[2]).toBe(formatSeconds(k_minute - 3600));
    // Every row that is not the current one offers its Restore at the row's end.
    expect(rows(root).map((row) => row.children.at(-1)!.getAttribute('data-testid'))).toEqual([null, 'restore-skill-version', 'restore-skill-version']);

    await act_(() => click(restoreOf(rows(root)[1])));
    expect(dialog()!.querySelector('h2')!.textContent).toBe(t('skills.restoreTitle', { reason: t('versionReason.source_sync'), time: times[1]! }));
    await act_(() => click(cancel()));
    await act_(() => click(restoreOf(rows(root)[2])));
    expect(dialog()!.querySelector('h2')!.textContent).toBe(t('skills.restoreTitle', { reason: t('versionReason.baseline'), time: times[2]! }));
    await unmount(root);
  });

  it.each<[string, string, boolean, unknown]>([
    ['with changes not kept as a version says they are kept first', 'modified', true, k_document],
    ['kept as a version says nothing of changes', 'ready', false, k_document],
    // Its SKILL.md gone, it may hold nothing to keep: nothing is promised.
    ['left without its SKILL.md promises no keeping', 'modified', false, null],
  ])('put back: the dialog of a library copy %s, and restores the chosen version', async (_case, health, said, document) => {
    let restored: Record<string, unknown> | null = null;
    const { root } = await open({
      skill_detail: () => skill(health, document),
      restore_skill_version: (args) => {
        restored = args;
        return { operationId: 'op', affected: ['pdf'], value: null };
      },
    });
    await act_(() => click(restoreOf(rows(root)[2])));
    expect(dialog()!.textContent).toContain(t('skills.restoreText', { name: 'pdf' }));
    expect(dialog()!.textContent.includes(t('skills.restoreKeepsChanges'))).toBe(said);
    await act_(() => click(confirm()));
    expect(restored).toEqual({ centerId: 'pdf', versionId: 'a' });
    expect(dialog()).toBeNull();
    expect(allByTestId('error-notice', testDocument)).toHaveLength(0);
    await unmount(root);
  });
});

describe('the versions of a skill whose library copy is gone', () => {
  it('offer the current version too, which brings the same content back', async () => {
    let restored: Record<string, unknown> | null = null;
    const { root } = await open({
      skill_detail: () => skill('missing'),
      restore_skill_version: (args) => {
        restored = args;
        return { operationId: 'op', affected: ['pdf'], value: null };
      },
    });
    const current = rows(root)[0]!;
    expect(current.textContent).toContain(t('skills.currentVersion'));
    await act_(() => click(restoreOf(current)));
    await act_(() => click(confirm()));
    expect(restored).toEqual({ centerId: 'pdf', versionId: 'c' });
    await unmount(root);
  });
});

describe('a restore that fails', () => {
  it.each<[string, string, boolean]>([
    ['whose version was changed on disk', 'version_artifact_changed', false],
    ['whose version is gone', 'version_artifact_missing', false],
    ['while the library was busy', 'busy', true],
  ])('%s is said once, in the dialog, and Restore stays offered only when it may work', async (_case, code, retryable) => {
    let tries = 0;
    const { root } = await open({
      skill_detail: () => skill('ready'),
      restore_skill_version: () => {
        tries += 1;
        throw { code, message: '', retryable };
      },
    });
    await act_(() => click(restoreOf(rows(root)[1])));
    await act_(() => click(confirm()));
    expect(tries).toBe(1);
    const notices = allByTestId('error-notice', testDocument);
    expect(notices).toHaveLength(1);
    expect(notices[0]!.getAttribute('data-code')).toBe(code);
    expect(dialog()!.textContent).toContain(t(`error.${code}` as never));
    expect(isDisabled(confirm())).toBe(!retryable);

    // Closed, the dialog takes its failure with it; another version can be tried.
    await act_(() => click(cancel()));
    expect(allByTestId('error-notice', testDocument)).toHaveLength(0);
    await act_(() => click(restoreOf(rows(root)[2])));
    expect(allByTestId('error-notice', testDocument)).toHaveLength(0);
    expect(isDisabled(confirm())).toBe(false);
    await unmount(root);
  });
});
