// The detail pane opens another skill at its top, its name and agents in view, rather than
// where the previous skill was scrolled to; the same skill chosen again keeps its place.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { discoveryView } from '../../src/state/discovery';
import { selectSkill, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { library, line, snapshot } from './skills_fixtures';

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
});

const detailOf = (id: string) => ({
  id, name: id, artifactHash: 'h', contentHealth: 'ready', applications: [line('claude', 'enabled', { relationExists: true, actions: ['disable'] })],
  originalContents: [], versions: { state: 'available', versions: [] },
  document: { contentHash: `doc-${id}`, description: null, body: null, bodyTruncated: false },
  source: {
    state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
  },
});

describe('the detail pane, scrolled down in one skill', () => {
  it.each([
    ['the same skill chosen again keeps its place', 'api-docs', 400],
    ['another skill opens at its top', 'changelog', 0],
  ])('%s', async (_case, next, top) => {
    const applications = [line('claude', 'enabled', { relationExists: true, actions: ['disable'] })];
    const shell = fakeShell({
      skills_snapshot: () => library([{ id: 'api-docs', applications }, { id: 'changelog', applications }]) as SkillsView,
      discovery_snapshot: () => snapshot([]),
      skill_detail: (args) => detailOf(String(args.centerId)),
    });
    const root = await mount(h(SkillsArea, {}));
    const row = (name: string) => root.querySelector(`[data-testid="skill-row"][data-name="${name}"]`)!;
    await act_(() => click(row('api-docs')));
    await settle(8);
    const pane = byTestId('skill-detail', root)!;
    pane.scrollTop = 400;

    await act_(() => click(row(next)));
    await settle(8);
    expect(byTestId('detail-name', root)!.textContent).toBe(next);
    expect(byTestId('skill-detail', root)).toBe(pane);
    expect(pane.scrollTop).toBe(top);
    expect(shell.named('skill_detail').map((call) => call.args.centerId)).toEqual(['api-docs', next]);
    await unmount(root);
  });
});
