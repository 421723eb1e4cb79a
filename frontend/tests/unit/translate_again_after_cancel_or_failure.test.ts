// The Translate dialog while its translation runs and after it ended: the agent and the language
// cannot be changed under a run; a cancelled description is said to have no translation and is
// not counted as done; after a cancel or a failure Translate can be pressed again, and sends
// what is not translated into the chosen language yet.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import { TranslateDialog } from '../../src/areas/discovery/Translation';
import { formatNumber, t, tn } from '../../src/i18n';
import { byTestId, choose, click, isDisabled, testDocument } from './mini_dom';
import { does, foundSkill, mountStopped, passes, showFound, translationBackEnd, translationScreens } from './translation_fixtures';

const screen = translationScreens();

const pdf = foundSkill('pdf-tools');
const notes = foundSkill('meeting-notes');

const startButton = () => byTestId('translate-start', testDocument)!;
const selects = () => byTestId('translate-dialog', testDocument)!.querySelectorAll('select');
const outcome = () => byTestId('translate-outcome', testDocument)?.textContent ?? null;

async function open(itemIds: string[]) {
  const back = translationBackEnd();
  showFound([pdf, notes]);
  screen.root = await mountStopped(h(TranslateDialog, { itemIds, onClose: () => {} }));
  return back;
}

describe('a translation under way in its dialog', () => {
  it('holds its agent and language, and Translate, until it ends', async () => {
    const back = await open([pdf.id, notes.id]);
    expect(selects().map(isDisabled)).toEqual([false, false]);
    await does(() => click(startButton()));
    expect(selects().map(isDisabled)).toEqual([true, true]);
    expect([startButton().getAttribute('aria-busy'), isDisabled(startButton())]).toEqual(['true', true]);
    back.settle(pdf.id, 'completed');
    back.settle(notes.id, 'completed');
    await passes(1000);
    expect(selects().map(isDisabled)).toEqual([false, false]);
    expect(outcome()).toContain(tn('translate.translated', 2, { done: formatNumber(2) }));
    // Everything is translated into this language: there is nothing to send again.
    expect(isDisabled(startButton())).toBe(true);
  });
});

describe('a translation that ended without translating everything', () => {
  it('cancelled with nothing translated reads as cancelled, not as done', async () => {
    const back = await open([notes.id]);
    await does(() => click(startButton()));
    expect(byTestId('translate-count', testDocument)!.textContent).toBe(t('translate.done', { done: formatNumber(0), total: formatNumber(1) }));
    await does(() => click(byTestId('translate-cancel', testDocument)!));
    expect(back.shell.named('cancel_description_translation')).toHaveLength(1);
    await passes(1000);
    expect(outcome()).toContain(tn('translate.translated', 1, { done: formatNumber(0) }));
    expect(outcome()).not.toContain(t('translate.draftsWhere'));
    expect(byTestId('translate-dialog', testDocument)!.textContent).not.toContain(t('translate.done', { done: formatNumber(1), total: formatNumber(1) }));
    expect(byTestId('translate-cancelled', testDocument)!.textContent).toBe(tn('translate.cancelled', 1, { names: 'meeting-notes' }));
  });

  it.each([
    { what: 'cancelled part-way', end: (back: ReturnType<typeof translationBackEnd>) => back.settle(notes.id, 'cancelled'), notice: 'translate-cancelled' },
    { what: 'failed for one skill', end: (back: ReturnType<typeof translationBackEnd>) => back.settle(notes.id, 'failed', 'timed_out'), notice: 'translate-failed' },
  ])('$what: Translate sends again only what was not translated, and everything in another language', async ({ end, notice }) => {
    const back = await open([pdf.id, notes.id]);
    await does(() => click(startButton()));
    back.settle(pdf.id, 'completed');
    end(back);
    await passes(1000);
    expect(byTestId(notice, testDocument)!.textContent).toContain('meeting-notes');
    expect(outcome()).toContain(tn('translate.translated', 2, { done: formatNumber(1) }));
    expect(isDisabled(startButton())).toBe(false);

    await does(() => click(startButton()));
    expect(back.sent()[1]).toEqual([notes.id]);
    back.settle(notes.id, 'completed');
    await passes(1000);
    expect(byTestId(notice, testDocument)).toBeNull();
    expect(isDisabled(startButton())).toBe(true);

    const into = selects()[1]!;
    const other = into.querySelectorAll('option').find((option) => option.getAttribute('value') === 'zh-CN')!;
    (into as unknown as { value: string }).value = other.getAttribute('value')!;
    await does(() => choose(into));
    await does(() => click(startButton()));
    expect(back.sent()[2]).toEqual([pdf.id, notes.id]);
    expect(back.shell.named('start_description_translation')[2].args.targetLanguage).toBe('zh-CN');
  });
});
