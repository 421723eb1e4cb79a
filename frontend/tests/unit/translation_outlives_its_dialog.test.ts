// A translation goes on after its dialog is closed: Discovery, where it was started, shows its
// progress and a Cancel while it runs, then what it came to (a cancelled skill named as having
// no translation, never counted as done) until the user leaves the area. Leaving Discovery
// while it runs and coming back finds it still there.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { translationRuns } from '../../src/areas/discovery/Translation';
import { translationAgents } from '../../src/areas/shared/agentWork';
import { discoveryView, leaveDecisions } from '../../src/state/discovery';
import { formatNumber, language, t, tn } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { byTestId, choose, click, MiniElement, testDocument } from './mini_dom';
import { stillLists, unmount } from './screen';
import { does, foundSkill, mountStopped, passes, showFound, startTheClock, stopTheClock, translationBackEnd } from './translation_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
beforeEach(() => {
  language.value = 'en';
  stopTheClock();
});
afterEach(async () => {
  startTheClock();
  if (root) await unmount(root);
  root = null;
  restoreLists();
  stopShell();
  leaveDecisions();
  translationRuns.value = [];
  translationAgents.value = null;
  discoveryView.data.value = null;
});

const pdf = foundSkill('pdf-tools');
const notes = foundSkill('meeting-notes');

// The found skills, all checked in Discovery and sent to be translated; the first of them is
// translated a second later.
async function translateAll(found: StoredItem[]) {
  const back = translationBackEnd();
  showFound(found);
  restoreLists = stillLists();
  root = await mountStopped(h(DiscoveryArea, {}));
  await does(() => choose(byTestId('candidates-check-all', root!)!));
  await does(() => click(byTestId('batch-translate', root!)!));
  await does(() => click(byTestId('translate-start', testDocument)!));
  back.settle(found[0]!.id, 'completed');
  await passes(1000);
  return back;
}

// Both skills sent to be translated; the dialog is closed once one of them is.
async function startAndClose() {
  const back = await translateAll([pdf, notes]);
  await does(() => click(closeButton()));
  return back;
}

const line = () => byTestId('translation-run', root!);
const closeButton = () =>
  byTestId('translate-dialog', testDocument)!.querySelectorAll('.dialog-footer button').find((button) => button.textContent === t('action.close'))!;

describe('a translation whose dialog was closed while it runs', () => {
  it('shows its progress and Cancel in Discovery, and once cancelled says which skill got no translation', async () => {
    const back = await startAndClose();
    expect(byTestId('translate-dialog', testDocument)).toBeNull();
    const running = line()!;
    expect(running.textContent).toContain(tn('translate.running', 2, { language: 'English' }));
    expect(byTestId('translate-count', running)!.textContent).toBe(t('translate.done', { done: formatNumber(1), total: formatNumber(2) }));
    const bar = running.querySelector('[role="progressbar"]')!;
    expect([bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-valuemax')]).toEqual(['1', '2']);

    await does(() => click(byTestId('translate-cancel', running)!));
    const cancels = back.shell.named('cancel_description_translation');
    expect(cancels).toHaveLength(1);
    expect(cancels[0].args.operationId).toBe(back.shell.named('start_description_translation')[0].args.operationId);
    expect(byTestId('translate-cancelling', line()!)).not.toBeNull();

    await passes(1000);
    const ended = line()!;
    expect(byTestId('translate-cancel', ended)).toBeNull();
    expect(byTestId('translate-count', ended)).toBeNull();
    expect(byTestId('translate-outcome', ended)!.textContent).toContain(tn('translate.translated', 2, { done: formatNumber(1) }));
    expect(byTestId('translate-cancelled', ended)!.textContent).toBe(tn('translate.cancelled', 1, { names: 'meeting-notes' }));
    expect(byTestId('translate-failed', ended)).toBeNull();
    // What it came to is put away once read.
    await does(() => click(byTestId('translation-run-dismiss', ended)!));
    expect(line()).toBeNull();
  });

  it('that ends during a visit to another area shows what it came to on the way back, until the user leaves again', async () => {
    const back = await startAndClose();
    await unmount(root!);
    back.settle(notes.id, 'completed');
    await passes(1000);
    root = await mountStopped(h(DiscoveryArea, {}));
    await passes();
    expect(byTestId('translate-count', line()!)).toBeNull();
    expect(byTestId('translate-outcome', line()!)!.textContent).toContain(tn('translate.translated', 2, { done: formatNumber(2) }));
    expect(byTestId('translate-cancelled', line()!)).toBeNull();
    // The run it was following is the only one: none was started again.
    expect(back.sent().map((ids) => [...ids].sort())).toEqual([[notes.id, pdf.id].sort()]);
    await unmount(root!);
    root = await mountStopped(h(DiscoveryArea, {}));
    expect(line()).toBeNull();
  });

  it('that is left while it runs shows its progress on the way back', async () => {
    const back = await startAndClose();
    await unmount(root!);
    root = await mountStopped(h(DiscoveryArea, {}));
    await passes();
    expect(byTestId('translate-count', line()!)!.textContent).toBe(t('translate.done', { done: formatNumber(1), total: formatNumber(2) }));
    expect(byTestId('translate-cancel', line()!)).not.toBeNull();
    back.settle(notes.id, 'failed', 'timed_out');
    await passes(1000);
    expect(byTestId('translate-failed', line()!)!.textContent).toContain(tn('translate.failed', 1, { names: 'meeting-notes' }));
  });
});

describe('a translation ended in its dialog', () => {
  it('is not shown again in Discovery once the dialog is closed', async () => {
    await translateAll([pdf]);
    expect(byTestId('translate-outcome', testDocument)!.textContent).toContain(tn('translate.translated', 1, { done: formatNumber(1) }));
    // While the dialog is open, Discovery shows nothing of it beside the dialog.
    expect(line()).toBeNull();
    await does(() => click(closeButton()));
    expect(byTestId('translate-dialog', testDocument)).toBeNull();
    expect(line()).toBeNull();
  });
});
