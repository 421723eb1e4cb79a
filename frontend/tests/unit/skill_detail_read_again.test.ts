// The library copy of a skill edited through an agent's link, which nothing announces: the
// chosen skill's detail is read again when it is clicked again, when the user comes back to
// Skills, and when a restore is asked for, so the edit and the offer to keep it as a version
// show; and after a restore that the back end refused once it had kept the edits as a version,
// the detail and the list show that version.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { area } from '../../src/state/app';
import { discoveryView } from '../../src/state/discovery';
import { selectSkill, skillsView } from '../../src/state/skills';
import { t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, MiniElement, testDocument } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { library, line, snapshot } from './skills_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const version = (id: string, reason: string, createdAt: number, current: boolean) => ({
  id, centerId: 'alpha-notes', artifactHash: `v2-${id}`, gitRevision: `${id}000000000`, reason, createdAt, current,
});

// The skill's folder in the library as the back end reads it: its SKILL.md's hash, whether it
// holds edits not kept as a version, and the versions kept so far.
function libraryCopy() {
  const disk = {
    document: 'doc-1',
    edited: false,
    versions: [version('b', 'center_changes', 1_798_480_000, true), version('a', 'baseline', 1_798_470_000, false)],
  };
  const detail = () => ({
    id: 'alpha-notes', name: 'alpha-notes', artifactHash: disk.versions.find((entry) => entry.current)!.artifactHash,
    contentHealth: disk.edited ? 'modified' : 'ready',
    applications: [line('claude', 'enabled', { relationExists: true, actions: ['disable'] })],
    originalContents: [],
    document: { contentHash: disk.document, description: null, body: null, bodyTruncated: false },
    versions: { state: 'available', versions: disk.versions },
    source: {
      state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
      observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
    },
  });
  // Appending a line to SKILL.md through Codex's link.
  const editThroughLink = () => {
    disk.document = 'doc-2';
    disk.edited = true;
  };
  // The edits kept as a version of their own, which becomes the current one.
  const keepEdits = () => {
    disk.versions = [version('c', 'center_changes', 1_798_490_000, true), ...disk.versions.map((entry) => ({ ...entry, current: false }))];
    disk.edited = false;
  };
  return { disk, detail, editThroughLink, keepEdits };
}

// Skills, or another area, as the rail shows one at a time.
const Page = () => (area.value === 'skills' ? h(SkillsArea, {}) : h('p', {}, 'another area'));

async function openSkills(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const shell = fakeShell({
    skills_snapshot: () => library([{ id: 'alpha-notes', applications: [line('claude', 'enabled')] }]) as SkillsView,
    discovery_snapshot: () => snapshot([]),
    ...handlers,
  });
  area.value = 'skills';
  const root = await mount(h(Page, {}));
  await act_(() => click(row(root)));
  await settle(8);
  return { shell, root };
}

const row = (root: MiniElement) => root.querySelector('[data-testid="skill-row"][data-name="alpha-notes"]')!;
const panel = () => byTestId('skill-detail')!;
const header = () => panel().querySelector('header')!;
const modifiedNotice = () => panel().querySelectorAll('p').find((p) => p.textContent === t('skills.modified')) ?? null;
const restoreButtons = () => allByTestId('restore-skill-version', panel());
const dialog = () => byTestId('restore-skill-dialog');

let restoreLists: () => void = () => {};
beforeAll(() => (restoreLists = stillLists()));
afterAll(() => restoreLists());
afterEach(() => {
  stopShell();
  selectSkill(null);
  skillsView.data.value = null;
  discoveryView.data.value = null;
  area.value = 'skills';
});

describe('the detail of the chosen skill, edited through an agent', () => {
  it.each<[string, (root: MiniElement) => Promise<void>]>([
    ['its row is clicked again', async (root) => act_(() => click(row(root)))],
    [
      'the user comes back to Skills from another area',
      async () => {
        await act_(() => (area.value = 'agents'));
        expect(byTestId('skill-detail')).toBeNull();
        await act_(() => (area.value = 'skills'));
      },
    ],
  ])('shows the edit and offers to keep it as a version once %s', async (_case, comeBack) => {
    const copy = libraryCopy();
    const { root } = await openSkills({ skill_detail: copy.detail });
    expect(modifiedNotice()).toBeNull();
    expect(header().textContent).not.toContain(t('health.modified'));

    copy.editThroughLink();
    await comeBack(root);
    await settle(8);
    expect(header().textContent).toContain(t('health.modified'));
    expect(modifiedNotice()).not.toBeNull();
    expect(panel().querySelectorAll('button').some((button) => button.textContent === t('skills.saveVersion'))).toBe(true);
    await unmount(root);
  });

  it('says in the restore dialog that the edits are kept as a version first, though the detail was read before them', async () => {
    const copy = libraryCopy();
    const { root } = await openSkills({ skill_detail: copy.detail });
    copy.editThroughLink();
    await act_(() => click(restoreButtons()[0]!));
    await settle(8);
    expect(byTestId('restore-keeps-changes', dialog()!)!.textContent).toBe(t('skills.restoreKeepsChanges'));
    await unmount(root);
  });
});

describe('a restore the back end refused after keeping the edits as a version', () => {
  it('shows that version as the current one and no longer offers to keep the edits', async () => {
    const copy = libraryCopy();
    copy.editThroughLink();
    const { shell, root } = await openSkills({
      skill_detail: copy.detail,
      restore_skill_version: () => {
        copy.keepEdits();
        throw { code: 'version_artifact_changed', message: '', retryable: false };
      },
    });
    expect(modifiedNotice()).not.toBeNull();
    expect(allByTestId('version', panel())).toHaveLength(2);
    const listsBefore = shell.named('skills_snapshot').length;

    await act_(() => click(restoreButtons()[0]!));
    await act_(() => click(byTestId('confirm-restore-skill', dialog()!)!));
    await settle(8);
    // The refusal is said in the dialog, which stays open with nothing kept to mention.
    expect(byTestId('error-notice', dialog()!)!.getAttribute('data-code')).toBe('version_artifact_changed');
    expect(byTestId('restore-keeps-changes', dialog()!)).toBeNull();
    expect(shell.named('skills_snapshot').length).toBeGreaterThan(listsBefore);

    await act_(() => click(dialog()!.querySelectorAll('button').find((button) => button.textContent === t('action.cancel'))!));
    const rows = allByTestId('version', panel());
    expect(rows).toHaveLength(3);
    // The kept version, newest, is the current one: it offers no Restore; the two before do.
    expect(byTestId('restore-skill-version', rows[0]!)).toBeNull();
    expect(restoreButtons()).toHaveLength(2);
    expect(modifiedNotice()).toBeNull();
    expect(header().textContent).not.toContain(t('health.modified'));
    expect(allByTestId('error-notice', testDocument)).toHaveLength(0);
    await unmount(root);
  });
});
