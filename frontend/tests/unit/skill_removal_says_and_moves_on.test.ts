// A skill removed from Skills: the page says which skill left the library (a status line, in
// both languages), and the keyboard carries on in the list: the row after it is chosen (the
// one before it when it was the last), with the focus on the list; the area's heading takes
// the focus when no row is left.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillRemovalPreview } from '../../src/client/types';
import { deliverEvent } from '../../src/client/transport';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { language, t } from '../../src/i18n';
import { listenToSkills, removedSkill, search, selectedId, selectSkill, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, MiniElement, testDocument } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { library, line, resetSkillsPage } from './skills_fixtures';

// What the page finds in a browser's document and the small one lacks: an element by its id.
const withIds = testDocument as unknown as { getElementById?: (id: string) => MiniElement | null };
beforeAll(() => {
  Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true });
  withIds.getElementById = (id) => testDocument.querySelector(`[id="${id}"]`);
});
afterAll(() => {
  delete (MiniElement.prototype as { clientHeight?: number }).clientHeight;
  delete withIds.getElementById;
});

const applications = () => [line('claude', 'disabled')];
const detailOf = (id: string) => ({
  id, name: id, artifactHash: 'h', contentHealth: 'ready', applications: applications(), originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: { state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null, observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null },
});
const preview = (id: string): SkillRemovalPreview => ({
  originalContents: [],
  confirmation: `c-${id}`,
  impact: { centerId: id, name: id, artifactHash: 'h', directAgentIds: [], managedEntryPaths: [], sourceId: null, sourceItemId: null, versionCount: 0, subagents: [] },
});

let root: MiniElement | null = null;
let stopListening: () => void = () => {};
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopListening();
  restoreLists();
  stopShell();
  resetSkillsPage();
  search.value = '';
  language.value = 'en';
  testDocument.activeElement = testDocument.body;
});

// `chosen` removed from a library of `names` through its detail, the library then announced
// changed as the back end does.
async function remove(names: string[], chosen: string) {
  let held = [...names];
  const shell = fakeShell({
    skills_snapshot: () => library(held.map((id) => ({ id, applications: applications() }))),
    skill_detail: (args) => detailOf(args.centerId as string),
    discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
    preview_skill_removal: (args) => preview(args.centerId as string),
    remove_skill: (args) => {
      held = held.filter((id) => id !== args.centerId);
      return { operationId: 'o', removedCenterId: args.centerId, preservedUnknownEntries: [] };
    },
  });
  restoreLists = stillLists();
  await skillsView.reload();
  selectSkill(chosen);
  root = await mount(h(SkillsArea, {}));
  stopListening = listenToSkills();
  await settle(10);
  await act_(() => click(byTestId('remove-skill')!));
  await settle(10);
  await act_(() => click(byTestId('confirm-remove-skill')!));
  await settle(10);
  await act_(() => deliverEvent('skills://invalidated', { query: 'skills_snapshot' }));
  await settle(10);
  return shell;
}

const activeName = () => {
  const list = byTestId('skills-list');
  const id = list?.getAttribute('aria-activedescendant');
  const cell = id ? testDocument.body.querySelectorAll('[role="gridcell"]').find((entry) => entry.getAttribute('id') === id) : null;
  return cell?.querySelector('[data-testid="skill-row"]')?.getAttribute('data-name') ?? null;
};

describe('after a skill is removed from the library', () => {
  it.each(['en', 'zh-CN'] as const)('says which skill was removed (%s)', async (shown) => {
    language.value = shown;
    const shell = await remove(['alpha', 'beta', 'gamma'], 'beta');
    expect(shell.named('remove_skill').map((call) => call.args)).toEqual([{ centerId: 'beta', confirmation: 'c-beta' }]);
    const status = byTestId('skill-removed')!;
    expect(status.getAttribute('role')).toBe('status');
    expect(status.querySelector('p')!.textContent).toBe(t('skills.removed', { name: 'beta' }));
    expect(status.textContent).toContain(shown === 'en' ? 'beta was removed from the library.' : 'beta');
  });

  it.each<[string, string[], string, string]>([
    ['chooses the next row and gives the list the focus', ['alpha', 'beta', 'gamma'], 'beta', 'gamma'],
    ['chooses the row before the last one removed', ['alpha', 'beta', 'gamma'], 'gamma', 'beta'],
  ])('%s', async (_case, names, chosen, next) => {
    await remove(names, chosen);
    expect(selectedId.value).toBe(next);
    expect(testDocument.activeElement).toBe(byTestId('skills-list'));
    expect(activeName()).toBe(next);
    expect(byTestId('detail-name')!.textContent).toBe(next);
    expect(testDocument.body.querySelector(`[data-testid="skill-row"][data-name="${chosen}"]`)).toBeNull();
  });

  it('stops saying it once the user turns to another skill', async () => {
    await remove(['alpha', 'beta', 'gamma'], 'beta');
    expect(byTestId('skill-removed')).not.toBeNull();
    const alpha = testDocument.body.querySelectorAll('[role="row"]').find((row) => row.querySelector('[data-testid="skill-row"]')?.getAttribute('data-name') === 'alpha')!;
    await act_(() => click(alpha));
    await settle(10);
    expect(selectedId.value).toBe('alpha');
    expect(byTestId('skill-removed')).toBeNull();
  });

  it('gives the area\'s heading the focus when no row is left, and the line can be dismissed', async () => {
    await remove(['alpha', 'beta'], 'beta');
    expect(selectedId.value).toBe('alpha');
    await act_(() => void (search.value = 'alp'));
    // Removing the one row the search shows leaves nothing in the list.
    await act_(() => click(byTestId('remove-skill')!));
    await settle(10);
    await act_(() => click(byTestId('confirm-remove-skill')!));
    await settle(10);
    await act_(() => deliverEvent('skills://invalidated', { query: 'skills_snapshot' }));
    await settle(10);
    expect(selectedId.value).toBeNull();
    expect(byTestId('skills-list')).toBeNull();
    const heading = testDocument.querySelector('[id="skills-title"]')!;
    expect(testDocument.activeElement).toBe(heading);
    expect(heading.getAttribute('tabindex')).toBe('-1');
    expect(byTestId('skill-removed')!.textContent).toContain(t('skills.removed', { name: 'alpha' }));
    await act_(() => click(byTestId('skill-removed')!.querySelector('button')!));
    expect(byTestId('skill-removed')).toBeNull();
    expect(removedSkill.value).toBeNull();
  });
});
