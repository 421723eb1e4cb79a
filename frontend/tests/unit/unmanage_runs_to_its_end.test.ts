// Taking skills out of the library cannot be called back once confirmed: the dialog stays while
// the back end carries it out (keeping, the close button and Escape do nothing then, and the
// focus stays inside), says that it runs, and then shows its failure, or closes on its outcome.
// It lists the skills in the order the lists show names. A long batch goes in pieces, each under
// a confirmation of its own that shows what the user confirmed, counted and stoppable between
// them.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { CandidateRemoval, DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { confirmation, confirmFailure, k_first_piece, pieceClock } from '../../src/areas/discovery/decisions';
import { decisionTab } from '../../src/areas/discovery/place';
import { discoveryView, leaveDecisions } from '../../src/state/discovery';
import { formatNumber, t, tn } from '../../src/i18n';
import { fakeShell, stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, choose, click, MiniElement, pressKey, testDocument } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

// Shuffled as a back end may list them.
const names = ['api-docs-10', 'api-docs-2', 'api-docs', 'api-docs-100', 'api-docs-3'];

const managed = (name: string) =>
  ({
    id: `i-${name}`, name, decision: 'managed', kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
    source_name: 'team', name_conflict: false, content_hash: `h-${name}`, read_token: {},
  }) as unknown as StoredItem;

const removalOf = (name: string): CandidateRemoval =>
  ({
    itemId: `i-${name}`, centerId: `c-${name}`, name, kind: 'skill', sourceId: 's', sourceLocation: '/team', relativePath: name, decision: 'pending',
    references: { centerId: `c-${name}`, name, artifactHash: 'a', directAgentIds: ['claude'], managedEntryPaths: ['/h/.claude/skills/x'], sourceId: null, sourceItemId: null, versionCount: 1, subagents: [] },
  }) as unknown as CandidateRemoval;

let restoreLists: () => void = () => {};
let unanswered: (() => void)[] = [];
afterEach(async () => {
  await act_(() => unanswered.splice(0).forEach((answer) => answer()));
  restoreLists();
  stopShell();
  confirmation.value = null;
  confirmFailure.value = null;
  leaveDecisions();
  discoveryView.data.value = null;
  decisionTab.value = 'pending';
});

// The In library tab listing these skills, every one checked and put back to undecided over a
// back end of `handlers`: the dialog asks.
async function takeOutAll(listed: string[], handlers: Record<string, Handler>) {
  discoveryView.data.value = {
    providers: [], operations: [], descriptionTranslations: [],
    sources: [{ id: 's', provider_id: 'local-directory', items: listed.map(managed) }],
  } as unknown as DiscoverySnapshot;
  const shell = fakeShell(handlers);
  restoreLists = stillLists();
  decisionTab.value = 'managed';
  const root = await mount(h(DiscoveryArea, {}));
  await act_(() => choose(byTestId('candidates-check-all', root)!));
  await act_(() => click(byTestId('batch-pending', root)!));
  return { root, shell };
}

// Every skill of `names` put back to undecided: the dialog asks.
async function askToTakeOut() {
  const answers: ((fail: boolean) => void)[] = [];
  const { root, shell } = await takeOutAll(names, {
    preview_discovery_decisions: () => ({ confirmation: 'c'.repeat(64), removals: names.map(removalOf) }),
    set_discovery_decisions: (args) =>
      new Promise((resolve, reject) => {
        const answer = (fail: boolean) =>
          fail
            ? reject({ code: 'preview_stale', message: 'The preview is out of date.', retryable: true })
            : resolve((args.changes as { item_id: string }[]).map((change) => change.item_id));
        answers.push(answer);
        unanswered.push(() => answer(false));
      }),
  });
  const dialog = byTestId('unmanage-dialog')!;
  expect(dialog).not.toBeNull();
  return { root, shell, answers };
}

const closeButton = (dialog: MiniElement) => dialog.querySelector(`[aria-label="${t('action.close')}"]`)!;

