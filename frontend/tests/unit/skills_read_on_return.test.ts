// Coming back to the window reads the whole skills list, which costs the back end time for
// every skill: it is read only after the window was away a while (unfocused or hidden), and not
// more often than every so many seconds; a refreshed source reads it whenever it happens.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { deliverEvent } from '../../src/client/transport';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { listenToSkills, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { dispatch, MiniElement, testDocument } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { library, line } from './skills_fixtures';

beforeAll(() => {
  Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true });
  vi.useFakeTimers({ toFake: ['Date'] });
});
afterAll(() => {
  delete (MiniElement.prototype as { clientHeight?: number }).clientHeight;
  vi.useRealTimers();
});

let unlisten: () => void = () => {};
let restoreLists: () => void = () => {};
afterEach(() => {
  unlisten();
  restoreLists();
  stopShell();
  skillsView.data.value = null;
  Object.defineProperty(testDocument, 'visibilityState', { value: 'visible', configurable: true });
  // Whatever one case read last is long ago for the next.
  vi.setSystemTime(Date.now() + 60_000);
});

const windowObject = globalThis.window as unknown as { fire(event: object): void };
const later = (ms: number) => vi.setSystemTime(Date.now() + ms);
const visibility = (state: 'visible' | 'hidden') => {
  Object.defineProperty(testDocument, 'visibilityState', { value: state, configurable: true });
  dispatch(testDocument as unknown as MiniElement, 'visibilitychange');
};

// What happens to the window, and how many reads of the list it has cost after each step.
type Step =
  | { unfocusedFor: number }
  | { hiddenFor: number; thenFocus?: boolean }
  | { wait: number }
  | { sourceRefreshed: true };

function happen(step: Step) {
  if ('unfocusedFor' in step) {
    windowObject.fire({ type: 'blur', target: globalThis.window });
    later(step.unfocusedFor);
    windowObject.fire({ type: 'focus', target: globalThis.window });
  } else if ('hiddenFor' in step) {
    // Hidden to the tray: the window loses the focus too, and gets it back once shown.
    windowObject.fire({ type: 'blur', target: globalThis.window });
    visibility('hidden');
    later(step.hiddenFor);
    visibility('visible');
    if (step.thenFocus) windowObject.fire({ type: 'focus', target: globalThis.window });
  } else if ('wait' in step) {
    later(step.wait);
  } else {
    deliverEvent('discovery://invalidated', { query: 'discovery_snapshot' });
  }
}

const cases: { what: string; steps: [Step, number][] }[] = [
  { what: 'a glance away of a second reads nothing', steps: [[{ unfocusedFor: 1_000 }, 0]] },
  { what: 'a few seconds in another window read the list once', steps: [[{ unfocusedFor: 3_000 }, 1]] },
  {
    what: 'returns soon after a read wait for the next quarter minute',
    steps: [
      [{ unfocusedFor: 3_000 }, 1],
      [{ unfocusedFor: 3_000 }, 1],
      [{ wait: 10_000 }, 1],
      [{ unfocusedFor: 3_000 }, 2],
    ],
  },
  { what: 'shown again from the tray and focused costs one read', steps: [[{ hiddenFor: 5_000, thenFocus: true }, 1]] },
  { what: 'hidden for a moment reads nothing', steps: [[{ hiddenFor: 500 }, 0]] },
  {
    what: 'a refreshed source reads the list even just after a return did',
    steps: [
      [{ unfocusedFor: 3_000 }, 1],
      [{ sourceRefreshed: true }, 2],
      [{ sourceRefreshed: true }, 3],
    ],
  },
];

describe('reading the skills list again on coming back to the window', () => {
  it.each(cases)('$what', async ({ steps }) => {
    const shell = fakeShell({ skills_snapshot: () => library([{ id: 'pdf', applications: [line('claude', 'disabled', { actions: ['enable'] })] }]) });
    unlisten = listenToSkills();
    restoreLists = stillLists();
    skillsView.data.value = library([{ id: 'pdf', applications: [line('claude', 'disabled', { actions: ['enable'] })] }]);
    const root = await mount(h(SkillsArea, {}));
    const counts: number[] = [];
    for (const [step] of steps) {
      await act_(() => happen(step));
      counts.push(shell.named('skills_snapshot').length);
    }
    expect(counts).toEqual(steps.map(([, reads]) => reads));
    await unmount(root);
  });
});
