// A take-in that fails says what came of the batch as its progress tells it: nothing taken in
// when the failed command completed nothing and no piece before it went, how many were taken in
// otherwise. A batch refused for want of space on the library's disk is refused for its total
// size, not for one skill, so no skill is named for it. The general sentence of a batch that
// failed part-way ("the rest was") is said only when some of it was done.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { deliverEvent } from '../../src/client/transport';
import type { BatchProgress, DecisionChange, DiscoverySnapshot, SkillsView, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { k_first_piece } from '../../src/areas/discovery/decisions';
import { discoveryView, leaveDecisions, listenToDiscovery } from '../../src/state/discovery';
import { selectedId, skillsView } from '../../src/state/skills';
import { area } from '../../src/state/app';
import { formatBytes, language, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, choose, click, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

listenToDiscovery();

const k_mb = 1024 * 1024;

const candidate = (name: string): StoredItem =>
  ({
    id: `i-${name}`, name, decision: 'pending', kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
    source_name: 'team-skills', name_conflict: false, content_hash: `h-${name}`, read_token: {},
  }) as unknown as StoredItem;

// How the library's disk answers a command that takes skills in: with the skills it completed
// (taken in, and kept), the one it stopped at and the rest not started.
type Answer = (ids: string[]) => { code: string; field?: string; progress: BatchProgress } | null;

// The back end: the candidates as it keeps them, each command's completed skills taken in and
// announced before it answers, as the real one does.
function backEnd(names: string[], answer: Answer) {
  const items = new Map(names.map((name) => [`i-${name}`, candidate(name)]));
  const snapshot = (): DiscoverySnapshot =>
    ({ providers: [], operations: [], descriptionTranslations: [], sources: [{ id: 's', provider_id: 'local-directory', items: [...items.values()] }] }) as unknown as DiscoverySnapshot;
  discoveryView.data.value = snapshot();
  const take = (ids: readonly string[], announced = true) => {
    for (const id of ids) items.set(id, { ...items.get(id)!, decision: 'managed' });
    if (announced) deliverEvent('discovery://invalidated', { query: 'discovery_snapshot' });
  };
  const shell = fakeShell({
    discovery_snapshot: () => snapshot(),
    set_discovery_decisions: (args) => {
      const ids = (args.changes as DecisionChange[]).map((change) => change.item_id);
      const failure = answer(ids);
      if (!failure) {
        take(ids);
        return ids;
      }
      // As the back end does, a command that failed announces nothing of what it carried out.
      take(failure.progress.completed, false);
      throw { code: failure.code, message: 'The operation could not be completed.', retryable: false, field: failure.field, progress: failure.progress };
    },
  });
  const inLibrary = () => [...items.values()].filter((item) => item.decision === 'managed').length;
  return { shell, inLibrary };
}

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  await settle();
  restoreLists();
  stopShell();
  leaveDecisions();
  discoveryView.data.value = null;
  language.value = 'en';
});

async function takeAllIn() {
  restoreLists = stillLists();
  root = await mount(h(DiscoveryArea, {}));
  await act_(() => choose(byTestId('candidates-check-all', root!)!));
  await act_(() => click(byTestId('batch-manage', root!)!));
  await settle();
  return byTestId('decision-failed', root!)!;
}

const tabCount = (tab: string) => byTestId(`tab-${tab}`, root!)!.querySelector('.tab-count')!.textContent;
const noticeText = (failed: MiniElement) => byTestId('error-notice', failed)!.querySelector('p')!.textContent;

const names = ['api-docs', 'big-1', 'big-2', 'big-3', 'big-4', 'webapp-testing'];
const ids = names.map((name) => `i-${name}`);
const needed = String(Math.round(35.2 * k_mb));