describe('the dialog that takes skills out of the library', () => {
  it('lists the skills in name order, numbers as numbers', async () => {
    const { root, shell } = await askToTakeOut();
    expect(shell.named('set_discovery_decisions')).toHaveLength(0);
    expect(allByTestId('unmanage-removal').map((entry) => entry.getAttribute('data-name'))).toEqual([
      'api-docs', 'api-docs-2', 'api-docs-3', 'api-docs-10', 'api-docs-100',
    ]);
    await unmount(root);
  });

  it('stays while the removal runs, whatever closes it, and shows its failure after', async () => {
    const { root, shell, answers } = await askToTakeOut();
    const dialog = byTestId('unmanage-dialog')!;
    const keep = byTestId('keep-unmanage', dialog)!;
    const confirm = byTestId('confirm-unmanage', dialog)!;
    confirm.focus();
    await act_(() => click(confirm));
    expect(shell.named('set_discovery_decisions')).toHaveLength(1);
    expect(byTestId('unmanage-running', dialog)!.textContent).toContain(tn('discovery.takingOut', names.length));
    expect(keep.getAttribute('aria-disabled')).toBe('true');
    expect(confirm.hasAttribute('disabled')).toBe(true);
    // The focus waits inside the dialog, on a button that can hold it.
    expect(testDocument.activeElement).toBe(keep);

    await act_(() => click(keep));
    await act_(() => pressKey('Escape'));
    await act_(() => click(closeButton(dialog)));
    // The focus lost to the page: Escape still reaches the dialog, which still stays.
    keep.blur();
    await act_(() => pressKey('Escape'));
    expect(byTestId('unmanage-dialog')).toBe(dialog);
    expect(byTestId('unmanage-running', dialog)).not.toBeNull();

    // Leaving the area and coming back finds it still running.
    await unmount(root);
    const back = await mount(h(DiscoveryArea, {}));
    const again = byTestId('unmanage-dialog')!;
    expect(byTestId('unmanage-running', again)).not.toBeNull();
    expect(byTestId('confirm-unmanage', again)!.hasAttribute('disabled')).toBe(true);

    await act_(() => answers[0]!(true));
    expect(byTestId('unmanage-dialog')).toBe(again);
    expect(byTestId('unmanage-running', again)).toBeNull();
    expect(again.textContent).toContain(t('error.preview_stale'));
    expect(byTestId('keep-unmanage', again)!.hasAttribute('aria-disabled')).toBe(false);
    expect(byTestId('taken-out', back)).toBeNull();
    // Now keeping closes it, and nothing more is sent.
    await act_(() => click(byTestId('keep-unmanage', again)!));
    expect(byTestId('unmanage-dialog')).toBeNull();
    expect(shell.named('set_discovery_decisions')).toHaveLength(1);
    await unmount(back);
  });

  it('looks again after a refusal as stale, and the next confirmation is the new preview\'s', async () => {
    const { root, shell, answers } = await askToTakeOut();
    await act_(() => click(byTestId('confirm-unmanage')!));
    await act_(() => answers[0]!(true));
    const dialog = byTestId('unmanage-dialog')!;
    expect(dialog.textContent).toContain(t('error.preview_stale'));
    expect(shell.named('preview_discovery_decisions')).toHaveLength(2);
    await act_(() => click(byTestId('confirm-unmanage', dialog)!));
    await act_(() => answers[1]!(false));
    expect(byTestId('unmanage-dialog')).toBeNull();
    expect(shell.named('set_discovery_decisions')).toHaveLength(2);
    await unmount(root);
  });

  it('closes on its outcome, which says how many skills left the library', async () => {
    const { root, answers } = await askToTakeOut();
    await act_(() => click(byTestId('confirm-unmanage')!));
    expect(byTestId('taken-out', root)).toBeNull();
    await act_(() => answers[0]!(false));
    expect(byTestId('unmanage-dialog')).toBeNull();
    expect(byTestId('taken-out', root)!.textContent).toBe(tn('discovery.takenOut', names.length));
    const count = (key: string) => byTestId(`tab-${key}`, root)!.querySelector('.tab-count')!.textContent;
    expect([count('pending'), count('managed')]).toEqual([String(names.length), '0']);
    await unmount(root);
  });
});

