// The codes a translation shares with a source's description ("translation_busy",
// "translation_source_unavailable") are said in the Translate dialog of the translation, in
// both languages, naming the skills where the page knows them; the code stays under the details.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import { TranslateDialog, translationRuns, type TranslationRun } from '../../src/areas/discovery/Translation';
import { language, t, tn } from '../../src/i18n';
import { byTestId, click, testDocument } from './mini_dom';
import { does, foundSkill, mountStopped, passes, showFound, translationBackEnd, translationScreens } from './translation_fixtures';

const screen = translationScreens();

const pdf = foundSkill('pdf-tools');
const notes = foundSkill('meeting-notes', { source: 'shared' });

// Another dialog's translation of pdf-tools into the same language, still running.
const runningElsewhere = (targetLanguage: string): TranslationRun => ({
  operationId: 'op-other', itemIds: [pdf.id], targetLanguage, error: null, underWay: true, cancelRequested: false, inDialog: false,
  operation: { operationId: 'op-other', targetLanguage, agentId: 'claude', items: [{ itemId: pdf.id, requestId: 'r', state: 'running', errorCode: null }] },
});

const cases = [
  { what: 'busy, with nothing the page knows of', code: 'translation_busy', checked: [pdf.id], other: false, off: [], text: () => tn('translate.busy', 1) },
  { what: 'busy with a translation this page runs', code: 'translation_busy', checked: [pdf.id, notes.id], other: true, off: [], text: () => tn('translate.busyNamed', 1, { names: 'pdf-tools' }) },
  { what: 'a source whose provider is off', code: 'translation_source_unavailable', checked: [pdf.id, notes.id], other: false, off: ['shared'], text: () => tn('translate.sourceUnavailableNamed', 1, { names: 'meeting-notes' }) },
  { what: 'a source the page does not know to be off', code: 'translation_source_unavailable', checked: [pdf.id, notes.id], other: false, off: [], text: () => tn('translate.sourceUnavailable', 2) },
];

describe('a start the back end refuses', () => {
  describe.each(['en', 'zh-CN'] as const)('in %s', (shown) => {
    it.each(cases)('$what', async ({ code, checked, other, off, text }) => {
      language.value = shown;
      const back = translationBackEnd({ refuse: () => ({ code, message: 'The source is being described already.', retryable: true }) });
      showFound([pdf, notes], off);
      if (other) translationRuns.value = [runningElsewhere(language.value)];
      screen.root = await mountStopped(h(TranslateDialog, { itemIds: checked, onClose: () => {} }));
      await does(() => click(byTestId('translate-start', testDocument)!));
      expect(back.sent()).toHaveLength(1);
      const notice = byTestId('error-notice', testDocument)!;
      const sentence = notice.querySelector('p')!.textContent;
      expect(sentence).toBe(text());
      // Not the sentence written for a source's description.
      expect(sentence).not.toBe(t(`error.${code}` as 'error.translation_busy'));
      expect(byTestId('error-code', notice)!.textContent).toBe(t('error.code', { code }));
      // Refused: it can be asked again.
      expect(byTestId('translate-start', testDocument)!.hasAttribute('disabled')).toBe(false);
    });
  });

  it('an item the back end could not translate for one of those codes is said of the translation too', async () => {
    const back = translationBackEnd();
    showFound([pdf]);
    screen.root = await mountStopped(h(TranslateDialog, { itemIds: [pdf.id], onClose: () => {} }));
    await does(() => click(byTestId('translate-start', testDocument)!));
    back.settle(pdf.id, 'failed', 'translation_busy');
    await passes(1000);
    const failed = byTestId('translate-failed', testDocument)!;
    expect(failed.textContent).toContain(tn('translate.busy', 1));
    expect(failed.textContent).not.toContain(t('error.translation_busy'));
  });
});
