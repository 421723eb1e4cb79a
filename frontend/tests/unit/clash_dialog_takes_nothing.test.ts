// The same-name dialog of a take-in offers its main button only when the batch would do
// something: with every clash left for later and no other skill chosen it cannot be pressed,
// and choosing a side (or keeping the library's skill) makes it pressable again. Its choices
// stay the same elements as they change, so the focus stays on the one chosen.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { discoveryView } from '../../src/state/discovery';
import { t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, choose, click, isDisabled, MiniElement, testDocument } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const item = (id: string, name: string, hash: string, extra: Partial<StoredItem> = {}) =>
  ({
    id, name, decision: 'pending', kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
    source_name: 'team', name_conflict: false, content_hash: hash, read_token: {}, ...extra,
  }) as unknown as StoredItem;
const libraryPdf = { id: 'c-pdf', kind: 'skill', name: 'pdf', artifactHash: 'a', originItemId: null } as const;
// A folder's pdf beside Claude Code's own pdf of other content.
const twoPdfs = () => [item('i-pdf', 'pdf', 'h-folder'), item('i-own', 'pdf', 'h-own', { source_provider_id: 'agent-filesystem', source_name: 'Claude Code' })];
// A pdf of other content than the library's pdf.
const pdfBesideLibrary = () => [
  item('i-pdf', 'pdf', 'h-mine', {
    name_conflict: true,
    conflict: { itemId: 'i-pdf', candidateName: 'pdf', candidateHash: 'h-different', existing: libraryPdf, relation: 'different' },
  }),
];

let root: MiniElement | null = null;
let restore: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restore();
  stopShell();
  discoveryView.data.value = null;
  testDocument.activeElement = testDocument.body;
});

// Every shown skill chosen and taken in: the dialog the clashes open.
async function openDialog(items: StoredItem[]) {
  discoveryView.data.value = {
    providers: [], operations: [], descriptionTranslations: [],
    sources: [{ id: 's', provider_id: 'local-directory', items }],
  } as unknown as DiscoverySnapshot;
  const shell = fakeShell({
    discovery_snapshot: () => discoveryView.data.value,
    set_discovery_decisions: (args) => (args.changes as { item_id: string }[]).map((change) => change.item_id),
    resolve_discovery_conflict: () => null,
  });
  restore = stillLists();
  root = await mount(h(DiscoveryArea, {}));
  await act_(() => choose(byTestId('candidates-check-all', root!)!));
  await act_(() => click(byTestId('batch-manage', root!)!));
  const dialog = byTestId('batch-clash-dialog')!;
  expect(dialog).not.toBeNull();
  return { shell, dialog, confirm: () => byTestId('batch-clash-confirm', dialog)! };
}

describe('the same-name dialog of a take-in', () => {
  it('cannot take in nothing: with every clash left for later its main button is off', async () => {
    const { shell, dialog, confirm } = await openDialog(twoPdfs());
    expect(byTestId('clash-later', dialog)!.getAttribute('type')).toBe('radio');
    expect(isDisabled(confirm())).toBe(true);
    expect(() => click(confirm())).toThrow(/disabled/);

    // Choosing a side takes one in; leaving it for later again turns the button off again.
    const keepOwn = allByTestId('clash-keep-item', dialog).find((entry) => entry.getAttribute('data-item') === 'i-own')!;
    keepOwn.focus();
    await act_(() => choose(keepOwn));
    expect(isDisabled(confirm())).toBe(false);
    expect(confirm().textContent).toBe(tn('batchClash.confirm', 1));
    // The radio chosen is the one drawn before, so the focus and its ring stay on it.
    expect(allByTestId('clash-keep-item', dialog).find((entry) => entry.getAttribute('data-item') === 'i-own')).toBe(keepOwn);
    expect(testDocument.activeElement).toBe(keepOwn);
    const later = byTestId('clash-later', dialog)!;
    await act_(() => choose(later));
    expect(isDisabled(confirm())).toBe(true);
    expect(byTestId('clash-later', dialog)).toBe(later);

    // Cancel still closes it, having sent nothing.
    await act_(() => click(byTestId('batch-clash-cancel', dialog)!));
    expect(byTestId('batch-clash-dialog')).toBeNull();
    expect(shell.named('set_discovery_decisions')).toHaveLength(0);
  });

  it('takes the other skills in with the clash left for later', async () => {
    const { shell, confirm } = await openDialog([...twoPdfs(), item('i-docx', 'docx', 'h-docx')]);
    expect(isDisabled(confirm())).toBe(false);
    expect(confirm().textContent).toBe(tn('batchClash.confirm', 1));
    await act_(() => click(confirm()));
    expect(shell.named('set_discovery_decisions').map((call) => call.args.changes)).toEqual([[{ item_id: 'i-docx', decision: 'managed' }]]);
  });

  it("keeps the library's skill when asked, which sets the found one aside", async () => {
    const { shell, dialog, confirm } = await openDialog(pdfBesideLibrary());
    // The library's side is the safe choice and comes chosen: confirming it is a decision.
    expect((byTestId('clash-keep-library', dialog) as unknown as { checked: boolean }).checked).toBe(true);
    expect(isDisabled(confirm())).toBe(false);
    await act_(() => choose(byTestId('clash-later', dialog)!));
    expect(isDisabled(confirm())).toBe(true);
    await act_(() => choose(byTestId('clash-keep-library', dialog)!));
    // Nothing is taken in: the button says what it does instead of "Take 0 skills in".
    expect(confirm().textContent).toBe(t('batchClash.confirmIgnore'));
    await act_(() => click(confirm()));
    expect(shell.named('set_discovery_decisions').map((call) => call.args.changes)).toEqual([[{ item_id: 'i-pdf', decision: 'ignored' }]]);
    expect(shell.named('resolve_discovery_conflict')).toHaveLength(0);
  });

  it("replaces the library's content with the found one when that side is chosen", async () => {
    const { shell, dialog, confirm } = await openDialog(pdfBesideLibrary());
    await act_(() => choose(byTestId('clash-keep-item', dialog)!));
    expect(confirm().textContent).toBe(tn('batchClash.confirm', 1));
    await act_(() => click(confirm()));
    expect(shell.named('resolve_discovery_conflict').map((call) => call.args.itemId)).toEqual(['i-pdf']);
  });
});

