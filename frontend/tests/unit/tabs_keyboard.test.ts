// A tab bar is one Tab stop: the arrow keys, Home and End select another tab and the focus goes
// with the selection, so the tab that has the focus is always the one shown; the tabs name the
// panel they show, and the panel names its tab.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { useState } from 'preact/hooks';
import type { DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { discoveryView } from '../../src/state/discovery';
import { TabPanel, Tabs } from '../../src/ui/common';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, dispatch, MiniElement, pressKey, testDocument } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';

const k_keys = ['local', 'agents', 'history', 'github'] as const;
type Key = (typeof k_keys)[number];

// A bar as the areas use it: the selection held by the caller, which may also refuse a tab.
function Bar({ refuse = null, panel = false }: { refuse?: Key | null; panel?: boolean }) {
  const [current, setCurrent] = useState<Key>('local');
  return h('div', {}, [
    h(Tabs<Key>, {
      label: 'Kinds',
      testid: 'kinds',
      current,
      panelId: panel ? 'kinds-panel' : undefined,
      onSelect: (key: Key) => {
        if (key !== refuse) setCurrent(key);
      },
      tabs: k_keys.map((key) => ({ key, label: key })),
    }),
    panel ? h(TabPanel, { id: 'kinds-panel', current, testid: 'kinds-shown', children: h('button', { 'data-testid': 'inside' }, current) }) : null,
    h('button', { 'data-testid': 'elsewhere' }, 'elsewhere'),
  ]);
}

const tab = (key: string) => byTestId(`tab-${key}`)!;
const selectedKey = () => testDocument.body.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('data-testid');
const tabStops = () =>
  testDocument.body.querySelectorAll('[role="tab"]').filter((element) => (element.getAttribute('tabindex') ?? element.getAttribute('tabIndex')) === '0');

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  testDocument.activeElement = testDocument.body;
  stopShell();
  discoveryView.data.value = null;
});

describe('the keys of a tab bar', () => {
  it('move the selection and the focus together, with one Tab stop', async () => {
    root = await mount(h(Bar, { refuse: null }));
    tab('local').focus();
    const steps: Array<[string, Key]> = [
      ['ArrowRight', 'agents'],
      ['ArrowRight', 'history'],
      ['ArrowLeft', 'agents'],
      ['End', 'github'],
      // Past either end the bar goes round.
      ['ArrowRight', 'local'],
      ['ArrowLeft', 'github'],
      ['Home', 'local'],
      ['Home', 'local'],
    ];
    for (const [key, wanted] of steps) {
      await act_(() => pressKey(key));
      expect(selectedKey(), key).toBe(`tab-${wanted}`);
      expect(testDocument.activeElement, key).toBe(tab(wanted));
      expect(tabStops(), key).toEqual([tab(wanted)]);
    }
  });

  it('keep the page from scrolling, and leave other keys and modified arrows alone', async () => {
    root = await mount(h(Bar, { refuse: null }));
    tab('local').focus();
    let fired = dispatch(tab('local'), 'keydown', { key: 'End' });
    await act_(() => {});
    expect(fired.defaultPrevented).toBe(true);
    expect(testDocument.activeElement).toBe(tab('github'));
    fired = dispatch(tab('github'), 'keydown', { key: 'ArrowDown' });
    expect(fired.defaultPrevented).toBe(false);
    fired = dispatch(tab('github'), 'keydown', { key: 'ArrowLeft', altKey: true });
    await act_(() => {});
    expect(fired.defaultPrevented).toBe(false);
    expect(selectedKey()).toBe('tab-github');
  });

  it('leave the focus on the selected tab when the caller refuses the next one', async () => {
    root = await mount(h(Bar, { refuse: 'agents' }));
    tab('local').focus();
    await act_(() => pressKey('ArrowRight'));
    expect(selectedKey()).toBe('tab-local');
    expect(testDocument.activeElement).toBe(tab('local'));
    expect(tabStops()).toEqual([tab('local')]);
  });

  it('do not take the focus back from where a click put it before the bar was drawn again', async () => {
    root = await mount(h(Bar, { refuse: null }));
    tab('local').focus();
    await act_(() => {
      pressKey('ArrowRight');
      byTestId('elsewhere')!.focus();
    });
    expect(selectedKey()).toBe('tab-agents');
    expect(testDocument.activeElement).toBe(byTestId('elsewhere'));
  });

  it('let a click select a tab too', async () => {
    root = await mount(h(Bar, { refuse: null }));
    await act_(() => click(tab('history')));
    expect(selectedKey()).toBe('tab-history');
    expect(tabStops()).toEqual([tab('history')]);
  });
});

describe('a tab bar and its panel', () => {
  it('name each other: the selected tab controls the panel, the panel is labelled by it', async () => {
    root = await mount(h(Bar, { panel: true }));
    const panel = byTestId('kinds-shown')!;
    expect(panel.getAttribute('role')).toBe('tabpanel');
    for (const key of ['local', 'github'] as const) {
      if (key !== 'local') {
        tab('local').focus();
        await act_(() => pressKey('End'));
      }
      const id = tab(key).getAttribute('id');
      expect(id).toBeTruthy();
      expect(panel.getAttribute('aria-labelledby')).toBe(id);
      expect(tab(key).getAttribute('aria-controls')).toBe('kinds-panel');
      expect(panel.getAttribute('id')).toBe('kinds-panel');
      // The tabs not shown control nothing on the page.
      const others = k_keys.filter((other) => other !== key).map((other) => tab(other).getAttribute('aria-controls'));
      expect(others).toEqual([null, null, null]);
    }
  });

  it('without a panel named gives its tabs ids of their own and points at nothing', async () => {
    root = await mount(h('div', {}, [h(Bar, { refuse: null }), h(Tabs<Key>, { label: 'Again', current: 'local', onSelect: () => {}, tabs: k_keys.map((key) => ({ key, label: key })) })]));
    const tabs = testDocument.body.querySelectorAll('[role="tab"]');
    const ids = tabs.map((element) => element.getAttribute('id'));
    expect(new Set(ids).size).toBe(tabs.length);
    expect(tabs.every((element) => element.getAttribute('aria-controls') === null)).toBe(true);
  });
});

describe("Discovery's decision tabs", () => {
  const item = (id: string, decision: StoredItem['decision']) =>
    ({
      id, name: id, decision, kind: 'skill', relative_path: id, source_id: 's', source_provider_id: 'local-directory',
      source_name: 'team', name_conflict: false, content_hash: `h-${id}`, read_token: {},
    }) as unknown as StoredItem;

  it('take the focus along with the arrows', async () => {
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [],
      sources: [{ id: 's', provider_id: 'local-directory', items: [item('pdf', 'pending'), item('docx', 'managed'), item('xlsx', 'ignored')] }],
    } as unknown as DiscoverySnapshot;
    fakeShell({ discovery_snapshot: () => discoveryView.data.value });
    // The list draws the rows that fit its height: the small document is given one.
    Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true });
    const restore = stillLists();
    root = await mount(h(DiscoveryArea, {}));
    tab('pending').focus();
    await act_(() => pressKey('ArrowRight'));
    await act_(() => pressKey('ArrowRight'));
    expect(tab('ignored').getAttribute('aria-selected')).toBe('true');
    expect(testDocument.activeElement).toBe(tab('ignored'));
    expect(byTestId('candidate-row', root)!.getAttribute('data-name')).toBe('xlsx');
    await act_(() => pressKey('Home'));
    expect(testDocument.activeElement).toBe(tab('pending'));
    restore();
    delete (MiniElement.prototype as { clientHeight?: number }).clientHeight;
  });
});
