// A take-in that the back end refuses whole for one skill's content (a symbolic link in it): the
// page leaves that skill out and sends the rest again, names what it left out with the reason and
// what to do, and counts what it took in. After a few such skills it stops, says that nothing
// was taken in, and leaves the skills it did not send selected for the user to send again.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DecisionChange, DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { k_first_piece, k_refusals_left_out } from '../../src/areas/discovery/decisions';
import { discoveryView, leaveDecisions } from '../../src/state/discovery';
import { formatList, formatNumber, language, t, tn } from '../../src/i18n';
import { codeText } from '../../src/ui/errors';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, choose, click, MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const candidate = (name: string) =>
  ({
    id: `i-${name}`, name, decision: 'pending', kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
    source_name: 'odd-skills', name_conflict: false, content_hash: `h-${name}`, read_token: {},
  }) as unknown as StoredItem;

const show = (names: string[]) =>
  (discoveryView.data.value = {
    providers: [], operations: [], descriptionTranslations: [],
    sources: [{ id: 's', provider_id: 'local-directory', items: names.map(candidate) }],
  } as unknown as DiscoverySnapshot);

// The back end plans the whole batch before it writes: the first skill of the batch that holds a
// link refuses it all, naming that skill.
function backEnd(linked: ReadonlySet<string>, refusal: { code: string; message: string } = { code: 'unsafe_content', message: 'Skill contains an unsupported entry' }) {
  return fakeShell({
    set_discovery_decisions: (args) => {
      const changes = args.changes as DecisionChange[];
      const refused = changes.find((change) => linked.has(change.item_id));
      if (refused) throw { ...refusal, retryable: false, field: refused.item_id };
      return changes.map((change) => change.item_id);
    },
  });
}

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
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
  return root;
}

const count = (screen: MiniElement, tab: string) => byTestId(`tab-${tab}`, screen)!.querySelector('.tab-count')!.textContent;
const sent = (shell: ReturnType<typeof fakeShell>) =>
  shell.named('set_discovery_decisions').map((call) => (call.args.changes as DecisionChange[]).map((change) => change.item_id.slice(2)));
const quoted = (names: string[]) => formatList(names.map((name) => t('discovery.quotedName', { name })));

