// The Skills list is one stop of the Tab key: from the search, Tab passes the filters, the
// list and the active row's own controls, then reaches the detail, not every drawn row's check
// box and toggles. Left and Right move from the list into the active row's controls and
// between them; the other rows' controls stay clickable and keep their names.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { selectedId, selectSkill, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, isDisabled, MiniElement, pressKey, testDocument } from './mini_dom';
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

const names = Array.from({ length: 20 }, (_, index) => `skill-${String(index).padStart(2, '0')}`);
const rows = () => [line('claude', 'disabled'), line('codex', 'disabled')];
const detailOf = (id: string) => ({
  id, name: id, artifactHash: 'h', contentHealth: 'ready', applications: rows(), originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: { state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null, observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null },
});

// The elements the Tab key stops at, in the document's order, as a browser walks them when no
// element asks for a place of its own. (The small document keeps an attribute's name as the
// page spelled it: Preact writes tabIndex.)
const tabIndexOf = (element: MiniElement) => element.getAttribute('tabindex') ?? element.getAttribute('tabIndex');
function tabStops(): MiniElement[] {
  return testDocument.body
    .querySelectorAll('input, button, select, textarea, a, summary, [tabindex], [tabIndex]')
    .filter((element) => {
      if (tabIndexOf(element) === '-1' || isDisabled(element)) return false;
      if (element.localName === 'a' && !element.hasAttribute('href')) return false;
      return element.getAttribute('type') !== 'hidden';
    });
}

const rowOf = (element: MiniElement) => {
  for (let at: MiniElement | null = element; at; at = at.parentNode) if (at.getAttribute('role') === 'row') return at;
  return null;
};
const nameOf = (element: MiniElement | null) => (element ? rowOf(element)?.querySelector('[data-testid="skill-row"]')?.getAttribute('data-name') : null);
const activeRow = (name: string) => testDocument.body.querySelector(`[data-testid="skill-row"][data-name="${name}"]`)!;

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  stopShell();
  resetSkillsPage();
  testDocument.activeElement = testDocument.body;
});

async function show(chosen: string | null) {
  const shell = fakeShell({
    skills_snapshot: () => library(names.map((id) => ({ id, applications: rows() }))),
    skill_detail: (args) => detailOf(args.centerId as string),
    discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
    command_skill_application: () => null,
  });
  restoreLists = stillLists();
  await skillsView.reload();
  if (chosen) selectSkill(chosen);
  root = await mount(h(SkillsArea, {}));
  await settle(10);
  return shell;
}

describe('Tab through the Skills list', () => {
  it('stops at the list and the active row\'s controls only, then reaches the detail', async () => {
    await show('skill-05');
    const stops = tabStops();
    const list = byTestId('skills-list')!;
    const detail = byTestId('skill-detail')!;
    const from = stops.indexOf(byTestId('skills-search')!);
    const to = stops.findIndex((element) => detail.contains(element));
    expect(from).toBeGreaterThanOrEqual(0);
    const between = stops.slice(from + 1, to);
    expect(between.map((element) => element.getAttribute('data-testid') ?? element.getAttribute('aria-label'))).toEqual([
      'skills-agent-filter',
      'skills-state-filter',
      'skills-check-all',
      'skills-list',
      'Select skill-05',
      'toggle-claude',
      'toggle-codex',
    ]);
    // Every row drawn below keeps its controls, named and out of the Tab order.
    const drawn = list.querySelectorAll('[data-testid="skill-row"]');
    expect(drawn.length).toBeGreaterThan(10);
    for (const row of drawn) {
      const name = row.getAttribute('data-name');
      const controls = row.querySelectorAll('input, button');
      expect(controls).toHaveLength(3);
      expect(controls[0].getAttribute('aria-label')).toBe(`Select ${name}`);
      for (const control of controls) {
        expect(control.getAttribute('aria-label')).toBeTruthy();
        expect(control.getAttribute('tabindex')).toBe(name === 'skill-05' ? null : '-1');
      }
    }
  });

  it('without an active row is one stop before the detail\'s place', async () => {
    await show(null);
    const stops = tabStops();
    const list = byTestId('skills-list')!;
    expect(stops.filter((element) => list.contains(element))).toEqual([list]);
  });

  it('moves the Tab stops with the active row', async () => {
    await show('skill-05');
    const list = byTestId('skills-list')!;
    list.focus();
    await act_(() => pressKey('ArrowDown'));
    expect(selectedId.value).toBe('skill-06');
    const inList = tabStops().filter((element) => list.contains(element) && element !== list);
    expect(inList.map(nameOf)).toEqual(['skill-06', 'skill-06', 'skill-06']);
    expect(activeRow('skill-05').querySelectorAll('button').every((button) => button.getAttribute('tabindex') === '-1')).toBe(true);
  });

  it('goes with Left and Right from the list into the active row\'s controls and back', async () => {
    await show('skill-05');
    const list = byTestId('skills-list')!;
    const row = activeRow('skill-05');
    const [check, claude, codex] = row.querySelectorAll('input, button');
    list.focus();
    const steps: Array<[string, MiniElement]> = [
      ['ArrowRight', check],
      ['ArrowRight', claude],
      ['ArrowRight', codex],
      ['ArrowRight', codex],
      ['ArrowLeft', claude],
      ['ArrowLeft', check],
      ['ArrowLeft', list],
    ];
    for (const [key, wanted] of steps) {
      await act_(() => pressKey(key));
      expect(testDocument.activeElement, key).toBe(wanted);
    }
    // Left and Right move nothing else: the active row stays.
    expect(selectedId.value).toBe('skill-05');
  });

  it('goes on to the next or the last row with Down and Up from a row\'s control, the list taking the focus', async () => {
    await show('skill-05');
    const list = byTestId('skills-list')!;
    const claude = activeRow('skill-05').querySelector('[data-testid="toggle-claude"]')!;
    claude.focus();
    await act_(() => pressKey('ArrowDown'));
    expect(selectedId.value).toBe('skill-06');
    expect(testDocument.activeElement).toBe(list);
    activeRow('skill-06').querySelector('[data-testid="toggle-codex"]')!.focus();
    await act_(() => pressKey('ArrowUp'));
    expect(selectedId.value).toBe('skill-05');
    expect(testDocument.activeElement).toBe(list);
  });

  it('keeps another row\'s toggle clickable', async () => {
    const shell = await show('skill-05');
    const other = activeRow('skill-08').querySelector('[data-testid="toggle-claude"]')!;
    expect(other.getAttribute('tabindex')).toBe('-1');
    await act_(() => click(other));
    expect(shell.named('command_skill_application').map((call) => call.args)).toEqual([
      { centerId: 'skill-08', agentId: 'claude', command: 'enable' },
    ]);
  });

  it('shows a shortened name in full when pointed at', async () => {
    await show(null);
    const name = activeRow('skill-03').querySelector('.skill-name')!;
    expect(name.getAttribute('title')).toBe('skill-03');
  });
});