describe('the same-name dialog of a large take-in', () => {
  it('chooses for every name at once, and only where no library skill would be replaced', async () => {
    const names = ['docx', 'pdf', 'xlsx'];
    const items = names.flatMap((name) => [
      item(`i-${name}`, name, `h-${name}-team`),
      item(`o-${name}`, name, `h-${name}-own`, { source_id: 's-own', source_provider_id: 'agent-filesystem', source_name: 'Claude Code' }),
    ]);
    const { dialog, confirm } = await openDialog([...items, ...pdfBesideLibrary().map((entry) => ({ ...entry, id: 'i-lib', name: 'pptx' }) as StoredItem)]);
    const checked = () =>
      allByTestId('clash-keep-item', dialog)
        .filter((entry) => (entry as unknown as { checked: boolean }).checked)
        .map((entry) => entry.getAttribute('data-item'))
        .sort();
    const bySource = allByTestId('clash-all-source', dialog);
    expect(bySource.map((entry) => entry.textContent)).toEqual([tn('batchClash.allFrom', 3, { source: 'team' }), tn('batchClash.allFrom', 3, { source: 'Claude Code' })]);
    await act_(() => click(bySource.find((entry) => entry.getAttribute('data-source') === 's-own')!));
    expect(checked()).toEqual(['o-docx', 'o-pdf', 'o-xlsx']);
    expect(confirm().textContent).toBe(tn('batchClash.confirm', 3));
    // The library's own skill is kept by default and by its button, never replaced by the others.
    expect(byTestId('clash-all-library', dialog)!.textContent).toBe(tn('batchClash.allLibrary', 1));
    await act_(() => click(byTestId('clash-all-later', dialog)!));
    expect(checked()).toEqual([]);
    expect(isDisabled(confirm())).toBe(true);
    await act_(() => click(byTestId('clash-all-library', dialog)!));
    expect(isDisabled(confirm())).toBe(false);
  });
});

describe('a clash of names that read alike but are written apart', () => {
  it('tells the side whose name is written decomposed from its twin', async () => {
    const { dialog } = await openDialog([item('i-nfc', 'caf\u00e9', 'h-1'), item('i-nfd', 'cafe\u0301', 'h-2')]);
    const label = (id: string) =>
      allByTestId('clash-keep-item', dialog).find((entry) => entry.getAttribute('data-item') === id)!.parentNode!.textContent;
    expect(label('i-nfd')).toContain(t('batchClash.decomposed'));
    expect(label('i-nfc')).not.toContain(t('batchClash.decomposed'));
  });

  it('says nothing of a folder above the skill written decomposed', async () => {
    const { dialog } = await openDialog([
      item('i-a', 'notes', 'h-1', { relative_path: 'cafe\u0301/notes' }),
      item('i-b', 'notes', 'h-2', { relative_path: 'team/notes' }),
    ]);
    expect(dialog.textContent).not.toContain(t('batchClash.decomposed'));
  });
});
