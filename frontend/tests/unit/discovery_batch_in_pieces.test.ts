// A long Discovery batch that takes nothing out of the library goes to the back end in pieces
// sized by the time those before took, and is counted as each piece is carried out; a batch of up
// to the first piece stays one command. The
// lists are read once when the whole batch has ended, not after every piece's announcement; the
// replacements of library skills chosen after a clash are counted too.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { deliverEvent } from '../../src/client/transport';
import type { DecisionChange, DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { DiscoveryArea, filterCandidates } from '../../src/areas/discovery/DiscoveryArea';
import { confirmation, decide, findClashes, k_decisions_at_once, k_first_piece, k_piece_goal_ms, nextPieceSize, pieceClock, takeIn } from '../../src/areas/discovery/decisions';
import { candidates, discoveryView, leaveDecisions, listenToDiscovery } from '../../src/state/discovery';
import { listenToSkills, skillsView } from '../../src/state/skills';
import { formatNumber, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, choose, click, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

listenToDiscovery();
const stopSkills = listenToSkills();
afterAll(() => stopSkills());

const pending = (index: number, extra: Partial<StoredItem> = {}) =>
  ({
    id: `i-${String(index).padStart(4, '0')}`, name: `skill-${index}`, decision: 'pending', kind: 'skill', relative_path: `skill-${index}`,
    source_id: 's', source_provider_id: 'local-directory', source_name: 'team', name_conflict: false, content_hash: `h-${index}`, read_token: {},
    ...extra,
  }) as unknown as StoredItem;

const snapshotOf = (items: StoredItem[]) =>
  ({ providers: [], operations: [], descriptionTranslations: [], sources: [{ id: 's', provider_id: 'local-directory', items }] }) as unknown as DiscoverySnapshot;

// Each command announces, just before it answers, that the library and the candidates changed.
function announce() {
  deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
  deliverEvent('discovery://invalidated', { query: 'discovery_snapshot' });
}

// The commands take no time unless a test says otherwise: the pieces after the first are full.
let clock = 0;
const timed = pieceClock.now;
beforeEach(() => {
  clock = 0;
  pieceClock.now = () => clock;
});
afterAll(() => {
  pieceClock.now = timed;
});

let restoreLists: () => void = () => {};
let unanswered: (() => void)[] = [];
afterEach(async () => {
  await act_(() => unanswered.splice(0).forEach((answer) => answer()));
  await settle();
  restoreLists();
  stopShell();
  leaveDecisions();
  confirmation.value = null;
  discoveryView.data.value = null;
  skillsView.data.value = null;
});

const sizes = (shell: ReturnType<typeof fakeShell>) =>
  shell.named('set_discovery_decisions').map((call) => (call.args.changes as DecisionChange[]).length);

describe('a batch that takes nothing out', () => {
  it.each<[number, number[]]>([
    [17, [17]],
    [k_first_piece, [k_first_piece]],
    [k_first_piece + 1, [k_first_piece, 1]],
    [100, [k_first_piece, 80]],
    [450, [k_first_piece, k_decisions_at_once, k_decisions_at_once, 30]],
  ])('of %i goes as %j, in the order chosen, counted after each piece once it is more than one', async (count, expected) => {
    const items = Array.from({ length: count }, (_, index) => pending(index));
    discoveryView.data.value = snapshotOf(items);
    const shell = fakeShell({
      set_discovery_decisions: (args) => {
        announce();
        return (args.changes as DecisionChange[]).map((change) => change.item_id);
      },
      discovery_snapshot: () => discoveryView.data.value,
      skills_snapshot: () => ({ agents: [], skills: [] }),
    });
    const progress: number[] = [];
    expect(await decide(items.map((item) => item.id), 'ignored', (done) => progress.push(done))).toBe('applied');
    await settle();
    expect(sizes(shell)).toEqual(expected);
    expect(shell.named('set_discovery_decisions').every((call) => call.args.confirmation === null)).toBe(true);
    expect(shell.named('set_discovery_decisions').flatMap((call) => (call.args.changes as DecisionChange[]).map((change) => change.item_id))).toEqual(
      items.map((item) => item.id),
    );
    expect(shell.named('preview_discovery_decisions')).toHaveLength(0);
    expect(progress).toEqual(expected.map((_, index) => expected.slice(0, index + 1).reduce((a, b) => a + b, 0)));
    // One command is followed as its announcements ask; pieces are read once, at the end.
    expect(shell.named('discovery_snapshot')).toHaveLength(1);
    expect(shell.named('skills_snapshot')).toHaveLength(1);
  });

  it('goes in pieces that take about the same time, whatever each skill costs', async () => {
    const items = Array.from({ length: 100 }, (_, index) => pending(index));
    discoveryView.data.value = snapshotOf(items);
    const shell = fakeShell({
      set_discovery_decisions: (args) => {
        const changes = args.changes as DecisionChange[];
        clock += 30 * changes.length;
        return changes.map((change) => change.item_id);
      },
    });
    expect(await decide(items.map((item) => item.id), 'ignored')).toBe('applied');
    const perPiece = Math.floor(k_piece_goal_ms / 30);
    expect(sizes(shell)).toEqual([k_first_piece, perPiece, perPiece, perPiece, perPiece, 100 - k_first_piece - 4 * perPiece]);
  });

  it.each<[number, number, number]>([
    [0, 0, k_first_piece],
    [20, 0, k_decisions_at_once],
    [20, 20, k_decisions_at_once],
    [20, 100, 100],
    [20, 1000, 10],
    [20, 10 * k_piece_goal_ms, 2],
    [1, 60_000, 1],
  ])('after %i changes in %i ms sizes the next piece at %i', (sent, elapsed, size) => {
    expect(nextPieceSize(sent, elapsed)).toBe(size);
  });

  it('has what is left of it previewed and confirmed as one, when the library changed meanwhile', async () => {
    const items = Array.from({ length: 450 }, (_, index) => pending(index));
    discoveryView.data.value = snapshotOf(items);
    let sent = 0;
    const shell = fakeShell({
      set_discovery_decisions: (args) => {
        sent += 1;
        if (sent === 2) throw { code: 'confirmation_required', message: 'Confirm the removal first.', retryable: false };
        return (args.changes as DecisionChange[]).map((change) => change.item_id);
      },
      preview_discovery_decisions: (args) => ({
        confirmation: 'c'.repeat(64),
        removals: [{ itemId: (args.changes as DecisionChange[])[0]!.item_id, name: 'x', references: {} }],
      }),
    });
    expect(await decide(items.map((item) => item.id), 'ignored')).toBe('confirm');
    const previewed = shell.named('preview_discovery_decisions');
    expect(previewed).toHaveLength(1);
    expect((previewed[0]!.args.changes as DecisionChange[]).map((change) => change.item_id)).toEqual(items.slice(k_first_piece).map((item) => item.id));
    expect(confirmation.value!.changes).toHaveLength(450 - k_first_piece);
    // The first piece was carried out.
    expect(candidates.value.filter((item) => item.decision === 'ignored')).toHaveLength(k_first_piece);
  });
});

describe('taking many skills in, on the screen', () => {
  it('counts each piece, moves the tabs with it, and reads the lists once at the end', async () => {
    const items = Array.from({ length: 450 }, (_, index) => pending(index));
    discoveryView.data.value = snapshotOf(items);
    skillsView.data.value = { agents: [], skills: [] } as never;
    const answers: (() => void)[] = [];
    const shell = fakeShell({
      set_discovery_decisions: (args) =>
        new Promise((resolve) => {
          const answer = () => {
            announce();
            resolve((args.changes as DecisionChange[]).map((change) => change.item_id));
          };
          answers.push(answer);
          unanswered.push(answer);
        }),
      discovery_snapshot: () => discoveryView.data.value,
      skills_snapshot: () => ({ agents: [], skills: [] }),
    });
    restoreLists = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', root)!));
    await act_(() => click(byTestId('batch-manage', root)!));
    const count = (key: string) => byTestId(`tab-${key}`, root)!.querySelector('.tab-count')!.textContent;
    const counted = () => byTestId('decision-count', root)?.textContent ?? null;
    expect(byTestId('decision-progress', root)!.textContent).toBe(tn('discovery.takingIn', 450));
    expect(counted()).toBe(t('skills.batchCount', { done: formatNumber(0), total: formatNumber(450) }));
    for (const done of [k_first_piece, k_first_piece + 200, k_first_piece + 400]) {
      await act_(() => answers.shift()!());
      expect(counted()).toBe(t('skills.batchCount', { done: formatNumber(done), total: formatNumber(450) }));
      expect(count('managed')).toBe(String(done));
    }
    expect(sizes(shell)).toEqual([k_first_piece, 200, 200, 30]);
    expect(shell.named('discovery_snapshot')).toHaveLength(0);
    expect(shell.named('skills_snapshot')).toHaveLength(0);
    expect(byTestId('batch-translate', root)!.hasAttribute('disabled')).toBe(true);
    await act_(() => answers.shift()!());
    expect(byTestId('decision-progress', root)).toBeNull();
    expect(byTestId('managed-next', root)!.textContent).toContain(tn('discovery.taken', 450));
    expect(shell.named('discovery_snapshot')).toHaveLength(1);
    expect(shell.named('skills_snapshot')).toHaveLength(1);
    await unmount(root);
  });

  it('of one piece or less stays one command, named by its total, without a count', async () => {
    const items = Array.from({ length: k_first_piece }, (_, index) => pending(index));
    discoveryView.data.value = snapshotOf(items);
    let answer: () => void = () => {};
    const shell = fakeShell({
      set_discovery_decisions: (args) =>
        new Promise((resolve) => {
          answer = () => resolve((args.changes as DecisionChange[]).map((change) => change.item_id));
          unanswered.push(answer);
        }),
    });
    restoreLists = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', root)!));
    await act_(() => click(byTestId('batch-manage', root)!));
    expect(byTestId('decision-progress', root)!.textContent).toBe(tn('discovery.takingIn', k_first_piece));
    expect(byTestId('decision-count', root)).toBeNull();
    await act_(() => answer());
    expect(sizes(shell)).toEqual([k_first_piece]);
    expect(byTestId('managed-next', root)!.textContent).toContain(tn('discovery.taken', k_first_piece));
    await unmount(root);
  });

  it('that stops part-way keeps what it carried out and leaves the rest selected', async () => {
    const items = Array.from({ length: 450 }, (_, index) => pending(index));
    discoveryView.data.value = snapshotOf(items);
    let sent = 0;
    fakeShell({
      set_discovery_decisions: (args) => {
        sent += 1;
        const changes = args.changes as DecisionChange[];
        if (sent === 2) throw { code: 'stale_candidate', message: 'conflicting Skill was removed', retryable: false, field: changes[3]!.item_id };
        return changes.map((change) => change.item_id);
      },
    });
    restoreLists = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', root)!));
    await act_(() => click(byTestId('batch-manage', root)!));
    expect(byTestId('decision-failed-name', root)!.textContent).toBe(t('discovery.notTaken', { name: `skill-${k_first_piece + 3}` }));
    expect(byTestId('tab-managed', root)!.querySelector('.tab-count')!.textContent).toBe(String(k_first_piece));
    expect(byTestId('discovery-batch', root)!.textContent).toContain(t('skills.checkedCount', { count: formatNumber(450 - k_first_piece) }));
    await unmount(root);
  });
});

describe('the replacements chosen after a clash', () => {
  it('are counted after the batch, with the lists read once at the end', async () => {
    const library = (name: string) => ({ id: `c-${name}`, kind: 'skill', name, artifactHash: 'a', originItemId: null });
    const clashing = Array.from({ length: 3 }, (_, index) =>
      pending(index, {
        name_conflict: true,
        conflict: { itemId: `i-000${index}`, candidateName: `skill-${index}`, candidateHash: `h-${index}`, existing: library(`skill-${index}`), relation: 'different' },
      } as Partial<StoredItem>),
    );
    const items = [...clashing, pending(7)];
    discoveryView.data.value = snapshotOf(items);
    const shell = fakeShell({
      set_discovery_decisions: (args) => {
        announce();
        return (args.changes as DecisionChange[]).map((change) => change.item_id);
      },
      resolve_discovery_conflict: (args) => {
        announce();
        return args.itemId;
      },
      discovery_snapshot: () => discoveryView.data.value,
      skills_snapshot: () => ({ agents: [], skills: [] }),
    });
    expect(findClashes(items)).toHaveLength(3);
    const plan = { changes: [{ item_id: 'i-0007', decision: 'managed' as const }], replacements: clashing.map((item) => item.id), taking: 4 };
    const progress: number[] = [];
    expect(await takeIn(plan, (done) => progress.push(done))).toBe('applied');
    await settle();
    expect(progress).toEqual([1, 2, 3, 4]);
    expect(shell.named('resolve_discovery_conflict').map((call) => call.args.itemId)).toEqual(clashing.map((item) => item.id));
    expect(shell.named('discovery_snapshot')).toHaveLength(1);
    expect(shell.named('skills_snapshot')).toHaveLength(1);
  });
});

describe('the candidates list', () => {
  it('orders names as the Skills list does, numbers as numbers', () => {
    const named = ['api-docs-100', 'api-docs-10', 'Api-docs-3', 'api-docs', 'api-docs-2', 'beta'].map((name, index) => pending(index, { name }));
    expect(filterCandidates(named, 'pending', '').map((item) => item.name)).toEqual([
      'api-docs', 'api-docs-2', 'Api-docs-3', 'api-docs-10', 'api-docs-100', 'beta',
    ]);
  });
});