describe('a take-in refused for a skill that holds a symbolic link', () => {
  it.each(['en', 'zh-CN'] as const)('takes the others in and names each skill it left out with the reason, in %s', async (shown) => {
    language.value = shown;
    show(['alpha', 'linked-in', 'beta', 'linked-out', 'gamma']);
    const shell = backEnd(new Set(['i-linked-in', 'i-linked-out']));
    const screen = await takeAllIn();
    expect(sent(shell)).toEqual([
      ['alpha', 'linked-in', 'beta', 'linked-out', 'gamma'],
      ['alpha', 'beta', 'linked-out', 'gamma'],
      ['alpha', 'beta', 'gamma'],
    ]);
    const notice = byTestId('take-in-left-out', screen)!;
    expect(byTestId('take-in-left-out-text', notice)!.textContent).toBe(tn('discovery.leftOut', 2, { names: quoted(['linked-in', 'linked-out']), others: tn('discovery.othersTaken', 3) }));
    // One reason for both, saying what to do.
    expect(notice.textContent!.split(codeText('unsafe_content')).length - 1).toBe(1);
    expect(byTestId('managed-next', screen)!.textContent).toContain(tn('discovery.taken', 3));
    expect(byTestId('decision-failed', screen)).toBeNull();
    expect([count(screen, 'pending'), count(screen, 'managed')]).toEqual(['2', '3']);
  });

  it('that was all the batch held says that nothing was taken in', async () => {
    show(['linked-in', 'alpha']);
    const shell = backEnd(new Set(['i-linked-in']));
    restoreLists = stillLists();
    root = await mount(h(DiscoveryArea, {}));
    await act_(() => click(root!.querySelectorAll('[data-testid="candidate-row"]').find((row) => row.getAttribute('data-name') === 'linked-in')!));
    await act_(() => click(byTestId('detail-manage', root!)!));
    expect(sent(shell)).toEqual([['linked-in']]);
    expect(byTestId('take-in-left-out-text', root!)!.textContent).toBe(tn('discovery.leftOutNothing', 1, { names: quoted(['linked-in']) }));
    expect(byTestId('managed-next', root!)).toBeNull();
  });

  it('in a later piece keeps what the earlier pieces took in', async () => {
    const names = Array.from({ length: k_first_piece + 1 }, (_, index) => `skill-${String(index).padStart(3, '0')}`);
    show(names);
    const last = names.at(-1)!;
    const shell = backEnd(new Set([`i-${last}`]));
    const screen = await takeAllIn();
    expect(sent(shell).map((piece) => piece.length)).toEqual([k_first_piece, 1]);
    expect(byTestId('take-in-left-out-text', screen)!.textContent).toBe(tn('discovery.leftOut', 1, { names: quoted([last]), others: tn('discovery.othersTaken', k_first_piece) }));
    expect(byTestId('managed-next', screen)!.textContent).toContain(tn('discovery.taken', k_first_piece));
  });

  it(`stops after ${k_refusals_left_out} such skills, says nothing was taken in, and leaves the skills it did not send selected`, async () => {
    const linked = Array.from({ length: k_refusals_left_out + 1 }, (_, index) => `link-${index}`);
    show([...linked, 'alpha']);
    const shell = backEnd(new Set(linked.map((name) => `i-${name}`)));
    const screen = await takeAllIn();
    expect(shell.named('set_discovery_decisions')).toHaveLength(k_refusals_left_out);
    const leftOut = linked.slice(0, k_refusals_left_out);
    expect(byTestId('take-in-left-out-text', screen)!.textContent).toBe(
      tn('discovery.leftOutStopped', k_refusals_left_out, { names: quoted(leftOut) }),
    );
    expect(byTestId('managed-next', screen)).toBeNull();
    expect(count(screen, 'managed')).toBe('0');
    // The last link and alpha were not sent: they stay selected, the refused ones do not.
    expect(byTestId('discovery-batch', screen)!.textContent).toContain(t('skills.checkedCount', { count: formatNumber(2) }));
    await act_(() => click(byTestId('batch-manage', screen)!));
    expect(sent(shell).at(-2)).toEqual([linked.at(-1), 'alpha']);
    expect(sent(shell).at(-1)).toEqual(['alpha']);
    expect(byTestId('take-in-left-out-text', screen)!.textContent).toBe(tn('discovery.leftOut', 1, { names: quoted([linked.at(-1)!]), others: tn('discovery.othersTaken', 1) }));
  });
});

describe('a take-in refused for a file the back end names', () => {
  // As the back end refuses it now: the candidate's id, a tab, and the file refused in it.
  function namingBackEnd(linked: Record<string, string>) {
    return fakeShell({
      set_discovery_decisions: (args) => {
        const changes = args.changes as DecisionChange[];
        const refused = changes.find((change) => change.item_id in linked);
        if (refused) throw { code: 'unsafe_content', message: 'Skill contains an unsupported entry', retryable: false, field: `${refused.item_id}\t${linked[refused.item_id]}` };
        return changes.map((change) => change.item_id);
      },
    });
  }

  it('leaves the skill out as before and names its file, for one skill in its reason', async () => {
    show(['alpha', 'linked-in']);
    const shell = namingBackEnd({ 'i-linked-in': 'docs/link.md' });
    const screen = await takeAllIn();
    expect(sent(shell)).toEqual([['alpha', 'linked-in'], ['alpha']]);
    const notice = byTestId('take-in-left-out', screen)!;
    expect(notice.textContent).toContain(t('error.unsafe_content.named', { path: 'docs/link.md' }));
    expect(byTestId('take-in-left-out-entries', notice)).toBeNull();
  });

  it.each(['en', 'zh-CN'] as const)('for several skills, gives the reason once and lists each skill with its file (%s)', async (shown) => {
    language.value = shown;
    show(['alpha', 'linked-in', 'linked-out']);
    namingBackEnd({ 'i-linked-in': 'docs/link.md', 'i-linked-out': 'pipe' });
    const screen = await takeAllIn();
    const notice = byTestId('take-in-left-out', screen)!;
    expect(notice.textContent).toContain(codeText('unsafe_content'));
    expect(byTestId('take-in-left-out-entries', notice)!.querySelectorAll('li').map((line) => line.textContent)).toEqual([
      t('discovery.leftOutEntry', { name: 'linked-in', path: 'docs/link.md' }),
      t('discovery.leftOutEntry', { name: 'linked-out', path: 'pipe' }),
    ]);
  });
});
