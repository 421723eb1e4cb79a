// The chosen skill's detail looks at the agents' folders when it is read; the list may have been
// read before something changed there that nothing announced. A detail that finds an agent other
// than the skill's row shows reads the list once more, and only then.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { listenToSkills, selectSkill, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { click, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { codexToggle, library, line } from './skills_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

// What each skill is in Codex on disk now: applied, or its link's target gone.
type CodexState = 'applied' | 'link_broken';
function disk(initial: Record<string, CodexState>) {
  const now = { ...initial };
  const view = (): SkillsView =>
    library(
      Object.entries(now).map(([id, state]) => ({
        id,
        applications: [
          line('claude', 'disabled', { actions: ['enable'] }),
          state === 'applied'
            ? line('codex', 'enabled', { relationExists: true, actions: ['disable'] })
            : line('codex', 'needs_attention', { relationExists: true, reasonCode: 'entry_target_missing', actions: ['enable', 'disable'] }),
        ],
      })),
    );
  return { now, view };
}

let unlisten: () => void = () => {};
let restoreLists: () => void = () => {};
afterEach(() => {
  unlisten();
  restoreLists();
  stopShell();
  selectSkill(null);
  skillsView.data.value = null;
});

describe('a skill chosen whose detail finds its folders other than its row says', () => {
  // The detail as the back end answers it now, from the disk.
  const detailFrom = (view: () => SkillsView) => (args: Record<string, unknown>) => {
    const row = view().skills.find((skill) => skill.id === args.centerId)!;
    return {
      id: row.id, name: row.name, artifactHash: 'h', contentHealth: 'ready', applications: row.applications,
      originalContents: [], versions: { state: 'available', versions: [] }, document: null,
      source: {
        state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
        observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
      },
    };
  };

  it.each([
    { what: 'the folder its link leads to deleted, nothing announced', gone: true, reads: 1 },
    { what: 'what the row says', gone: false, reads: 0 },
  ])('reads the list again once for $what', async ({ gone, reads }) => {
    const { now, view } = disk({ notes: 'applied', pdf: 'applied' });
    const shell = fakeShell({ skills_snapshot: () => view(), skill_detail: detailFrom(view) });
    unlisten = listenToSkills();
    restoreLists = stillLists();
    skillsView.data.value = view();
    const root = await mount(h(SkillsArea, {}));
    if (gone) now.notes = 'link_broken';
    await act_(() => selectSkill('notes'));
    await settle(10);
    expect(shell.named('skills_snapshot')).toHaveLength(reads);
    expect(codexToggle(root, 'notes')!.getAttribute('data-state')).toBe(gone ? 'needs_attention' : 'enabled');
    // Chosen again, the detail finds what the list now shows: nothing more is read.
    await act_(() => selectSkill('notes'));
    await settle(10);
    expect(shell.named('skill_detail')).toHaveLength(gone ? 3 : 2);
    expect(shell.named('skills_snapshot')).toHaveLength(reads);
    await unmount(root);
  });

  it('reads nothing more when the page\'s own change replaced the chosen skill\'s row', async () => {
    const { now, view } = disk({ notes: 'applied' });
    const shell = fakeShell({
      skills_snapshot: () => view(),
      skill_detail: detailFrom(view),
      command_skill_application: () => {
        now.notes = 'link_broken';
        return { operationId: 'op', affected: [], value: view().skills[0] };
      },
    });
    unlisten = listenToSkills();
    restoreLists = stillLists();
    skillsView.data.value = view();
    const root = await mount(h(SkillsArea, {}));
    await act_(() => selectSkill('notes'));
    await settle(10);
    expect(shell.named('skill_detail')).toHaveLength(1);
    await act_(() => click(root.querySelector('[data-testid="skill-row"][data-name="notes"] [data-testid="toggle-claude"]')!));
    await settle(10);
    expect(shell.named('command_skill_application')).toHaveLength(1);
    expect(shell.named('skills_snapshot')).toHaveLength(0);
    expect(codexToggle(root, 'notes')!.getAttribute('data-state')).toBe('needs_attention');
    await unmount(root);
  });
});
