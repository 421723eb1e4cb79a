// Skills too large for the library are left out of a take-in in one sentence that names them all,
// in the singular for one skill and the plural for more, beside the reasons of other refusals.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DecisionChange, DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { discoveryView, leaveDecisions } from '../../src/state/discovery';
import { formatList, language, t, tn } from '../../src/i18n';
import { codeText } from '../../src/ui/errors';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, choose, click, MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const candidate = (name: string) =>
  ({
    id: `i-${name}`, name, decision: 'pending', kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
    source_name: 'big-drop', name_conflict: false, content_hash: `h-${name}`, read_token: {},
  }) as unknown as StoredItem;

// The back end refuses a batch for its first skill it cannot take, naming it, before it writes
// anything.
const k_generic = 'The operation could not be completed.';
const k_refusals: Record<string, { code: string; message: string }> = {
  'deep-drop': { code: 'skill_too_large', message: k_generic },
  'too-big': { code: 'skill_too_large', message: k_generic },
  'with-fifo': { code: 'unsafe_content', message: k_generic },
};

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  restoreLists = () => {};
  stopShell();
  leaveDecisions();
  language.value = 'en';
});

async function takeAllIn(names: string[]) {
  discoveryView.data.value = {
    providers: [], operations: [], descriptionTranslations: [],
    sources: [{ id: 's', provider_id: 'local-directory', items: names.map(candidate) }],
  } as unknown as DiscoverySnapshot;
  const taken: string[] = [];
  fakeShell({
    set_discovery_decisions: (args) => {
      const changes = args.changes as DecisionChange[];
      const refused = changes.find((change) => k_refusals[change.item_id.slice(2)]);
      if (refused) throw { ...k_refusals[refused.item_id.slice(2)]!, retryable: false, field: refused.item_id };
      taken.push(...changes.map((change) => change.item_id.slice(2)));
      return changes.map((change) => change.item_id);
    },
  });
  restoreLists = stillLists();
  root = await mount(h(DiscoveryArea, {}));
  await act_(() => choose(byTestId('candidates-check-all', root!)!));
  await act_(() => click(byTestId('batch-manage', root!)!));
  return { notice: byTestId('take-in-left-out', root)!, taken };
}

const quoted = (names: string[]) => formatList(names.map((name) => t('discovery.quotedName', { name })));
const reasonsOf = (notice: MiniElement) => allByTestId('error-notice', notice).map((shown) => shown.querySelector('p')!.textContent);

describe.each(['en', 'zh-CN'] as const)('a take-in that leaves out skills too large for the library, in %s', (shown) => {
  it('names them in one sentence with the limits, beside the reason of another refusal', async () => {
    language.value = shown;
    const { notice, taken } = await takeAllIn(['alpha', 'deep-drop', 'too-big', 'with-fifo']);
    expect(taken).toEqual(['alpha']);
    expect(reasonsOf(notice)).toEqual([
      tn('error.skill_too_large.named', 2, { names: quoted(['deep-drop', 'too-big']) }),
      t('discovery.leftOutReason', { names: quoted(['with-fifo']), reason: codeText('unsafe_content') }),
    ]);
    for (const text of reasonsOf(notice)) expect(text).not.toMatch(/\{\w+\}/);
  });
});

describe('the words of skills too large for the library', () => {
  it('in English, for one skill and for two, name them, the limits and what to do', async () => {
    const one = await takeAllIn(['deep-drop', 'alpha']);
    expect(reasonsOf(one.notice)).toEqual([
      '“deep-drop” holds more than the library can keep in a skill: at most 100,000 files and folders, 64 folders deep and 256 MiB in all. Remove what it does not need, then take it in again.',
    ]);
    await unmount(root!);
    root = null;
    restoreLists();
    stopShell();
    leaveDecisions();
    const two = await takeAllIn(['deep-drop', 'too-big', 'alpha']);
    expect(reasonsOf(two.notice)).toEqual([
      '“deep-drop” and “too-big” each hold more than the library can keep in a skill: at most 100,000 files and folders, 64 folders deep and 256 MiB in all. Remove what they do not need, then take them in again.',
    ]);
  });
});
