// The skills list, its filters and the Agents area follow what the back end knows of the agents'
// folders after they changed behind the page's back: a refreshed source, the window given the
// focus back or shown again. A burst of such moments costs one read and at most one more, what
// the user typed and chose stays, and a batch under way is not read over.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { deliverEvent } from '../../src/client/transport';
import type { SkillsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { selectedAgentId } from '../../src/state/agents';
import { discoveryView } from '../../src/state/discovery';
import {
  applyBatch,
  checked,
  listenToSkills,
  search,
  selectedId,
  setChecked,
  skillsView,
  stateFilter,
} from '../../src/state/skills';
import { formatNumber, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, dispatch, MiniElement, testDocument, type MiniField } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { agentsShell, codexToggle, library, line } from './skills_fixtures';

// The list draws the rows that fit its height: the small document is given one.
beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);
// Coming back to the window reads the list only after a while away, and not too often: the
// clock is moved on by hand so that each return below counts.
beforeAll(() => vi.useFakeTimers({ toFake: ['Date'] }));
afterAll(() => vi.useRealTimers());
const awhileAway = () => vi.setSystemTime(Date.now() + 16_000);

// What each skill is in Codex on disk now: applied, or its link gone.
type CodexState = 'applied' | 'link_gone';
const codexLine = (state: CodexState) =>
  state === 'applied'
    ? line('codex', 'enabled', { relationExists: true, actions: ['disable'] })
    : line('codex', 'needs_attention', { relationExists: true, reasonCode: 'link_missing', actions: ['disable'] });

function disk(initial: Record<string, CodexState>) {
  const now = { ...initial };
  const view = (): SkillsView =>
    library(Object.entries(now).map(([id, state]) => ({ id, applications: [line('claude', 'disabled', { actions: ['enable'] }), codexLine(state)] })));
  return { now, view };
}

const windowObject = globalThis.window as unknown as { fire(event: object): void };
const setVisibility = (state: 'visible' | 'hidden') =>
  Object.defineProperty(testDocument, 'visibilityState', { value: state, configurable: true });

// The moments the window learns that the disk may have changed.
const moments: { what: string; happen: () => void }[] = [
  { what: 'a source was refreshed', happen: () => deliverEvent('discovery://invalidated', { query: 'discovery_snapshot' }) },
  {
    what: 'the window got the focus back',
    happen: () => {
      windowObject.fire({ type: 'blur', target: globalThis.window });
      awhileAway();
      windowObject.fire({ type: 'focus', target: globalThis.window });
    },
  },
  {
    what: 'the window was shown again',
    happen: () => {
      setVisibility('hidden');
      dispatch(testDocument as unknown as MiniElement, 'visibilitychange');
      awhileAway();
      setVisibility('visible');
      dispatch(testDocument as unknown as MiniElement, 'visibilitychange');
    },
  },
];

let unlisten: () => void = () => {};
let restoreLists: () => void = () => {};
afterEach(() => {
  unlisten();
  restoreLists();
  stopShell();
  search.value = '';
  stateFilter.value = 'all';
  selectedId.value = null;
  setChecked([]);
  skillsView.data.value = null;
  discoveryView.data.value = null;
  selectedAgentId.value = null;
  setVisibility('visible');
});

