// Coming back to the window too soon after the last read of the skills list does not read it at
// once, but once the time between such reads is up: a link deleted in a terminal meanwhile shows
// then, without another return. Still one read in that time at most; and a window that is away
// again when the time is up reads it on its next return, however short the absence.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { listenToSkills, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { MiniElement } from './mini_dom';
import { mount, stillLists, unmount } from './screen';
import { library, line } from './skills_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

let unlisten: () => void = () => {};
let round = 0;
let restoreLists: () => void = () => {};
afterEach(() => {
  vi.useRealTimers();
  unlisten();
  restoreLists();
  stopShell();
  skillsView.data.value = null;
});

const windowObject = globalThis.window as unknown as { fire(event: object): void };
const blur = () => windowObject.fire({ type: 'blur', target: globalThis.window });
const focus = () => windowObject.fire({ type: 'focus', target: globalThis.window });

// What the user does, and then the reads of the list so far and Claude Code's state in the row.
type Step = { away: number } | { leave: true } | { back: true } | { wait: number } | { deleteLink: true };

const cases: { what: string; steps: [Step, number, string][] }[] = [
  {
    what: 'a return within the limit is read when the limit ends',
    steps: [
      [{ away: 3_000 }, 1, 'enabled'],
      [{ deleteLink: true }, 1, 'enabled'],
      // Back 2.5 s after that read, 12.5 s before the limit.
      [{ away: 2_500 }, 1, 'enabled'],
      [{ wait: 12_000 }, 1, 'enabled'],
      [{ wait: 1_000 }, 2, 'needs_attention'],
      // Another return 3.5 s after that read waits its 11.5 s in turn, and is read once.
      [{ away: 3_000 }, 2, 'needs_attention'],
      [{ wait: 11_000 }, 2, 'needs_attention'],
      [{ wait: 1_000 }, 3, 'needs_attention'],
      [{ wait: 60_000 }, 3, 'needs_attention'],
    ],
  },
  {
    what: 'a window away when the limit ends reads on its next return, even a quick one',
    steps: [
      [{ away: 3_000 }, 1, 'enabled'],
      [{ deleteLink: true }, 1, 'enabled'],
      [{ away: 2_500 }, 1, 'enabled'],
      // Away again half a second before the limit, and back a second later.
      [{ wait: 12_000 }, 1, 'enabled'],
      [{ leave: true }, 1, 'enabled'],
      [{ wait: 1_000 }, 1, 'enabled'],
      [{ back: true }, 2, 'needs_attention'],
      [{ wait: 60_000 }, 2, 'needs_attention'],
    ],
  },
  {
    what: 'a glance away within the limit owes nothing',
    steps: [
      [{ away: 3_000 }, 1, 'enabled'],
      [{ away: 500 }, 1, 'enabled'],
      [{ wait: 30_000 }, 1, 'enabled'],
    ],
  },
];

describe('coming back to the window within the time between reads', () => {
  it.each(cases)('$what', async ({ steps }) => {
    let claude = line('claude', 'enabled', { relationExists: true, actions: ['disable'] });
    const shell = fakeShell({ skills_snapshot: () => library([{ id: 'pdf', applications: [claude] }]) });
    unlisten = listenToSkills();
    restoreLists = stillLists();
    skillsView.data.value = library([{ id: 'pdf', applications: [claude] }]);
    const root = await mount(h(SkillsArea, {}));
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    // Whatever the last case read is long ago for this one.
    vi.setSystemTime(Date.now() + (round += 1) * 3_600_000);
    const seen: [number, string][] = [];
    for (const [step] of steps) {
      if ('away' in step) {
        blur();
        await vi.advanceTimersByTimeAsync(step.away);
        focus();
      } else if ('leave' in step) blur();
      else if ('back' in step) focus();
      else if ('wait' in step) await vi.advanceTimersByTimeAsync(step.wait);
      else claude = line('claude', 'needs_attention', { relationExists: true, reasonCode: 'entry_missing', actions: ['enable', 'disable'] });
      await vi.advanceTimersByTimeAsync(0);
      const toggle = root.querySelector('[data-testid="skill-row"][data-name="pdf"] [data-testid="toggle-claude"]')!;
      seen.push([shell.named('skills_snapshot').length, toggle.getAttribute('data-state')!]);
    }
    expect(seen).toEqual(steps.map(([, reads, state]) => [reads, state]));
    vi.useRealTimers();
    await unmount(root);
  });
});
