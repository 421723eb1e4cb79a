// Taking skills out of the library cannot be called back once confirmed: the dialog stays while
// the back end carries it out (keeping, the close button and Escape do nothing then, and the
// focus stays inside), says that it runs, and then shows its failure, or closes on its outcome.
// It lists the skills in the order the lists show names.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { CandidateRemoval, DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { confirmation, confirmFailure } from '../../src/areas/discovery/decisions';
import { decisionTab } from '../../src/areas/discovery/place';
import { discoveryView, leaveDecisions } from '../../src/state/discovery';
import { t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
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

// The In library tab with every skill checked and put back to undecided: the dialog asks.
async function askToTakeOut() {
  discoveryView.data.value = {
    providers: [], operations: [], descriptionTranslations: [],
    sources: [{ id: 's', provider_id: 'local-directory', items: names.map(managed) }],
  } as unknown as DiscoverySnapshot;
  const answers: ((fail: boolean) => void)[] = [];
  const shell = fakeShell({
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
  restoreLists = stillLists();
  decisionTab.value = 'managed';
  const root = await mount(h(DiscoveryArea, {}));
  await act_(() => choose(byTestId('candidates-check-all', root)!));
  await act_(() => click(byTestId('batch-pending', root)!));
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
