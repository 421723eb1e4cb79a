// A translation's notices name each skill so that the user can tell which one is meant: with
// its source beside it where another found skill has the same name, by its name alone
// otherwise.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import { TranslateDialog } from '../../src/areas/discovery/Translation';
import { formatList, language, t, tn } from '../../src/i18n';
import { byTestId, click, testDocument } from './mini_dom';
import { does, foundSkill, mountStopped, passes, showFound, translationBackEnd, translationScreens } from './translation_fixtures';

const screen = translationScreens();

// Two skills named review-helper: one in a folder of skills, one in Claude Code's own folder.
const teamHelper = foundSkill('review-helper');
const claudeHelper = foundSkill('review-helper', { source: 'Claude Code' });
const pdf = foundSkill('pdf-tools');

describe('the skills a translation names', () => {
  it.each(['en', 'zh-CN'] as const)('a failure names the source of a skill whose name another found skill has (%s)', async (shown) => {
    language.value = shown;
    const back = translationBackEnd();
    showFound([teamHelper, claudeHelper, pdf]);
    screen.root = await mountStopped(h(TranslateDialog, { itemIds: [teamHelper.id, pdf.id], onClose: () => {} }));
    await does(() => click(byTestId('translate-start', testDocument)!));
    back.settle(teamHelper.id, 'failed', 'agent_exit_nonzero');
    back.settle(pdf.id, 'failed', 'agent_exit_nonzero');
    await passes(1000);
    const names = formatList([t('translate.nameInSource', { name: 'review-helper', source: 'team-skills' }), 'pdf-tools']);
    expect(byTestId('translate-failed', testDocument)!.textContent).toContain(tn('translate.failed', 2, { names }));
  });

  it('a cancel names them the same way', async () => {
    const back = translationBackEnd();
    showFound([teamHelper, claudeHelper]);
    screen.root = await mountStopped(h(TranslateDialog, { itemIds: [claudeHelper.id], onClose: () => {} }));
    await does(() => click(byTestId('translate-start', testDocument)!));
    await does(() => click(byTestId('translate-cancel', testDocument)!));
    await passes(1000);
    expect(back.shell.named('cancel_description_translation')).toHaveLength(1);
    expect(byTestId('translate-cancelled', testDocument)!.textContent).toBe(
      tn('translate.cancelled', 1, { names: t('translate.nameInSource', { name: 'review-helper', source: 'Claude Code' }) }),
    );
  });
});
