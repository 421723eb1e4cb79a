// Checked skills without a description (none at all, or only spaces) do not refuse the whole
// batch: the Translate dialog names them as left out and sends the others; when none of the
// checked skills has one, it says so, naming them, and sends nothing.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { TranslateDialog, translationRuns } from '../../src/areas/discovery/Translation';
import { translationAgents } from '../../src/areas/shared/agentWork';
import { discoveryView } from '../../src/state/discovery';
import { formatList, language, tn } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { byTestId, click, isDisabled, testDocument, type MiniElement } from './mini_dom';
import { act_, mount, unmount } from './screen';
import { foundSkill, showFound, translationBackEnd } from './translation_fixtures';

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  translationRuns.value = [];
  translationAgents.value = null;
  discoveryView.data.value = null;
  language.value = 'en';
});

const notes = foundSkill('zh-notes', { description: '会议记录。' });
const bare = foundSkill('no-desc', { description: null });
const blank = foundSkill('blank-desc', { description: '   ' });

const leftOut = () => byTestId('translate-left-out', testDocument);

describe('checked skills without a description', () => {
  it.each(['en', 'zh-CN'] as const)('are named and left out, and the others are translated (%s)', async (shown) => {
    language.value = shown;
    const back = translationBackEnd();
    showFound([notes, bare, blank]);
    root = await mount(h(TranslateDialog, { itemIds: [bare.id, notes.id, blank.id], onClose: () => {} }));
    expect(leftOut()!.textContent).toBe(tn('translate.leftOut', 2, { names: formatList(['no-desc', 'blank-desc']) }));
    // The title counts what is translated, not what is left out.
    expect(byTestId('translate-dialog', testDocument)!.textContent).toContain(tn('translate.title', 1));
    await act_(() => click(byTestId('translate-start', testDocument)!));
    expect(back.sent()).toEqual([[notes.id]]);
  });

  it.each([
    { what: 'one', checked: [bare], names: ['no-desc'] },
    { what: 'several', checked: [bare, blank], names: ['no-desc', 'blank-desc'] },
  ])('when no checked skill has one ($what): says so naming them, and sends nothing', async ({ checked, names }) => {
    const back = translationBackEnd();
    showFound([notes, bare, blank]);
    root = await mount(h(TranslateDialog, { itemIds: checked.map((item) => item.id), onClose: () => {} }));
    expect(leftOut()!.textContent).toBe(tn('translate.noneHasDescription', checked.length, { names: formatList(names) }));
    expect(isDisabled(byTestId('translate-start', testDocument)!)).toBe(true);
    expect(back.sent()).toEqual([]);
  });

  it('a skill the page does not list is sent: only the back end can tell', async () => {
    const back = translationBackEnd();
    showFound([notes]);
    root = await mount(h(TranslateDialog, { itemIds: ['gone', notes.id], onClose: () => {} }));
    expect(leftOut()).toBeNull();
    await act_(() => click(byTestId('translate-start', testDocument)!));
    expect(back.sent()).toEqual([['gone', notes.id]]);
  });
});
