// The version list tells which earlier version each restore brought back, by their content, and
// marks the versions whose content is the skill's content now, which have nothing to restore.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { selectSkill, skillsView } from '../../src/state/skills';
import { formatSeconds, language, t, tn } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { allByTestId, byTestId, type MiniElement } from './mini_dom';
import { unmount } from './screen';
import { openSkillDetail, snapshot } from './skills_fixtures';

// Versions an hour apart, each shown to the minute; `content` is the artifact hash.
const k_hour = 3600;
const k_start = 1_798_480_000;
const version = (id: string, reason: string, content: string, hours: number, current = false) => ({
  id, centerId: 'pdf', artifactHash: content, gitRevision: `${id}000000000000`, reason, createdAt: k_start + hours * k_hour, current,
});
// Three contents; the second restored, then the third restored twice (once as the other
// spelling of the reason), and the third is the content now.
const k_versions = [
  version('r3', 'restore_skill', 'v2-three', 6, true),
  version('r2', 'version_restore', 'v2-three', 5),
  version('r1', 'version_restore', 'v2-two', 4),
  version('c', 'source_sync', 'v2-three', 2),
  version('b', 'source_sync', 'v2-two', 1),
  version('a', 'baseline', 'v2-one', 0),
];

const skill = (versions: unknown[]) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'v2-three', contentHealth: 'ready', applications: [], originalContents: [], document: null,
  versions: { state: 'available', versions },
  source: {
    state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
  },
});

const open = (versions: unknown[]) =>
  openSkillDetail({ skill_detail: () => skill(versions) }, () => snapshot([]), h(SkillDetailPanel, { onAttention: () => {} }));

const rows = (root: MiniElement) => allByTestId('version', root);
const at = (hours: number) => formatSeconds(k_start + hours * k_hour);

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  selectSkill(null);
  language.value = 'en';
});

describe('the versions of a skill that was restored', () => {
  it.each(['en', 'zh-CN'] as const)('in %s, name the version each restore brought back', async (shown) => {
    language.value = shown;
    const { root } = await open(k_versions);
    const reasons = rows(root).map((row) => byTestId('version-reason', row)!.textContent);
    expect(reasons).toEqual([
      // A restore of content restored before names the version that first had it, not the restore.
      t('skills.restoredVersionOf', { time: at(2) }),
      t('skills.restoredVersionOf', { time: at(2) }),
      t('skills.restoredVersionOf', { time: at(1) }),
      t('versionReason.source_sync'),
      t('versionReason.source_sync'),
      t('versionReason.baseline'),
    ]);
    await unmount(root);
  });

  it.each(['en', 'zh-CN'] as const)('in %s, offer no Restore where the content is the current one, and say why', async (shown) => {
    language.value = shown;
    const { root } = await open(k_versions);
    const ends = rows(root).map((row) => {
      if (byTestId('restore-skill-version', row)) return 'restore';
      const same = byTestId('version-same-as-current', row);
      if (same) return same.textContent === t('skills.sameAsCurrent') ? 'same' : same.textContent;
      return row.textContent.includes(t('skills.currentVersion')) ? 'current' : row.textContent;
    });
    expect(ends).toEqual(['current', 'same', 'restore', 'same', 'restore', 'restore']);
    await unmount(root);
  });

  it.each([
    ['changed to the point of having no SKILL.md', 'modified', null, true],
    ['changed, with its SKILL.md', 'modified', { contentHash: 'x', description: 'Reads PDFs.', body: null, bodyTruncated: false }, true],
    ['as it was recorded', 'ready', { contentHash: 'x', description: 'Reads PDFs.', body: null, bodyTruncated: false }, false],
  ] as const)('offer Restore on the current version of a skill %s only where it changed', async (_what, health, document, offered) => {
    const { root } = await openSkillDetail(
      { skill_detail: () => ({ ...skill(k_versions), contentHealth: health, document }) },
      () => snapshot([]),
      h(SkillDetailPanel, { onAttention: () => {} }),
    );
    expect(byTestId('restore-skill-version', rows(root)[0]) !== null).toBe(offered);
    await unmount(root);
  });

  it.each(['en', 'zh-CN'] as const)('in %s, without Git, say that taking changes in keeps no version', async (shown) => {
    language.value = shown;
    const { root } = await openSkillDetail(
      {
        skill_detail: () => ({
          ...skill([]),
          contentHealth: 'modified',
          versions: { state: 'unavailable', code: 'git_unavailable', message: 'Git is required' },
        }),
      },
      () => snapshot([]),
      h(SkillDetailPanel, { onAttention: () => {} }),
    );
    const notice = byTestId('skill-modified', root)!;
    expect(notice.querySelector('p')!.textContent).toBe(t('skills.modifiedNoGit'));
    expect(byTestId('save-skill-version', notice)!.textContent).toBe(t('skills.takeChangesNoGit'));
    await unmount(root);
  });

  it.each(['en', 'zh-CN'] as const)('in %s, say which skills share the stored copy of the very same content', async (shown) => {
    language.value = shown;
    skillsView.data.value = {
      skills: [
        { id: 'pdf', name: 'pdf', artifactHash: 'v2-three', applications: [] },
        { id: 'pdf-staging', name: 'pdf-staging', artifactHash: 'v2-three', applications: [] },
        { id: 'other', name: 'other', artifactHash: 'v2-other', applications: [] },
      ],
    } as never;
    const { root } = await open(k_versions);
    expect(byTestId('skill-shares-content', root)!.textContent).toBe(tn('skills.sharesContent', 1, { names: 'pdf-staging' }));
    await unmount(root);
    skillsView.data.value = null;
  });

  it('name the version a restore brought back by the order they were recorded, when the clock was wrong meanwhile', async () => {
    // Recorded a, b, r1: b while the clock was a day ahead, the restore once it was right again.
    const { root } = await open([
      version('r1', 'version_restore', 'v2-two', 3, true),
      version('b', 'source_sync', 'v2-two', 27),
      version('a', 'baseline', 'v2-one', 0),
    ]);
    expect(rows(root).map((row) => byTestId('version-reason', row)!.textContent)).toEqual([
      t('skills.restoredVersionOf', { time: at(27) }),
      t('versionReason.source_sync'),
      t('versionReason.baseline'),
    ]);
    await unmount(root);
  });

  it('keep the plain reason of a restore whose earlier version is no longer listed', async () => {
    const { root } = await open([version('r1', 'version_restore', 'v2-three', 4, true), version('a', 'baseline', 'v2-one', 0)]);
    expect(rows(root).map((row) => byTestId('version-reason', row)!.textContent)).toEqual([
      t('versionReason.version_restore'),
      t('versionReason.baseline'),
    ]);
    await unmount(root);
  });
});
