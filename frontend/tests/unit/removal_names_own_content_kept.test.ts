// Removing a skill whose link in an agent's folder was replaced by the agent's own content: the
// preview says that content stays, rather than listing it as an entry that goes.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillDetail, SkillRemovalPreview, SkillsView } from '../../src/client/types';
import { RemoveSkillDialog } from '../../src/areas/skills/RemoveSkillDialog';
import { detail, selectSkill, skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, type MiniElement } from './mini_dom';
import { mount, settle, unmount } from './screen';
import { claude } from './skills_fixtures';

const codex = { ...claude, id: 'codex', displayName: 'Codex', displayNameKey: 'codex', order: 1, userSkillsPath: '/home/u/.codex/skills' };
const ownPath = '/home/u/.claude/skills/t-unicode';
const linkPath = '/home/u/.codex/skills/t-unicode';

const preview: SkillRemovalPreview = {
  originalContents: [],
  confirmation: 'c-1',
  impact: {
    centerId: 't-unicode', name: 't-unicode', artifactHash: 'h', directAgentIds: ['claude', 'codex'],
    managedEntryPaths: [ownPath, linkPath], sourceId: null, sourceItemId: null, versionCount: 0, subagents: [],
  },
};

const shown = {
  id: 't-unicode', name: 't-unicode', artifactHash: 'h', contentHealth: 'ready', originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: { state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null, observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null },
  applications: [
    // Claude Code's own folder stands where the link was.
    { agent: claude, application: { state: 'needs_attention', relationExists: true, reasonCode: 'target_occupied', actions: ['disable', 'reveal'], entryPath: ownPath }, revision: 'r1' },
    { agent: codex, application: { state: 'enabled', relationExists: true, reasonCode: null, actions: ['disable'], entryPath: linkPath }, revision: 'r2' },
  ],
} as unknown as SkillDetail;

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  skillsView.data.value = null;
  selectSkill(null);
  language.value = 'en';
});

describe("a removal beside an agent's own content in the link's place", () => {
  it.each(['en', 'zh-CN'] as const)('says that content stays, and lists the link that goes (%s)', async (lang) => {
    language.value = lang;
    skillsView.data.value = { agents: [claude, codex], total: 1, skills: [], storageIssues: [] } as unknown as SkillsView;
    fakeShell({ preview_skill_removal: () => preview, extension_snapshot: () => ({ records: [], activeIds: [], pendingIds: [], relationshipCounts: {}, sourceRelationshipCounts: {} }), skill_detail: () => shown });
    selectSkill('t-unicode');
    await detail.reload();
    root = await mount(h(RemoveSkillDialog, { centerId: 't-unicode', onClose: () => {}, onRemoved: () => {} }));
    await settle();
    const entries = allByTestId('remove-entry');
    // Only the agent whose folder holds the link is said to have it.
    expect(byTestId('removal-impact')!.textContent).toContain(t('remove.agents', { agents: 'Codex' }));
    expect(entries.map((entry) => [entry.textContent, entry.getAttribute('data-kept')])).toEqual([
      [t('remove.entryKept', { agent: 'Claude Code', path: ownPath }), 'yes'],
      [t('remove.entry', { path: linkPath }), null],
    ]);
  });
});
