// Space on a list whose rows can be ticked for a batch ticks the active row, and never scrolls
// the list; Ctrl+A ticks every row the list shows, as the list's "check all" box does. A list
// without ticks keeps Space from scrolling all the same.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { discoveryView } from '../../src/state/discovery';
import { checked, search, selectSkill, skillsView } from '../../src/state/skills';
import { VirtualList } from '../../src/ui/VirtualList';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, dispatch, MiniElement, type MiniField, pressKey, testDocument } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { library, line, resetSkillsPage } from './skills_fixtures';

beforeAll(() => {
  Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true });
  Object.assign(MiniElement.prototype, {
    closest(this: MiniElement, selector: string) {
      for (let at: MiniElement | null = this; at; at = at.parentNode) if (at.matches(selector)) return at;
      return null;
    },
  });
});
afterAll(() => {
  delete (MiniElement.prototype as { clientHeight?: number }).clientHeight;
  delete (MiniElement.prototype as { closest?: unknown }).closest;
});

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  stopShell();
  resetSkillsPage();
  search.value = '';
  discoveryView.data.value = null;
  testDocument.activeElement = testDocument.body;
});

// A key on the focused element, as the engine sends it; answers whether the page kept the
// engine's own action (scrolling, selecting the page's text) from happening.
async function key(name: string, extra: Record<string, unknown> = {}): Promise<boolean> {
  let prevented = false;
  await act_(() => {
    prevented = dispatch(testDocument.activeElement!, 'keydown', { key: name, ...extra }).defaultPrevented;
  });
  return prevented;
}

const boxOf = (list: MiniElement, name: string, row = 'skill-row') =>
  list.querySelector(`[data-testid="${row}"][data-name="${name}"] input[type="checkbox"]`) as unknown as MiniField;

describe('the Skills list', () => {
  // Listed by name: alpha, beta, delta-docs, epsilon-docs, gamma.
  const names = ['alpha', 'beta', 'gamma', 'delta-docs', 'epsilon-docs'];

  async function show() {
    fakeShell({
      skills_snapshot: () => library(names.map((id) => ({ id, applications: [line('claude', 'disabled')] }))),
      skill_detail: () => new Promise(() => {}),
      discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
    });
    restoreLists = stillLists();
    await skillsView.reload();
    selectSkill('beta');
    root = await mount(h(SkillsArea, {}));
    await settle(10);
    const list = byTestId('skills-list', root)!;
    list.focus();
    return list;
  }

  it('ticks and unticks the active row with Space, and does not scroll', async () => {
    const list = await show();
    expect(await key(' ')).toBe(true);
    expect([...checked.value]).toEqual(['beta']);
    expect(boxOf(list, 'beta').checked).toBe(true);
    expect(testDocument.activeElement).toBe(list);
    expect(byTestId('batch-bar', root!)).not.toBeNull();

    // The arrows move on; Space ticks the next one beside the first.
    await act_(() => pressKey('ArrowDown'));
    expect(await key(' ')).toBe(true);
    expect([...checked.value].sort()).toEqual(['beta', 'delta-docs']);
    await act_(() => pressKey('ArrowUp'));
    await key(' ');
    expect([...checked.value]).toEqual(['delta-docs']);
    expect(boxOf(list, 'beta').checked).toBe(false);
  });

  it('ticks every row shown with Ctrl+A, as "check all" does, and keeps Ctrl+A for a text field', async () => {
    const list = await show();
    await act_(() => (search.value = 'docs'));
    list.focus();
    expect(await key('a', { ctrlKey: true })).toBe(true);
    expect([...checked.value].sort()).toEqual(['delta-docs', 'epsilon-docs']);
    expect((byTestId('skills-check-all', root!) as unknown as MiniField).checked).toBe(true);
    // Again: all stay ticked, nothing is unticked.
    await key('a', { ctrlKey: true });
    expect([...checked.value].sort()).toEqual(['delta-docs', 'epsilon-docs']);

    byTestId('skills-search', root!)!.focus();
    expect(await key('a', { ctrlKey: true })).toBe(false);
  });

  it("ticks every row with Ctrl+A from the active row's box too, where Space is the box's own", async () => {
    const list = await show();
    const box = boxOf(list, 'beta') as unknown as MiniElement;
    box.focus();
    // Space on the box itself is the engine's: the page does not take it.
    expect(await key(' ')).toBe(false);
    expect(await key('a', { ctrlKey: true })).toBe(true);
    expect([...checked.value].sort()).toEqual([...names].sort());
  });
});