describe('a long batch taking skills out of the library', () => {
  // The commands take no time: the pieces after the first are full.
  const timed = pieceClock.now;
  beforeEach(() => {
    pieceClock.now = () => 0;
  });
  afterAll(() => {
    pieceClock.now = timed;
  });

  const many = (count: number) => Array.from({ length: count }, (_, index) => `skill-${String(index).padStart(3, '0')}`);
  const changed = (removal: CandidateRemoval) => ({ ...removal, references: { ...removal.references, versionCount: 2 } });

  // The In library tab with these skills checked and put back to undecided; each preview names
  // the removals of exactly the changes it is asked about, as `removals` has them.
  async function askFor(all: string[], handlers: { removals?: (ids: string[], call: number) => CandidateRemoval[]; hold?: boolean } = {}) {
    let previews = 0;
    const answers: (() => void)[] = [];
    const { root, shell } = await takeOutAll(all, {
      preview_discovery_decisions: (args) => {
        const ids = (args.changes as { item_id: string }[]).map((change) => change.item_id);
        previews += 1;
        const removals = handlers.removals?.(ids, previews) ?? ids.map((id) => removalOf(id.slice(2)));
        return { confirmation: `c${previews}`.padEnd(64, 'c'), removals };
      },
      set_discovery_decisions: (args) => {
        const carried = (args.changes as { item_id: string }[]).map((change) => change.item_id);
        if (!handlers.hold) return carried;
        return new Promise((resolve) => {
          answers.push(() => resolve(carried));
          unanswered.push(() => resolve(carried));
        });
      },
    });
    return { root, shell, answers };
  }
  const sent = (shell: ReturnType<typeof fakeShell>) => shell.named('set_discovery_decisions').map((call) => call.args.changes as { item_id: string }[]);

  it('goes in pieces, each under its own preview\'s confirmation, counted in view, and closes on its outcome', async () => {
    const all = many(450);
    const { root, shell, answers } = await askFor(all, { hold: true });
    await act_(() => click(byTestId('confirm-unmanage')!));
    const dialog = byTestId('unmanage-dialog')!;
    // The count stands above the list of what goes, where it is seen.
    const counting = t('discovery.takingOutCounted', { done: '0', total: '450' });
    expect(byTestId('unmanage-count', dialog)!.textContent).toBe(counting);
    expect(dialog.textContent!.indexOf(counting)).toBeLessThan(dialog.textContent!.indexOf(all[0]!));
    await act_(() => answers.shift()!());
    expect(byTestId('unmanage-count', dialog)!.textContent).toBe(t('discovery.takingOutCounted', { done: formatNumber(k_first_piece), total: '450' }));
    while (answers.length > 0) await act_(() => answers.shift()!());
    expect(sent(shell).map((piece) => piece.length)).toEqual([k_first_piece, 200, 200, 30]);
    // Each piece went under the confirmation of the preview made of exactly it.
    const previews = shell.named('preview_discovery_decisions');
    expect(previews.slice(1).map((call) => (call.args.changes as unknown[]).length)).toEqual([k_first_piece, 200, 200, 30]);
    expect(shell.named('set_discovery_decisions').map((call) => call.args.confirmation)).toEqual(['c2', 'c3', 'c4', 'c5'].map((c) => c.padEnd(64, 'c')));
    expect(byTestId('unmanage-dialog')).toBeNull();
    expect(byTestId('taken-out', root)!.textContent).toBe(tn('discovery.takenOut', 450));
    await unmount(root);
  });

  it('stops after the piece under way when asked, and says how many went', async () => {
    const { root, shell, answers } = await askFor(many(450), { hold: true });
    await act_(() => click(byTestId('confirm-unmanage')!));
    await act_(() => answers.shift()!());
    await act_(() => click(byTestId('unmanage-cancel')!));
    expect(byTestId('unmanage-stopping')!.textContent).toBe(t('skills.batchStopping'));
    await act_(() => answers.shift()!());
    expect(sent(shell)).toHaveLength(2);
    expect(byTestId('unmanage-dialog')).toBeNull();
    const done = k_first_piece + 200;
    expect(byTestId('decisions-stopped', root)!.textContent).toContain(t('discovery.batchStopped.out', { done: formatNumber(done), total: '450' }));
    // The skills never sent stay selected, to be sent again.
    expect(byTestId('discovery-batch', root)!.textContent).toContain(t('skills.checkedCount', { count: formatNumber(450 - done) }));
    await unmount(root);
  });

  it('shows what is left again when a piece would take out something other than what was confirmed', async () => {
    const all = many(100);
    const { root, shell } = await askFor(all, {
      // From the third preview on (the second piece's), every skill's removal also takes a version.
      removals: (ids, call) => ids.map((id) => (call >= 3 ? changed(removalOf(id.slice(2))) : removalOf(id.slice(2)))),
    });
    await act_(() => click(byTestId('confirm-unmanage')!));
    const dialog = byTestId('unmanage-dialog')!;
    expect(sent(shell).map((piece) => piece.length)).toEqual([k_first_piece]);
    expect(dialog.textContent).toContain(t('error.preview_stale'));
    expect(allByTestId('unmanage-removal', dialog)).toHaveLength(100 - k_first_piece);
    expect(byTestId('taken-out', root)!.textContent).toBe(tn('discovery.takenOut', k_first_piece));
    await unmount(root);
  });

  it('sends what is left whole when it no longer takes anything out', async () => {
    const { shell } = await askFor(many(100), {
      // From the second piece on, the skills are out of the library already (another window).
      removals: (ids, call) => (call >= 3 ? [] : ids.map((id) => removalOf(id.slice(2)))),
    });
    await act_(() => click(byTestId('confirm-unmanage')!));
    expect(sent(shell).map((piece) => piece.length)).toEqual([k_first_piece, 100 - k_first_piece]);
    expect(byTestId('unmanage-dialog')).toBeNull();
  });

  it('sends what is left whole when only a piece of it differs, and the whole is as confirmed', async () => {
    const all = many(100);
    // A skill left under two of its origins is taken out only with both: the piece holding one
    // of them alone shows no removal for it.
    const split = `i-${all[k_first_piece + 50]!}`;
    const { root, shell } = await askFor(all, {
      removals: (ids, call) => ids.filter((id) => !(call === 3 && id === split)).map((id) => removalOf(id.slice(2))),
    });
    await act_(() => click(byTestId('confirm-unmanage')!));
    expect(sent(shell).map((piece) => piece.length)).toEqual([k_first_piece, 100 - k_first_piece]);
    expect(byTestId('unmanage-dialog')).toBeNull();
    expect(byTestId('taken-out', root)!.textContent).toBe(tn('discovery.takenOut', 100));
    await unmount(root);
  });
});

