// A long batch can be cancelled while it runs: the changes already under way end, nothing more
// is sent, and the page says how many were carried out and that the rest were not. On the
// Skills page that is applying or withdrawing checked skills; in Discovery, a take-in (or any
// batch) that goes in pieces, stopped between them.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DecisionChange, DiscoverySnapshot, SkillsView, StoredItem } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { confirmation, k_first_piece, pieceClock } from '../../src/areas/discovery/decisions';
import { discoveryView, leaveDecisions } from '../../src/state/discovery';
import { batchStopped, checked, setChecked, skillsView } from '../../src/state/skills';
import { formatNumber, language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, choose, click, isDisabled, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
// Answers still owed when a test ends, given so that nothing stays waiting.
let owed: (() => void)[] = [];
afterEach(async () => {
  await act_(() => owed.splice(0).forEach((answer) => answer()));
  if (root) await unmount(root);
  root = null;
  restoreLists();
  stopShell();
  setChecked([]);
  batchStopped.value = null;
  skillsView.data.value = null;
  discoveryView.data.value = null;
  confirmation.value = null;
  leaveDecisions();
  language.value = 'en';
});

const numbers = (done: number, total: number) => ({ done: formatNumber(done), total: formatNumber(total) });

describe('cancelling a batch of the Skills page', () => {
  const ids = Array.from({ length: 10 }, (_, index) => `skill-${index}`);
  const library = {
    agents: [],
    total: ids.length,
    skills: ids.map((id) => ({ id, name: id, master: { revision: `rev-${id}` }, applications: [] })),
    storageIssues: [],
  } as unknown as SkillsView;

  it.each<['enable' | 'disable', string, 'en' | 'zh-CN']>([
    ['enable', 'batch-apply', 'en'],
    ['disable', 'batch-withdraw', 'zh-CN'],
  ])('%s: the skills under way end, no further one is sent, and the count is said', async (command, button, lang) => {
    language.value = lang;
    const waiting: (() => void)[] = [];
    const shell = fakeShell({
      skills_snapshot: () => library,
      set_skill_applications: () =>
        new Promise((resolve) => {
          const answer = () => resolve({ operationId: 'op', affected: [] });
          waiting.push(answer);
          owed.push(answer);
        }),
    });
    skillsView.data.value = library;
    setChecked(ids);
    restoreLists = stillLists();
    root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId(button, root!)!));
    if (command === 'disable') {
      // Withdrawing asks first, and sends nothing before the answer.
      expect(shell.named('set_skill_applications')).toHaveLength(0);
      expect(byTestId('batch-withdraw-dialog')!.textContent).toContain(t('skills.withdrawText'));
      await act_(() => click(byTestId('batch-withdraw-confirm')!));
    }
    const sent = () => shell.named('set_skill_applications').map((call) => (call.args.request as { centerId: string }).centerId);
    // A few are under way at once.
    expect(sent()).toEqual(ids.slice(0, 3));
    // One of them ends before the cancel: the next is sent in its place.
    await act_(() => waiting.shift()!());
    expect(sent()).toEqual(ids.slice(0, 4));

    await act_(() => click(byTestId('batch-cancel', root!)!));
    expect(byTestId('batch-cancel', root!)).toBeNull();
    expect(byTestId('batch-stopping', root!)!.textContent).toBe(t('skills.batchStopping'));
    // The three under way end; nothing more goes.
    while (waiting.length > 0) await act_(() => waiting.shift()!());
    await settle();
    expect(sent()).toEqual(ids.slice(0, 4));

    expect(byTestId('batch-stopping', root!)).toBeNull();
    expect(byTestId('batch-stopped', root!)!.textContent).toContain(t(`skills.batchStopped.${command}`, numbers(4, 10)));
    // Those never sent stay checked, to be sent again; those carried out leave the selection.
    expect([...checked.value].sort()).toEqual(ids.slice(4));
    const apply = byTestId('batch-apply', root!)!;
    expect(isDisabled(apply)).toBe(false);

    // The next batch starts afresh and runs to its end.
    await act_(() => click(apply));
    expect(byTestId('batch-stopped', root!)).toBeNull();
    while (waiting.length > 0) await act_(() => waiting.shift()!());
    await settle();
    expect(sent().slice(4)).toEqual(ids.slice(4));
    expect(byTestId('batch-stopped', root!)).toBeNull();
    expect(byTestId('batch-bar', root!)).toBeNull();
  });
});

