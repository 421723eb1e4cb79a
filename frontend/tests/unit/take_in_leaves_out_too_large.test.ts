// A take-in that the back end refuses whole, before it copies anything, for one skill larger than
// the library keeps: the page leaves that skill out as it does one whose content cannot be read
// safely, takes the others in, and names what it left out with the reason. Skills left out for
// different reasons are named in one notice, each reason with its skills (the skills too large in
// one sentence, for one or several), and nothing says that nothing was taken in beside the skills
// that were.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DecisionChange, DiscoverySnapshot, SkillsView, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { discoveryView, leaveDecisions } from '../../src/state/discovery';
import { skillsView } from '../../src/state/skills';
import { formatList, language, t, tn } from '../../src/i18n';
import { codeText } from '../../src/ui/errors';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, choose, click, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { claude, ownItem, resetSkillsPage } from './skills_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const candidate = (name: string) =>
  ({
    id: `i-${name}`, name, decision: 'pending', kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
    source_name: 'big-drop', name_conflict: false, content_hash: `h-${name}`, read_token: {},
  }) as unknown as StoredItem;

// What the back end refuses a skill for, as its decision batch plans the candidates in order and
// stops at the first it cannot take, naming it, before it writes anything.
const k_refusals: Record<string, { code: string; message: string }> = {
  'too-big': { code: 'skill_too_large', message: 'Skill exceeds 268435456 bytes' },
  'too-deep': { code: 'skill_too_large', message: 'Skill is nested more than 64 levels deep' },
  'with-fifo': { code: 'unsafe_content', message: 'Skill contains an unsupported entry' },
  'changed': { code: 'stale_candidate', message: 'conflicting Skill was removed' },
  'con': { code: 'unsafe_skill_name', message: 'Skill name cannot be kept in a backup' },
  'nul': { code: 'unsafe_skill_name', message: 'Skill name cannot be kept in a backup' },
};

function backEnd(idOf: (change: DecisionChange) => string, refusing: 'first' | 'last' = 'first') {
  const taken = new Set<string>();
  const shell = fakeShell({
    set_discovery_decisions: (args) => {
      const changes = args.changes as DecisionChange[];
      const refusable = (change: DecisionChange) => Boolean(k_refusals[idOf(change)]);
      const refused = refusing === 'first' ? changes.find(refusable) : [...changes].reverse().find(refusable);
      if (refused) throw { ...k_refusals[idOf(refused)]!, retryable: false, field: refused.item_id };
      for (const change of changes) taken.add(idOf(change));
      return changes.map((change) => change.item_id);
    },
  });
  const sent = () => shell.named('set_discovery_decisions').map((call) => (call.args.changes as DecisionChange[]).map(idOf));
  return { shell, sent, taken };
}

const quoted = (names: string[]) => formatList(names.map((name) => t('discovery.quotedName', { name })));
const reasonsOf = (notice: MiniElement) => allByTestId('error-notice', notice).map((shown) => [shown.getAttribute('data-code'), shown.querySelector('p')!.textContent]);

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  restoreLists = () => {};
  stopShell();
  leaveDecisions();
  resetSkillsPage();
  language.value = 'en';
});

async function takeAllIn(names: string[], refusing: 'first' | 'last' = 'first') {
  discoveryView.data.value = {
    providers: [], operations: [], descriptionTranslations: [],
    sources: [{ id: 's', provider_id: 'local-directory', items: names.map(candidate) }],
  } as unknown as DiscoverySnapshot;
  const disk = backEnd((change) => change.item_id.slice(2), refusing);
  restoreLists = stillLists();
  root = await mount(h(DiscoveryArea, {}));
  await act_(() => choose(byTestId('candidates-check-all', root!)!));
  await act_(() => click(byTestId('batch-manage', root!)!));
  return { screen: root, ...disk };
}

const count = (screen: MiniElement, tab: string) => byTestId(`tab-${tab}`, screen)!.querySelector('.tab-count')!.textContent;

