// Putting skills of the library back to undecided asks first. Keeping them (with "Keep it" or
// Escape) leaves the checked skills checked, so the batch bar acts on them again rather than
// leaving only the detail's button, which acts on the skill open there. Once taken out, they
// are no longer checked.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { CandidateRemoval, DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { decisionTab } from '../../src/areas/discovery/place';
import { discoveryView } from '../../src/state/discovery';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, choose, click, MiniElement, pressKey } from './mini_dom';
import { resetRemovalScreens } from './skills_fixtures';
import { act_, mount, settle, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const item = (name: string, decision: string): StoredItem =>
  ({
    id: `i-${name}`, name, decision, kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
    source_name: 'my-skills', name_conflict: false, content_hash: '', read_token: {},
  }) as unknown as StoredItem;

const removal = (itemId: string): CandidateRemoval => {
  const name = itemId.slice(2);
  return {
    itemId, centerId: name, name, kind: 'skill', sourceId: 's', sourceLocation: '/my-skills', relativePath: name, decision: 'pending',
    references: { centerId: name, name, artifactHash: 'h', directAgentIds: [], managedEntryPaths: [], sourceId: 's', sourceItemId: itemId, versionCount: 0, subagents: [] },
  } as unknown as CandidateRemoval;
};

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  restoreLists = () => {};
  stopShell();
  resetRemovalScreens();
});

const row = (name: string) => root!.querySelectorAll('[data-testid="candidate-row"]').find((each) => each.getAttribute('data-name') === name)!;
const checkbox = (name: string) => row(name).querySelector('input')! as MiniElement & { checked: boolean };
const asked = (shell: ReturnType<typeof fakeShell>) =>
  shell.named('preview_discovery_decisions').map((call) => (call.args.changes as { item_id: string }[]).map((change) => change.item_id));

// Two skills in the library, evolving open in the detail and steady checked, its take-out asked for.
async function askForSteady() {
  const decisions = new Map([['i-steady', 'managed'], ['i-evolving', 'managed']]);
  const view = (): DiscoverySnapshot =>
    ({
      providers: [], operations: [],
      sources: [{ id: 's', name: 'my-skills', provider_id: 'local-directory', items: [...decisions].map(([id, decision]) => item(id.slice(2), decision)) }],
    }) as unknown as DiscoverySnapshot;
  discoveryView.data.value = view();
  const shell = fakeShell({
    discovery_snapshot: view,
    preview_discovery_decisions: (args) => ({
      confirmation: 'c'.repeat(64),
      removals: (args.changes as { item_id: string }[]).map((change) => removal(change.item_id)),
    }),
    skill_detail: (args) => ({ id: args.centerId, name: args.centerId, contentHealth: 'ready', applications: [] }),
    set_discovery_decisions: (args) => {
      const changes = args.changes as { item_id: string; decision: string }[];
      for (const change of changes) decisions.set(change.item_id, change.decision);
      return changes.map((change) => change.item_id);
    },
  });
  restoreLists = stillLists();
  decisionTab.value = 'managed';
  root = await mount(h(DiscoveryArea, {}));
  await act_(() => click(row('evolving').querySelector('.skill-name')!));
  await act_(() => choose(checkbox('steady')));
  await act_(() => click(byTestId('batch-pending', root!)!));
  await settle(10);
  expect(byTestId('unmanage-dialog')).not.toBeNull();
  return shell;
}

describe('keeping the skills a take-out would remove', () => {
  it.each([
    ['with "Keep it"', () => click(byTestId('keep-unmanage')!)],
    ['with Escape', () => pressKey('Escape')],
  ])('%s leaves them checked, and the batch bar asks for them again', async (_how, keep) => {
    const shell = await askForSteady();
    await act_(keep);
    await settle(4);
    expect(byTestId('unmanage-dialog')).toBeNull();
    expect(checkbox('steady').checked).toBe(true);
    expect(checkbox('evolving').checked).toBe(false);
    expect(byTestId('discovery-batch', root!)).not.toBeNull();
    await act_(() => click(byTestId('batch-pending', root!)!));
    await settle(10);
    expect(asked(shell)).toEqual([['i-steady'], ['i-steady']]);
    expect(shell.named('set_discovery_decisions')).toHaveLength(0);
  });

  it('lets go of them once they are taken out', async () => {
    const shell = await askForSteady();
    await act_(() => click(byTestId('confirm-unmanage')!));
    await settle(10);
    expect(shell.named('set_discovery_decisions').map((call) => call.args.changes)).toEqual([[{ item_id: 'i-steady', decision: 'pending' }]]);
    expect(byTestId('unmanage-dialog')).toBeNull();
    expect(byTestId('discovery-batch', root!)).toBeNull();
  });
});
