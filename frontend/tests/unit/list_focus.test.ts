// The long list and the focus around panels and dialogs: another search shows its rows from
// the top (or around the chosen row), rows with controls of their own are told as a grid with
// the active row announced, and the focus never ends up on the page's body when what had it
// went away.
// The small document first: the dialog follows the focus from the moment it is loaded.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { signal } from '@preact/signals';
import { Dialog } from '../../src/ui/Dialog';
import { VirtualList } from '../../src/ui/VirtualList';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { detail, selectSkill } from '../../src/state/skills';
import { discoveryView } from '../../src/state/discovery';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, dispatch, pressKey, testDocument, type MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { MiniElement as Element_ } from './mini_dom';

// What the page's elements have in a browser and the small document lacks: the nearest
// ancestor matching a selector, and a list's height.
Object.assign(Element_.prototype, {
  closest(this: MiniElement, selector: string) {
    for (let at: MiniElement | null = this; at; at = at.parentNode) if (at.matches(selector)) return at;
    return null;
  },
});
Object.defineProperty(Element_.prototype, 'clientHeight', { get: () => 480, configurable: true });

const k_row = 48;
const names = (count: number, prefix = 'skill') => Array.from({ length: count }, (_, index) => `${prefix}-${index}`);

function List({ items, active, reset }: { items: readonly string[]; active: number; reset: string }) {
  return h(VirtualList<string>, {
    items,
    rowHeight: k_row,
    label: 'Skills',
    testid: 'the-list',
    scrollKey: `test-${reset === 'x' ? 'x' : 'list'}`,
    resetKey: reset,
    activeIndex: active,
    onActivate: () => {},
    renderRow: (item) => h('span', { class: 'name' }, item),
  });
}

describe('the long list', () => {
  let restore: () => void = () => {};
  afterEach(() => restore());

  // The list was scrolled far down; then the rows change as a search or a filter would.
  it.each<[string, string[], number, number]>([
    ['another search without the chosen row starts at the top', names(40, 'match'), -1, 0],
    ['another search that still lists the chosen row shows it near the top', names(40, 'match'), 20, 19 * k_row],
    ['the chosen row first in the matches is at the very top', names(40, 'match'), 0, 0],
  ])('%s', async (_case, next, active, wanted) => {
    restore = stillLists();
    const props = signal({ items: names(3000) as readonly string[], active: 2900, reset: '' });
    const root = await mount(h(() => h(List, props.value), {}));
    const list = byTestId('the-list', root)!;
    list.scrollTop = 2890 * k_row;
    await act_(() => void dispatch(list, 'scroll'));
    await act_(() => void (props.value = { items: next, active, reset: 'match' }));
    expect(list.scrollTop).toBe(wanted);
    // Rows of the new scroll position are drawn, not those of the old offset.
    expect(list.querySelector('[aria-rowindex="1"]') !== null).toBe(wanted === 0);
    await unmount(root);
  });

  it('keeps its place when the area is left and shown again with the same rows, not with others', async () => {
    restore = stillLists();
    const props = signal({ items: names(3000) as readonly string[], active: -1, reset: '' });
    let root = await mount(h(() => h(List, props.value), {}));
    let list = byTestId('the-list', root)!;
    list.scrollTop = 1000 * k_row;
    await act_(() => void dispatch(list, 'scroll'));
    await unmount(root);
    root = await mount(h(() => h(List, props.value), {}));
    list = byTestId('the-list', root)!;
    expect(list.scrollTop).toBe(1000 * k_row);
    await unmount(root);
    // The list was gone meanwhile (a search that matched nothing), and comes back for a search.
    props.value = { items: names(50), active: -1, reset: 'sk' };
    root = await mount(h(() => h(List, props.value), {}));
    expect(byTestId('the-list', root)!.scrollTop).toBe(0);
    await unmount(root);
  });

  it('is a grid of rows whose active row is its announced active descendant, never options holding controls', async () => {
    restore = stillLists();
    const props = signal({ items: names(3000) as readonly string[], active: 5, reset: '' });
    const root = await mount(h(() => h(List, props.value), {}));
    const list = byTestId('the-list', root)!;
    expect(list.getAttribute('role')).toBe('grid');
    expect(list.getAttribute('aria-rowcount')).toBe('3000');
    expect(root.querySelectorAll('[role="option"]')).toHaveLength(0);
    const activeId = list.getAttribute('aria-activedescendant')!;
    const cell = root.querySelectorAll('[role="gridcell"]').find((entry) => entry.getAttribute('id') === activeId)!;
    expect(cell.textContent).toBe('skill-5');
    expect(cell.parentNode!.getAttribute('role')).toBe('row');
    expect(cell.parentNode!.getAttribute('aria-selected')).toBe('true');
    expect(cell.parentNode!.getAttribute('aria-rowindex')).toBe('6');
    // An active row out of view is still drawn, so the reference always holds.
    await act_(() => void (props.value = { ...props.value, active: 2999 }));
    const far = list.getAttribute('aria-activedescendant')!;
    expect(root.querySelectorAll('[role="gridcell"]').find((entry) => entry.getAttribute('id') === far)?.textContent).toBe('skill-2999');
    await act_(() => void (props.value = { ...props.value, active: -1 }));
    expect(list.getAttribute('aria-activedescendant')).toBeNull();
    await unmount(root);
  });
});