describe.each(['en', 'zh-CN'] as const)('a Discovery take-in with a skill too large for the library, in %s', (shown) => {
  it('takes the other two in and names the one left out with the reason of its size', async () => {
    language.value = shown;
    const { screen, sent, taken } = await takeAllIn(['alpha', 'too-big', 'beta']);
    expect(sent()).toEqual([
      ['alpha', 'too-big', 'beta'],
      ['alpha', 'beta'],
    ]);
    expect([...taken]).toEqual(['alpha', 'beta']);
    const notice = byTestId('take-in-left-out', screen)!;
    expect(byTestId('take-in-left-out-text', notice)!.textContent).toBe(tn('discovery.leftOut', 1, { names: quoted(['too-big']), others: tn('discovery.othersTaken', 2) }));
    // The line above names it: the reason alone does not again.
    expect(reasonsOf(notice)).toEqual([['skill_too_large', tn('error.skill_too_large.these', 1)]]);
    if (shown === 'en') {
      expect(reasonsOf(notice)[0]![1]).toBe(
        'This skill holds more than the library can keep: at most 100,000 files and folders, 64 folders deep and 256 MiB in all. Remove what it does not need, then take it in again.',
      );
    }
    expect(byTestId('decision-failed', screen)).toBeNull();
    expect(byTestId('managed-next', screen)!.textContent).toContain(tn('discovery.taken', 2));
    expect([count(screen, 'pending'), count(screen, 'managed')]).toEqual(['1', '2']);
  });

  it('with two too large and nothing else left out gives their one reason for both, named once', async () => {
    language.value = shown;
    const { screen, taken } = await takeAllIn(['alpha', 'too-big', 'too-deep']);
    expect([...taken]).toEqual(['alpha']);
    const notice = byTestId('take-in-left-out', screen)!;
    expect(byTestId('take-in-left-out-text', notice)!.textContent).toBe(tn('discovery.leftOut', 2, { names: quoted(['too-big', 'too-deep']), others: tn('discovery.othersTaken', 1) }));
    expect(reasonsOf(notice)).toEqual([['skill_too_large', tn('error.skill_too_large.these', 2)]]);
    if (shown === 'en') expect(reasonsOf(notice)[0]![1]).toMatch(/^These skills each hold more than the library can keep in a skill: /);
  });

  it('with one unsafe and two too large says so in one notice, each reason naming its skills', async () => {
    language.value = shown;
    const { screen, sent, taken } = await takeAllIn(['alpha', 'huge', 'too-big', 'too-deep', 'with-fifo']);
    expect(sent()).toHaveLength(4);
    expect([...taken]).toEqual(['alpha', 'huge']);
    expect(allByTestId('take-in-left-out', screen)).toHaveLength(1);
    const notice = byTestId('take-in-left-out', screen)!;
    expect(byTestId('take-in-left-out-text', notice)!.textContent).toBe(
      tn('discovery.leftOut', 3, { names: quoted(['too-big', 'too-deep', 'with-fifo']), others: tn('discovery.othersTaken', 2) }),
    );
    expect(reasonsOf(notice)).toEqual([
      ['skill_too_large', tn('error.skill_too_large.named', 2, { names: quoted(['too-big', 'too-deep']) })],
      ['unsafe_content', t('discovery.leftOutReason', { names: quoted(['with-fifo']), reason: codeText('unsafe_content') })],
    ]);
    if (shown === 'en') {
      expect(reasonsOf(notice)[0]![1]).toBe(
        '“too-big” and “too-deep” each hold more than the library can keep in a skill: at most 100,000 files and folders, 64 folders deep and 256 MiB in all. Remove what they do not need, then take them in again.',
      );
    }
    // No second notice that would say the batch stopped, or that nothing was taken in.
    expect(byTestId('decision-failed', screen)).toBeNull();
    expect(screen.textContent).not.toContain(t('discovery.nothingTaken'));
    expect(byTestId('managed-next', screen)!.textContent).toContain(tn('discovery.taken', 2));
  });

  it('names the skills it left out by name, whatever order they were refused in', async () => {
    language.value = shown;
    const { screen, taken } = await takeAllIn(['alpha', 'too-big', 'too-deep', 'with-fifo'], 'last');
    expect([...taken]).toEqual(['alpha']);
    const notice = byTestId('take-in-left-out', screen)!;
    expect(byTestId('take-in-left-out-text', notice)!.textContent).toBe(
      tn('discovery.leftOut', 3, { names: quoted(['too-big', 'too-deep', 'with-fifo']), others: tn('discovery.othersTaken', 1) }),
    );
    expect(reasonsOf(notice)).toEqual([
      ['skill_too_large', tn('error.skill_too_large.named', 2, { names: quoted(['too-big', 'too-deep']) })],
      ['unsafe_content', t('discovery.leftOutReason', { names: quoted(['with-fifo']), reason: codeText('unsafe_content') })],
    ]);
  });
});

