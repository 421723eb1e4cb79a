// A batch started in Skills or Discovery runs on while the user looks at another area: coming
// back shows its progress, with nothing that would start a second batch on the same skills,
// and then its outcome, also when it ended while the user was away.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SkillsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { discoveryView } from '../../src/state/discovery';
import { batchDecisions, batchFailures, setChecked, skillsView } from '../../src/state/skills';
import { formatNumber, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, choose, click, isDisabled, MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { library, line } from './skills_fixtures';

// The list draws the rows that fit its height: the small document is given one.
beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

let restoreLists: () => void = () => {};
// Answers a test left unanswered, given after it so that no batch runs on into the next.
let unanswered: (() => void)[] = [];
afterEach(async () => {
  await act_(() => unanswered.forEach((answer) => answer()));
  unanswered = [];
  restoreLists();
  stopShell();
  setChecked([]);
  batchFailures.value = [];
  batchDecisions.value = [];
  skillsView.data.value = null;
  discoveryView.data.value = null;
});

// Answers the page waits for until the test gives them.
function held() {
  const waiting: { id: string; answer: (fail: boolean) => void }[] = [];
  unanswered.push(() => waiting.splice(0).forEach((entry) => entry.answer(false)));
  const answer = async (id: string, fail = false) => {
    const index = waiting.findIndex((entry) => entry.id === id);
    await act_(() => waiting.splice(index, 1)[0]!.answer(fail));
  };
  return { waiting, answer };
}

describe('a batch of Skills left while it runs', () => {
  const claudeLine = (state: 'enabled' | 'disabled') =>
    state === 'enabled'
      ? line('claude', 'enabled', { relationExists: true, actions: ['disable'] })
      : line('claude', 'disabled', { actions: ['enable'] });
  const disk: Record<string, 'enabled' | 'disabled'> = {};
  const view = (): SkillsView => library(Object.entries(disk).map(([id, state]) => ({ id, applications: [claudeLine(state)] })));
  const toggle = (root: MiniElement, name: string) =>
    root.querySelector(`[data-testid="skill-row"][data-name="${name}"] [data-testid="toggle-claude"]`)!;

  // Three skills, two of them checked and applied to Claude Code as one batch; the user leaves
  // for another area once the first has been applied.
  async function startAndLeave() {
    Object.assign(disk, { alpha: 'disabled', beta: 'disabled', gamma: 'disabled' });
    const answers = held();
    const shell = fakeShell({
      skills_snapshot: () => view(),
      set_skill_applications: (args) => {
        const id = (args.request as { centerId: string }).centerId;
        return new Promise((resolve, reject) =>
          answers.waiting.push({
            id,
            answer: (fail) => {
              if (fail) return reject({ code: 'application_state_stale', message: 'stale', retryable: true });
              disk[id] = 'enabled';
              resolve({ operationId: id, affected: [], value: view().skills.find((entry) => entry.id === id) });
            },
          }),
        );
      },
    });
    restoreLists = stillLists();
    skillsView.data.value = view();
    setChecked(['alpha', 'beta']);
    const first = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', first)!));
    await answers.answer('alpha');
    await unmount(first);
    return { answers, shell };
  }

  it('shows its progress on the way back, with Apply, Withdraw and its skills\' toggles waiting', async () => {
    const { answers, shell } = await startAndLeave();
    const root = await mount(h(SkillsArea, {}));
    expect(byTestId('batch-count', root)!.textContent).toBe(t('skills.batchCount', { done: formatNumber(1), total: formatNumber(2) }));
    const apply = byTestId('batch-apply', root)!;
    expect([apply.getAttribute('aria-busy'), isDisabled(apply)]).toEqual(['true', true]);
    expect(isDisabled(byTestId('batch-withdraw', root)!)).toBe(true);
    expect(() => click(apply)).toThrow();
    // The batch's skills wait for it; a skill outside it can still be applied on its own.
    expect([isDisabled(toggle(root, 'alpha')), isDisabled(toggle(root, 'beta')), isDisabled(toggle(root, 'gamma'))]).toEqual([true, true, false]);
    expect(shell.named('set_skill_applications')).toHaveLength(2);

    await answers.answer('beta');
    expect(byTestId('batch-bar', root)).toBeNull();
    expect(byTestId('batch-failures', root)).toBeNull();
    expect(['alpha', 'beta', 'gamma'].map((name) => toggle(root, name).getAttribute('data-state'))).toEqual(['enabled', 'enabled', 'disabled']);
    expect(isDisabled(toggle(root, 'alpha'))).toBe(false);
    await unmount(root);
  });

  it.each([
    { what: 'every skill applied: nothing is said to have failed', failBeta: false, failures: null },
    { what: 'one skill failed: it is named', failBeta: true, failures: tn('skills.batchFailed', 1, { names: 'beta' }) },
  ])('that ended while the user was away shows its outcome on the way back ($what)', async ({ failBeta, failures }) => {
    const { answers } = await startAndLeave();
    await answers.answer('beta', failBeta);
    const root = await mount(h(SkillsArea, {}));
    expect(byTestId('batch-count', root)).toBeNull();
    expect(byTestId('batch-failures', root)?.textContent ?? null).toEqual(failures === null ? null : expect.stringContaining(failures));
    expect(toggle(root, 'alpha').getAttribute('data-state')).toBe('enabled');
    if (failBeta) expect(isDisabled(byTestId('batch-apply', root)!)).toBe(false);
    await unmount(root);
  });
});

describe('a take-in of Discovery left while it runs', () => {
  const candidate = (id: string, name: string, decision = 'pending') => ({
    id, name, decision, kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
    source_name: 'team', name_conflict: false, content_hash: `h-${name}`,
  });
  const found = (decision = 'pending') =>
    ({
      providers: [], operations: [], descriptionTranslations: [],
      sources: [{ id: 's', provider_id: 'local-directory', items: [candidate('i-alpha', 'alpha', decision), candidate('i-beta', 'beta', decision)] }],
    }) as unknown as DiscoverySnapshot;

  async function startAndLeave(fail: boolean) {
    discoveryView.data.value = found();
    let answer: () => void = () => {};
    unanswered.push(() => answer());
    const shell = fakeShell({
      set_discovery_decisions: (args) =>
        new Promise((resolve, reject) => {
          answer = () => {
            if (fail) return reject({ code: 'stale_candidate', message: 'conflicting Skill was removed', retryable: false, field: 'i-beta' });
            resolve((args.changes as { item_id: string }[]).map((change) => change.item_id));
          };
        }),
    });
    restoreLists = stillLists();
    const first = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', first)!));
    await act_(() => click(byTestId('batch-manage', first)!));
    await unmount(first);
    return { shell, answer: () => act_(() => answer()) };
  }

  it('shows what it takes in on the way back, with nothing to start another, then what it took in', async () => {
    const { shell, answer } = await startAndLeave(false);
    const root = await mount(h(DiscoveryArea, {}));
    expect(byTestId('decision-progress', root)!.textContent).toBe(tn('discovery.takingIn', 2));
    const manage = byTestId('batch-manage', root)!;
    expect([manage.getAttribute('aria-busy'), isDisabled(manage)]).toEqual(['true', true]);
    expect(isDisabled(byTestId('batch-ignore', root)!)).toBe(true);
    expect(isDisabled(byTestId('candidates-check-all', root)!)).toBe(true);
    expect(shell.named('set_discovery_decisions')).toHaveLength(1);

    await answer();
    expect(byTestId('decision-progress', root)).toBeNull();
    expect(byTestId('managed-next', root)!.textContent).toContain(tn('discovery.taken', 2));
    await unmount(root);
    // Seen once, it is not shown again on a later visit.
    const later = await mount(h(DiscoveryArea, {}));
    expect(byTestId('managed-next', later)).toBeNull();
    await unmount(later);
  });

  it.each([
    { what: 'taken in', fail: false },
    { what: 'refused', fail: true },
  ])('that ended while the user was away says on the way back that it was $what', async ({ fail }) => {
    const { answer } = await startAndLeave(fail);
    await answer();
    const root = await mount(h(DiscoveryArea, {}));
    expect(byTestId('decision-progress', root)).toBeNull();
    if (fail) {
      expect(byTestId('decision-failed-name', root)!.textContent).toBe(t('discovery.notTaken', { name: 'beta' }));
      expect(byTestId('managed-next', root)).toBeNull();
    } else {
      expect(byTestId('managed-next', root)!.textContent).toContain(tn('discovery.taken', 2));
    }
    await unmount(root);
  });
});