describe('a take-in that the library\'s disk had no room for', () => {
  it.each<[string, 'en' | 'zh-CN', BatchProgress]>([
    ['stopping at no skill', 'en', { completed: [], failed: null, notStarted: ids }],
    ['stopping at no skill', 'zh-CN', { completed: [], failed: null, notStarted: ids }],
    // An older answer names the skill the intake would have started with.
    ['still naming the skill it would have started with', 'en', { completed: [], failed: 'i-big-4', notStarted: ids.filter((id) => id !== 'i-big-4') }],
  ])('refused whole, %s, names no skill and says that nothing was taken in (%s)', async (_case, shown, progress) => {
    language.value = shown;
    const disk = backEnd(names, () => ({ code: 'insufficient_space', field: needed, progress }));
    const failed = await takeAllIn();
    expect(byTestId('decision-failed-name', failed)).toBeNull();
    expect(byTestId('decision-failed-nothing', failed)!.textContent).toBe(t('discovery.nothingTaken'));
    expect(byTestId('decision-failed-taken', failed)).toBeNull();
    expect(noticeText(failed)).toBe(t('error.insufficient_space', { size: formatBytes(Number(needed)) }));
    for (const name of names) expect(failed.textContent).not.toContain(name);
    // Said once, not again inside the space sentence.
    expect(failed.textContent!.split(t('discovery.nothingTaken')).length - 1).toBe(1);
    expect(disk.inLibrary()).toBe(0);
    expect(tabCount('managed')).toBe('0');
  });

  it('in a later piece says how many the pieces before it took in, beside the space sentence', async () => {
    const many = Array.from({ length: k_first_piece + 3 }, (_, index) => `skill-${String(index).padStart(3, '0')}`);
    let pieces = 0;
    const disk = backEnd(many, (sent) => {
      pieces += 1;
      return pieces === 1 ? null : { code: 'insufficient_space', field: needed, progress: { completed: [], failed: null, notStarted: sent } };
    });
    const failed = await takeAllIn();
    expect(pieces).toBe(2);
    expect(byTestId('decision-failed-name', failed)).toBeNull();
    expect(byTestId('decision-failed-nothing', failed)).toBeNull();
    expect(byTestId('decision-failed-taken', failed)!.textContent).toBe(tn('discovery.someTaken', k_first_piece));
    expect(noticeText(failed)).toBe(t('error.insufficient_space', { size: formatBytes(Number(needed)) }));
    expect(failed.textContent).not.toContain(t('discovery.nothingTaken'));
    expect(disk.inLibrary()).toBe(k_first_piece);
    expect(tabCount('managed')).toBe(String(k_first_piece));
  });
});

describe('a take-in that failed on the way', () => {
  it('with nothing completed (all of it undone) says that nothing was taken in, not that the rest was', async () => {
    const disk = backEnd(names, () => ({
      code: 'operation_failed',
      progress: { completed: [], failed: 'i-webapp-testing', notStarted: ids.filter((id) => id !== 'i-webapp-testing') },
    }));
    const failed = await takeAllIn();
    expect(byTestId('decision-failed-name', failed)!.textContent).toBe(t('discovery.notTaken', { name: 'webapp-testing' }));
    expect(byTestId('decision-failed-nothing', failed)!.textContent).toBe(t('discovery.nothingTaken'));
    expect(noticeText(failed)).toBe(t('discovery.batchNotDone'));
    expect(failed.textContent).not.toContain(t('error.operation_failed'));
    expect(byTestId('error-notice', failed)!.getAttribute('data-code')).toBe('operation_failed');
    expect(disk.inLibrary()).toBe(0);
    expect(tabCount('managed')).toBe('0');
  });

  it('with some completed keeps the sentence that the rest was done, and counts them', async () => {
    const disk = backEnd(names, () => ({
      code: 'operation_failed',
      progress: { completed: ['i-api-docs', 'i-big-1'], failed: 'i-big-2', notStarted: ['i-big-3', 'i-big-4', 'i-webapp-testing'] },
    }));
    const failed = await takeAllIn();
    expect(byTestId('decision-failed-name', failed)!.textContent).toBe(t('discovery.notTaken', { name: 'big-2' }));
    expect(byTestId('decision-failed-nothing', failed)).toBeNull();
    expect(byTestId('decision-failed-taken', failed)!.textContent).toBe(tn('discovery.someTaken', 2));
    expect(noticeText(failed)).toBe(t('error.operation_failed'));
    expect(disk.inLibrary()).toBe(2);
    expect(tabCount('managed')).toBe('2');
  });
});

describe('a take-in stopped at content whose stored folder holds unkept edits', () => {
  it.each(['en', 'zh-CN'] as const)('names the library skill whose changes to keep first, beside the one not taken in (%s)', async (shown) => {
    language.value = shown;
    backEnd(names, () => ({
      code: 'stored_content_edited',
      field: 'dup-a',
      progress: { completed: ['i-api-docs'], failed: 'i-big-1', notStarted: ['i-big-2', 'i-big-3', 'i-big-4', 'i-webapp-testing'] },
    }));
    skillsView.data.value = { agents: [], total: 1, skills: [{ id: 'c-dup-a', name: 'dup-a', artifactHash: 'h', applications: [], master: null }], storageIssues: [] } as unknown as SkillsView;
    const failed = await takeAllIn();
    expect(byTestId('decision-failed-name', failed)!.textContent).toBe(t('discovery.notTaken', { name: 'big-1' }));
    expect(noticeText(failed)).toBe(t('error.stored_content_edited.named', { name: 'dup-a' }));
    expect(noticeText(failed)).toContain('“dup-a”');
    // The library skill can be opened from the notice, to keep its changes first.
    await act_(() => click(byTestId('open-edited-skill', failed)!));
    expect(area.value).toBe('skills');
    expect(selectedId.value).toBe('c-dup-a');
    skillsView.data.value = null;
    area.value = 'discovery';
  });

  it('without a name keeps the general sentence', async () => {
    backEnd(names, () => ({ code: 'stored_content_edited', progress: { completed: [], failed: 'i-big-1', notStarted: [] } }));
    const failed = await takeAllIn();
    expect(noticeText(failed)).toBe(t('error.stored_content_edited'));
  });
});