// A page with an area's heading and list, and a dialog opened from a button in it.
function page(opener: () => unknown) {
  return h('main', {}, [
    h('section', { class: 'area' }, [
      h('h1', { id: 'heading' }, 'Skills'),
      h('div', { class: 'vlist', tabIndex: 0, 'data-testid': 'area-list' }),
      opener(),
    ]),
  ]);
}

describe('the focus after a dialog closes', () => {
  afterEach(() => {
    testDocument.activeElement = testDocument.body;
  });

  it('goes back to the opener when it is still there, else to the area\'s list', async () => {
    const shown = signal(true);
    const buttonShown = signal(true);
    const root = await mount(
      h(() =>
        page(() => [
          buttonShown.value ? h('button', { type: 'button', 'data-testid': 'opener' }, 'Remove') : null,
          shown.value ? h(Dialog, { title: 'Sure?', onClose: () => (shown.value = false), children: h('button', { type: 'button' }, 'Go') }) : null,
        ]),
      {}),
    );
    // Opened once more from its button.
    await act_(() => void (shown.value = false));
    byTestId('opener', root)!.focus();
    await act_(() => void (shown.value = true));
    pressKey('Escape');
    await settle();
    expect(testDocument.activeElement).toBe(byTestId('opener', root));
    // The opener goes with the dialog (the panel it was in closed).
    await act_(() => void (shown.value = true));
    await act_(() => {
      shown.value = false;
      buttonShown.value = false;
    });
    expect(testDocument.activeElement).toBe(byTestId('area-list', root));
    await unmount(root);
  });

  it('goes back to the button that turned disabled before the dialog opened', async () => {
    const shown = signal(false);
    const busy = signal(false);
    const root = await mount(
      h(() =>
        page(() => [
          h('button', { type: 'button', 'data-testid': 'ignore', disabled: busy.value }, 'Ignore'),
          shown.value ? h(Dialog, { title: 'Take it out?', onClose: () => (shown.value = false), children: h('button', { type: 'button' }, 'Go') }) : null,
        ]),
      {}),
    );
    const button = byTestId('ignore', root)!;
    button.focus();
    dispatch(button, 'focusin');
    // Busy while the preview loads: the web view takes the focus from a disabled button.
    await act_(() => void (busy.value = true));
    testDocument.activeElement = testDocument.body;
    await act_(() => {
      busy.value = false;
      shown.value = true;
    });
    pressKey('Escape');
    await settle();
    expect(testDocument.activeElement).toBe(button);
    await unmount(root);
  });

  it('goes to the area\'s heading when the area has no list', async () => {
    const shown = signal(true);
    const root = await mount(
      h(() =>
        h('main', {}, [
          h('h1', { 'data-testid': 'heading' }, 'Sources'),
          shown.value ? h(Dialog, { title: 'Add', onClose: () => (shown.value = false), children: h('button', { type: 'button' }, 'Go') }) : null,
        ]),
      {}),
    );
    pressKey('Escape');
    await settle();
    const heading = byTestId('heading', root)!;
    expect(testDocument.activeElement).toBe(heading);
    expect(heading.getAttribute('tabindex')).toBe('-1');
    await unmount(root);
  });
});

describe('the skill detail closed from the keyboard', () => {
  afterEach(() => {
    stopShell();
    selectSkill(null);
    discoveryView.data.value = null;
    testDocument.activeElement = testDocument.body;
  });

  it('gives the focus back to the skills list on Escape', async () => {
    fakeShell({
      skill_detail: () => ({
        id: 'pdf', name: 'pdf', artifactHash: 'a', contentHealth: 'ready', applications: [], originalContents: [],
        versions: { state: 'ready', versions: [] }, document: null,
        source: { state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null, observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null },
      }),
      discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
    });
    selectSkill('pdf');
    await detail.reload();
    const shown = signal(true);
    const root = await mount(
      h(() =>
        h('main', {}, [
          h('div', { class: 'vlist', tabIndex: 0, 'data-testid': 'skills-list' }),
          shown.value ? h(SkillDetailPanel, { onAttention: () => {} }) : null,
        ]),
      {}),
    );
    const remove = byTestId('remove-skill', root)! as MiniElement;
    remove.focus();
    pressKey('Escape');
    await act_(() => void (shown.value = false));
    expect(testDocument.activeElement).toBe(byTestId('skills-list', root));
    await unmount(root);
  });
});

