// A library copy edited through an agent's link while its source stayed as it was: the user's
// answer "keep the library changes" holds for the rest of the window's session, through leaving
// Skills, choosing the skill again and a check that finds the same; a check that finds new
// content in the source asks again. The button that opens the choice says "Decide…" there,
// since nothing conflicts.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView, StoredItem } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { area } from '../../src/state/app';
import { discoveryView } from '../../src/state/discovery';
import { keptLibraryCopies, selectSkill, skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { library, line, snapshot } from './skills_fixtures';

const k_taken = 'v2-taken0000';
const k_edited = 'v2-edited000';
const k_newer = 'v2-newer0000';

const found = { id: 'few-alpha', name: 'alpha-notes', decision: 'managed', source_id: 'few', kind: 'skill', relative_path: 'alpha-notes', content_hash: k_taken, source_revision: 'r1' } as unknown as StoredItem;

// The source as the last check found it: what it holds, as the back end records it.
function world() {
  const source = { observed: k_taken, checkedAt: 100 };
  const detail = () => ({
    id: 'alpha-notes', name: 'alpha-notes', artifactHash: k_taken, contentHealth: 'modified', applications: [line('claude', 'enabled', { relationExists: true, actions: ['disable'] })],
    originalContents: [], versions: { state: 'available', versions: [] },
    document: { contentHash: k_edited, description: null, body: null, bodyTruncated: false },
    source: {
      state: 'update_available', sourceId: 'few', sourceName: 'few-skills', sourceRevision: 'r1', checkedArtifactHash: k_taken,
      observedContentHash: source.observed, confirmation: null, reasonCode: 'source_sync_conflict', checkedAt: source.checkedAt,
    },
  });
  const shell = fakeShell({
    skills_snapshot: () => library([{ id: 'alpha-notes', applications: [line('claude', 'enabled', { relationExists: true, actions: ['disable'] })] }]) as SkillsView,
    discovery_snapshot: () => snapshot([found]),
    skill_detail: detail,
    preview_source_conflict: () => ({
      keepCenterConfirmation: 'keep-token', saveCenterThenSyncConfirmation: 'save-token', centerId: 'alpha-notes',
      savedArtifactHash: k_taken, actualContentHash: k_edited, sourceRevision: 'r1', sourceContentHash: source.observed,
      affectedCenters: [], gitAvailable: true,
    }),
    compare_discovery_content: () => ({ library: {}, incoming: {}, changes: [{ path: 'SKILL.md', change: 'modified' }], totalChanges: 1 }),
    check_skill_source: () => {
      source.checkedAt += 1;
      return { operationId: 'check-1' };
    },
    source_operation_status: () => ({ operationId: 'check-1', state: 'succeeded' }),
  });
  return { source, shell };
}

const Page = () => (area.value === 'skills' ? h(SkillsArea, {}) : h('p', {}, 'another area'));
const row = (root: MiniElement) => root.querySelector('[data-testid="skill-row"][data-name="alpha-notes"]')!;
const panel = () => byTestId('skill-detail')!;
const asked = () => byTestId('source-conflict-pending', panel())?.textContent ?? null;
const kept = () => byTestId('library-kept', panel())?.textContent ?? null;

let restoreLists: () => void = () => {};
beforeAll(() => {
  Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true });
  restoreLists = stillLists();
});
afterAll(() => {
  delete (MiniElement.prototype as { clientHeight?: number }).clientHeight;
  restoreLists();
});
afterEach(() => {
  stopShell();
  selectSkill(null);
  skillsView.data.value = null;
  discoveryView.data.value = null;
  keptLibraryCopies.value = new Set();
  area.value = 'skills';
  language.value = 'en';
});

describe.each(['en', 'zh-CN'] as const)('the library changes kept, in %s', (shown) => {
  it('are not asked about again until a check finds the source changed', async () => {
    language.value = shown;
    const { source, shell } = world();
    area.value = 'skills';
    const root = await mount(h(Page, {}));
    await act_(() => click(row(root)));
    await settle(8);

    expect(byTestId('settle-source-conflict', panel())!.textContent).toBe(t('conflict.decide'));
    expect(asked()).toBe(t('skills.conflictPendingLibraryOnly'));
    await act_(() => click(byTestId('settle-source-conflict', panel())!));
    await settle(8);
    await act_(() => click(byTestId('keep-library')!));
    await settle(8);
    expect(kept()).toBe(t('skills.libraryKeptLibraryOnly'));

    const stillKept = async (what: string) => {
      await settle(8);
      expect(asked(), what).toBeNull();
      expect(kept(), what).toBe(t('skills.libraryKeptLibraryOnly'));
    };
    // Another area and back: the panel is drawn anew and the detail read again.
    const readsBefore = shell.named('skill_detail').length;
    await act_(() => (area.value = 'agents'));
    await act_(() => (area.value = 'skills'));
    await stillKept('after coming back to Skills');
    expect(shell.named('skill_detail').length).toBeGreaterThan(readsBefore);
    await act_(() => click(row(root)));
    await stillKept('after choosing the skill again');
    await act_(() => click(byTestId('check-source', panel())!));
    await stillKept('after a check that found the same');
    expect(shell.named('check_skill_source')).toHaveLength(1);

    // The source has new content now: that is a question of its own.
    source.observed = k_newer;
    await act_(() => click(byTestId('check-source', panel())!));
    await settle(8);
    expect(kept()).toBeNull();
    expect(asked()).toBe(t('skills.conflictPending'));
    expect(byTestId('settle-source-conflict', panel())!.textContent).toBe(t('skills.settleConflict'));
    // Nothing was sent for keeping.
    expect(shell.named('sync_skill_source')).toHaveLength(0);
    await unmount(root);
  });
});