describe('the skills list after the agents\' folders changed on disk', () => {
  it.each(moments)('shows what the disk has when $what, keeping the search, the filter and the selection', async ({ happen }) => {
    const { now, view } = disk({ 'api-docs': 'applied', 'api-tests': 'applied', notes: 'applied' });
    // The chosen skill's detail is not what this looks at: it stays on its way.
    const shell = fakeShell({ skills_snapshot: () => view(), skill_detail: () => new Promise(() => {}) });
    unlisten = listenToSkills();
    restoreLists = stillLists();
    skillsView.data.value = view();
    const root = await mount(h(SkillsArea, {}));
    // The user looks for the API skills that need a decision, with one of them chosen.
    search.value = 'api';
    stateFilter.value = 'needs_attention';
    selectedId.value = 'api-tests';
    setChecked(['api-docs']);
    await settle();
    expect(allByTestId('skill-row', root)).toHaveLength(0);
    expect(root.textContent).toContain(t('skills.noMatch'));

    // Behind the window's back, api-docs' link in Codex is deleted.
    now['api-docs'] = 'link_gone';
    const before = shell.named('skills_snapshot').length;
    await act_(happen);
    expect(shell.named('skills_snapshot')).toHaveLength(before + 1);
    expect(allByTestId('skill-row', root).map((row) => row.getAttribute('data-name'))).toEqual(['api-docs']);
    expect(codexToggle(root, 'api-docs')!.getAttribute('data-state')).toBe('needs_attention');
    expect(byTestId('skills-total', root)!.textContent).toBe(tn('skills.shownOfTotal', 3, { shown: formatNumber(1) }));
    expect((byTestId('skills-search', root) as MiniField).value).toBe('api');
    expect(selectedId.value).toBe('api-tests');
    expect([...checked.value]).toEqual(['api-docs']);
    await unmount(root);
  });

  it('reads nothing when the window is hidden or the focus moves inside the page', async () => {
    const { view } = disk({ pdf: 'applied' });
    const shell = fakeShell({ skills_snapshot: () => view() });
    unlisten = listenToSkills();
    restoreLists = stillLists();
    skillsView.data.value = view();
    const root = await mount(h(SkillsArea, {}));
    setVisibility('hidden');
    await act_(() => dispatch(testDocument as unknown as MiniElement, 'visibilitychange'));
    await act_(() => dispatch(byTestId('skills-search', root)!, 'focus'));
    expect(shell.named('skills_snapshot')).toHaveLength(0);
    await unmount(root);
  });

  it('costs one read and one more for a burst, and shows the last', async () => {
    const { now, view } = disk({ pdf: 'applied' });
    const answers: (() => void)[] = [];
    const shell = fakeShell({ skills_snapshot: () => new Promise((resolve) => answers.push(() => resolve(view()))) });
    unlisten = listenToSkills();
    restoreLists = stillLists();
    skillsView.data.value = view();
    const root = await mount(h(SkillsArea, {}));
    // A refresh of every source and a focus change, all while the first read is under way.
    await act_(() => {
      for (let count = 0; count < 10; count += 1) deliverEvent('discovery://invalidated', { query: 'discovery_snapshot' });
      moments[1]!.happen();
      moments[2]!.happen();
    });
    expect(shell.named('skills_snapshot')).toHaveLength(1);
    now.pdf = 'link_gone';
    while (answers.length > 0) await act_(() => answers.shift()!());
    expect(shell.named('skills_snapshot')).toHaveLength(2);
    expect(codexToggle(root, 'pdf')!.getAttribute('data-state')).toBe('needs_attention');
    await unmount(root);
  });

  it('reads once for a change that announces the skills and then the sources', async () => {
    const { view } = disk({ pdf: 'applied' });
    const shell = fakeShell({ skills_snapshot: () => view() });
    unlisten = listenToSkills();
    restoreLists = stillLists();
    skillsView.data.value = view();
    const root = await mount(h(SkillsArea, {}));
    await act_(() => {
      deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
      deliverEvent('discovery://invalidated', { query: 'discovery_snapshot' });
    });
    await settle();
    expect(shell.named('skills_snapshot')).toHaveLength(1);
    await unmount(root);
  });

  it('waits for a batch under way and reads once after it', async () => {
    const { view } = disk({ pdf: 'applied', docs: 'applied' });
    const release: (() => void)[] = [];
    const shell = fakeShell({
      skills_snapshot: () => view(),
      // Each change answers with its skill, so the batch alone needs no read of the list.
      set_skill_applications: (args) => {
        const id = (args.request as { centerId: string }).centerId;
        const value = view().skills.find((skill) => skill.id === id);
        return new Promise((resolve) => release.push(() => resolve({ operationId: 'op', affected: [], value })));
      },
    });
    unlisten = listenToSkills();
    skillsView.data.value = view();
    const batch = applyBatch(['pdf', 'docs'], { kind: 'agent', agentId: 'claude' }, 'enable', () => {});
    await settle();
    for (const moment of moments) moment.happen();
    await settle();
    expect(shell.named('skills_snapshot')).toHaveLength(0);
    while (release.length > 0) release.shift()!();
    await batch;
    await settle();
    expect(shell.named('skills_snapshot')).toHaveLength(1);
  });
});

describe('the Agents area after the agents\' folders changed on disk', () => {
  it('counts the applied skills and the decisions again when the window gets the focus back', async () => {
    const { now, view } = disk({ 'api-docs': 'applied', 'api-tests': 'applied' });
    agentsShell({ skills_snapshot: () => view() });
    unlisten = listenToSkills();
    restoreLists = stillLists();
    selectedAgentId.value = 'codex';
    const root = await mount(h(AgentsArea, {}));
    const agentDetail = () => byTestId('agent-detail', root)!;
    expect(agentDetail().textContent).toContain(tn('agents.appliedCount', 2));
    expect(allByTestId('agent-conflict', agentDetail())).toHaveLength(0);

    // Both links are deleted while the user is in a terminal, then comes back.
    now['api-docs'] = 'link_gone';
    now['api-tests'] = 'link_gone';
    await act_(moments[1]!.happen);
    expect(agentDetail().textContent).toContain(tn('agents.appliedCount', 0));
    // The links are gone, not replaced by folders of the agent's own: they are repairs.
    expect(allByTestId('agent-conflict', agentDetail())).toHaveLength(0);
    expect(byTestId('agent-repairs-text', agentDetail())!.textContent).toBe(tn('agents.repairsText', 2, { agent: 'codex' }));
    await unmount(root);
  });
});