describe('a batch taking out a skill that subagents use', () => {
  it('names the skill, says what to do, and cannot be confirmed', async () => {
    const used = (name: string) => {
      const removal = removalOf(name);
      return name === 'api-docs-2'
        ? { ...removal, references: { ...removal.references, subagents: [{ subagentId: 'sa', name: 'helper', revision: 1, agentIds: [] }] } }
        : removal;
    };
    const { root, shell } = await takeOutAll(names, {
      preview_discovery_decisions: () => ({ confirmation: 'c'.repeat(64), removals: names.map(used) }),
      set_discovery_decisions: () => [],
    });
    const dialog = byTestId('unmanage-dialog')!;
    expect(byTestId('unmanage-subagents-first', dialog)!.textContent).toBe(tn('discovery.subagentsFirst', 1, { name: 'api-docs-2', subagents: 'helper' }));
    expect(byTestId('confirm-unmanage', dialog)!.hasAttribute('disabled')).toBe(true);
    expect(shell.named('set_discovery_decisions')).toHaveLength(0);
    await unmount(root);
  });
});

describe('a confirmed batch the back end stopped part-way', () => {
  it('shows what is left of it, says what went, and reads the lists again', async () => {
    const ids = names.map((name) => `i-${name}`);
    let reads = 0;
    const { root, shell } = await takeOutAll(names, {
      preview_discovery_decisions: (args) => ({
        confirmation: 'c'.repeat(64),
        removals: (args.changes as { item_id: string }[]).map((change) => removalOf(change.item_id.slice(2))),
      }),
      set_discovery_decisions: () => {
        throw {
          code: 'agent_root_unwritable', message: 'managed Skill removal failed', retryable: false,
          progress: { completed: ids.slice(0, 2), failed: ids[2], notStarted: ids.slice(3) },
        };
      },
      discovery_snapshot: () => {
        reads += 1;
        return discoveryView.data.value;
      },
    });
    const before = reads;
    await act_(() => click(byTestId('confirm-unmanage')!));
    const dialog = byTestId('unmanage-dialog')!;
    expect(dialog.textContent).toContain(t('error.agent_root_unwritable'));
    expect(allByTestId('unmanage-removal', dialog).map((row) => row.getAttribute('data-name')).sort()).toEqual(names.slice(2).sort());
    expect(byTestId('taken-out', root)!.textContent).toBe(tn('discovery.takenOut', 2));
    expect(reads).toBeGreaterThan(before);
    expect(shell.named('set_discovery_decisions')).toHaveLength(1);
    await unmount(root);
  });
});