describe('cancelling a take-in that goes in pieces', () => {
  // The commands take no time: the pieces after the first are full.
  const timed = pieceClock.now;
  beforeEach(() => {
    pieceClock.now = () => 0;
  });
  afterAll(() => {
    pieceClock.now = timed;
  });
  const pending = (index: number) =>
    ({
      id: `i-${String(index).padStart(4, '0')}`, name: `skill-${index}`, decision: 'pending', kind: 'skill', relative_path: `skill-${index}`,
      source_id: 's', source_provider_id: 'local-directory', source_name: 'team', name_conflict: false, content_hash: `h-${index}`, read_token: {},
    }) as unknown as StoredItem;
  const snapshotOf = (items: StoredItem[]) =>
    ({ providers: [], operations: [], descriptionTranslations: [], sources: [{ id: 's', provider_id: 'local-directory', items }] }) as unknown as DiscoverySnapshot;

  it.each<['managed' | 'ignored', string, string]>([
    ['managed', 'batch-manage', 'discovery.batchStopped.managed'],
    ['ignored', 'batch-ignore', 'discovery.batchStopped.other'],
  ])('%s: the piece under way ends, the next is not sent, and the count is said', async (decision, button, words) => {
    const items = Array.from({ length: 1000 }, (_, index) => pending(index));
    discoveryView.data.value = snapshotOf(items);
    skillsView.data.value = { agents: [], skills: [] } as never;
    const answers: (() => void)[] = [];
    const shell = fakeShell({
      set_discovery_decisions: (args) =>
        new Promise((resolve) => {
          const answer = () => resolve((args.changes as DecisionChange[]).map((change) => change.item_id));
          answers.push(answer);
          owed.push(answer);
        }),
      discovery_snapshot: () => discoveryView.data.value,
      skills_snapshot: () => ({ agents: [], skills: [] }),
    });
    restoreLists = stillLists();
    root = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', root!)!));
    await act_(() => click(byTestId(button, root!)!));
    const sizes = () => shell.named('set_discovery_decisions').map((call) => (call.args.changes as DecisionChange[]).length);
    await act_(() => answers.shift()!());
    expect(sizes()).toEqual([k_first_piece, 200]);

    await act_(() => click(byTestId('decision-cancel', root!)!));
    expect(byTestId('decision-stopping', root!)!.textContent).toBe(t('skills.batchStopping'));
    await act_(() => answers.shift()!());
    await settle();
    expect(sizes()).toEqual([k_first_piece, 200]);
    const done = k_first_piece + 200;
    expect(byTestId('decision-progress', root!)).toBeNull();
    expect(byTestId('decisions-stopped', root!)!.textContent).toContain(t(words as 'discovery.batchStopped.managed', numbers(done, 1000)));
    expect(byTestId('managed-next', root!)).toBeNull();
    expect(byTestId(`tab-${decision}`, root!)!.querySelector('.tab-count')!.textContent).toBe(formatNumber(done));
    // The skills never sent stay selected, to be sent again.
    expect(byTestId('discovery-batch', root!)!.textContent).toContain(t('skills.checkedCount', { count: formatNumber(1000 - done) }));
  });

  // A take-in of one piece, every skill ticked, its command left unanswered.
  const takeInOnePiece = async () => {
    const items = Array.from({ length: k_first_piece }, (_, index) => pending(index));
    discoveryView.data.value = snapshotOf(items);
    fakeShell({
      set_discovery_decisions: (args) =>
        new Promise((resolve) => {
          owed.push(() => resolve((args.changes as DecisionChange[]).map((change) => change.item_id)));
        }),
    });
    restoreLists = stillLists();
    root = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', root!)!));
    await act_(() => click(byTestId('batch-manage', root!)!));
  };

  it('of one piece offers no cancel: it is one command', async () => {
    await takeInOnePiece();
    expect(byTestId('decision-progress', root!)).not.toBeNull();
    expect(byTestId('decision-cancel', root!)).toBeNull();
  });

  it('under way, counts as selected only what is ticked now: its progress says what it takes', async () => {
    await takeInOnePiece();
    expect(byTestId('discovery-checked', root!)!.textContent).toBe(t('skills.checkedCount', { count: formatNumber(k_first_piece) }));
    // Another tab unticks everything; the batch goes on.
    await act_(() => click(byTestId('tab-ignored', root!)!));
    await act_(() => click(byTestId('tab-pending', root!)!));
    expect(byTestId('decision-progress', root!)).not.toBeNull();
    expect(byTestId('discovery-checked', root!)!.textContent).toBe('');
  });
});