describe('a Discovery take-in with a skill whose name no backup can carry', () => {
  it('takes the others in and names the one left out with what to do about its name', async () => {
    const { screen, taken } = await takeAllIn(['alpha', 'con', 'beta']);
    expect([...taken]).toEqual(['alpha', 'beta']);
    const notice = byTestId('take-in-left-out', screen)!;
    expect(byTestId('take-in-left-out-text', notice)!.textContent).toBe(tn('discovery.leftOut', 1, { names: quoted(['con']), others: tn('discovery.othersTaken', 2) }));
    expect(reasonsOf(notice)).toEqual([['unsafe_skill_name', t('error.unsafe_skill_name')]]);
    expect(byTestId('decision-failed', screen)).toBeNull();
  });

  it('says the reason of two such names in the plural, and names them beside another reason', async () => {
    const both = await takeAllIn(['alpha', 'con', 'nul']);
    expect(reasonsOf(byTestId('take-in-left-out', both.screen)!)).toEqual([['unsafe_skill_name', tn('error.unsafe_skill_name.these', 2)]]);
    await unmount(root!);
    root = null;
    const mixed = await takeAllIn(['alpha', 'con', 'nul', 'too-big']);
    expect(reasonsOf(byTestId('take-in-left-out', mixed.screen)!)).toEqual([
      ['unsafe_skill_name', tn('error.unsafe_skill_name.named', 2, { names: quoted(['con', 'nul']) })],
      ['skill_too_large', tn('error.skill_too_large.named', 1, { names: quoted(['too-big']) })],
    ]);
  });
});

describe('a Discovery take-in refused for a reason that is not about the content of a skill', () => {
  it('stops there, after the skills left out for their content, and says that nothing was taken in', async () => {
    const { screen, sent, taken } = await takeAllIn(['alpha', 'too-big', 'changed']);
    expect(sent()).toEqual([
      ['alpha', 'too-big', 'changed'],
      ['alpha', 'changed'],
    ]);
    expect([...taken]).toEqual([]);
    expect(byTestId('take-in-left-out-text', screen)!.textContent).toBe(tn('discovery.leftOutNothing', 1, { names: quoted(['too-big']) }));
    expect(byTestId('decision-failed-name', screen)!.textContent).toBe(t('discovery.notTaken', { name: 'changed' }));
    expect(byTestId('decision-failed-nothing', screen)!.textContent).toBe(t('discovery.nothingTaken'));
  });
});

describe("the empty library's card of an agent's own skills", () => {
  it('takes the others in, and names the unsafe and the too large skill in one notice with their reasons', async () => {
    const names = ['notes', 'too-big', 'with-fifo', 'writer'];
    const disk = backEnd((change) => change.item_id.slice(2));
    const items = () => names.map((name) => ownItem(name, { decision: disk.taken.has(name) ? 'managed' : 'pending' }));
    skillsView.data.value = { agents: [claude], total: 0, skills: [], storageIssues: [] } as unknown as SkillsView;
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [],
      sources: [{ id: 's-claude', provider_id: 'agent-filesystem', metadata: { agentId: 'claude', agentSourceKind: 'user' }, items: items() }],
    } as unknown as DiscoverySnapshot;
    restoreLists = stillLists();
    root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('take-own-skills', root!)!));
    await settle(8);
    expect(disk.sent()).toEqual([
      ['notes', 'too-big', 'with-fifo', 'writer'],
      ['notes', 'with-fifo', 'writer'],
      ['notes', 'writer'],
    ]);
    expect([...disk.taken]).toEqual(['notes', 'writer']);
    expect(allByTestId('own-left-out', root)).toHaveLength(1);
    const notice = byTestId('own-left-out', root)!;
    expect(byTestId('own-left-out-text', notice)!.textContent).toBe(tn('discovery.leftOut', 2, { names: quoted(['too-big', 'with-fifo']), others: tn('discovery.othersTaken', 2) }));
    expect(reasonsOf(notice)).toEqual([
      ['skill_too_large', tn('error.skill_too_large.named', 1, { names: quoted(['too-big']) })],
      ['unsafe_content', t('discovery.leftOutReason', { names: quoted(['with-fifo']), reason: codeText('unsafe_content') })],
    ]);
  });
});