describe('the Discovery list', () => {
  const item = (id: string) =>
    ({
      id, name: id, decision: 'pending', kind: 'skill', relative_path: id, source_id: 's', source_provider_id: 'local-directory',
      source_name: 'team', name_conflict: false, content_hash: `h-${id}`, read_token: {},
    }) as unknown as StoredItem;

  it('ticks the active row with Space and all rows of the tab with Ctrl+A', async () => {
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [],
      sources: [{ id: 's', provider_id: 'local-directory', items: [item('pdf'), item('docx'), item('xlsx')] }],
    } as unknown as DiscoverySnapshot;
    // A take-in is answered when the test lets it go.
    let answer: () => void = () => {};
    fakeShell({
      discovery_snapshot: () => discoveryView.data.value,
      set_discovery_decisions: (args) =>
        new Promise((resolve) => (answer = () => resolve((args.changes as { item_id: string }[]).map((change) => change.item_id)))),
    });
    restoreLists = stillLists();
    root = await mount(h(DiscoveryArea, {}));
    const list = byTestId('candidates-list', root)!;
    // The list is the panel the decision tabs choose, named by the selected one.
    const panel = root.querySelector('[role="tabpanel"]')!;
    expect(panel.querySelector('[data-testid="candidates-list"]')).toBe(list);
    const pending = byTestId('tab-pending', root)!;
    expect(panel.getAttribute('aria-labelledby')).toBe(pending.getAttribute('id'));
    expect(pending.getAttribute('aria-controls')).toBe(panel.getAttribute('id'));
    list.focus();
    await act_(() => pressKey('Home'));
    const first = list.querySelector('[role="row"][aria-selected="true"] [data-testid="candidate-row"]')!.getAttribute('data-name')!;
    expect(await key(' ')).toBe(true);
    expect(boxOf(list, first, 'candidate-row').checked).toBe(true);
    expect(byTestId('discovery-batch', root!)!.textContent).toContain('1');
    await key(' ');
    expect(byTestId('discovery-batch', root!)).toBeNull();

    expect(await key('a', { ctrlKey: true })).toBe(true);
    for (const name of ['pdf', 'docx', 'xlsx']) expect(boxOf(list, name, 'candidate-row').checked, name).toBe(true);
    expect((byTestId('candidates-check-all', root!) as unknown as MiniField).checked).toBe(true);

    // While the batch runs the boxes cannot change, by Space neither.
    await act_(() => click(byTestId('batch-manage', root!)!));
    expect(list.querySelector('[data-testid="candidate-row"] input')!.hasAttribute('disabled')).toBe(true);
    list.focus();
    expect(await key(' ')).toBe(true);
    expect(await key('a', { ctrlKey: true })).toBe(false);
    for (const name of ['pdf', 'docx', 'xlsx']) expect(boxOf(list, name, 'candidate-row').checked, name).toBe(true);
    await act_(() => answer());
  });
});

describe('a list without ticks', () => {
  it('keeps Space from scrolling it and leaves Ctrl+A to the page', async () => {
    restoreLists = stillLists();
    const activated: number[] = [];
    root = await mount(
      h(VirtualList<string>, {
        items: ['one', 'two'],
        rowHeight: 40,
        label: 'Agents',
        testid: 'plain-list',
        scrollKey: 'plain',
        activeIndex: 0,
        onActivate: (index: number) => activated.push(index),
        renderRow: (value: string) => h('span', {}, value),
      }),
    );
    byTestId('plain-list', root)!.focus();
    expect(await key(' ')).toBe(true);
    expect(await key('a', { ctrlKey: true })).toBe(false);
    expect(activated).toEqual([]);
  });
});
