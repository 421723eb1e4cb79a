// A subagent's name the library refuses because a backup could not carry it: the refusal
// names the rule the name breaks, not every rule there is, and stays about the name sent.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SubagentsView } from '../../src/client/types';
import { SubagentsArea } from '../../src/areas/subagents/SubagentsArea';
import { nameRefusal } from '../../src/areas/subagents/names';
import { draft, subagentsView } from '../../src/state/subagents';
import { t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, dispatch, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';

describe('why a subagent name is refused', () => {
  it.each<[string, ReturnType<typeof nameRefusal>]>([
    ['Review: PR', { rule: 'character', character: ':' }],
    ['a/b', { rule: 'character', character: '/' }],
    ['what?', { rule: 'character', character: '?' }],
    ['CON', { rule: 'device', stem: 'CON' }],
    ['lpt¹.notes', { rule: 'device', stem: 'lpt¹' }],
    ['name.', { rule: 'dot' }],
    ['.Git', { rule: 'git' }],
    ['tab\there', { rule: 'control' }],
    ['a'.repeat(240), null],
    ['a'.repeat(241), { rule: 'long' }],
    // Each letter of 代 is three bytes, each written as three.
    ['代'.repeat(27), { rule: 'long' }],
    ['代'.repeat(26), null],
    ['console', null],
    ['code-reviewer', null],
    ['   ', null],
  ])('%j', (name, refusal) => {
    expect(nameRefusal(name)).toEqual(refusal);
  });
});

describe('the editor after the library refused the name', () => {
  let root: MiniElement | null = null;
  let restore: () => void = () => {};
  afterEach(async () => {
    if (root) await unmount(root);
    root = null;
    restore();
    stopShell();
    draft.value = null;
    subagentsView.data.value = null;
  });

  it('says the one rule the sent name breaks', async () => {
    const shown: SubagentsView = { subagents: [], agents: [], agentReferences: [], members: [], storageIssues: [] };
    fakeShell({
      subagents_snapshot: () => shown,
      subagent_description_agents: () => [],
      command_subagent: () => {
        throw { code: 'subagent_name_invalid', message: 'invalid' };
      },
    });
    subagentsView.data.value = shown;
    restore = stillLists();
    root = await mount(h(SubagentsArea, {}));
    await act_(() => click(byTestId('empty-new-subagent', root!)!));
    draft.value = { ...draft.value!, name: 'Review: PR', description: 'Reviews pull requests.' };
    await act_(() => {});
    await act_(() => click(byTestId('subagent-submit', root!)!));
    await settle();
    const notice = byTestId('subagent-name-refused', root!)!;
    expect(notice.textContent).toContain(t('subagents.nameRefused.character', { character: ':' }));
    expect(notice.getAttribute('data-code')).toBe('subagent_name_invalid');

    // Typing on does not make the refusal about the new text; a cleared field drops it.
    draft.value = { ...draft.value!, name: 'Review PR.' };
    await act_(() => {});
    expect(byTestId('subagent-name-refused', root!)!.textContent).toContain(t('subagents.nameRefused.character', { character: ':' }));
    draft.value = { ...draft.value!, name: ' ' };
    await act_(() => {});
    expect(byTestId('subagent-name-refused', root!)).toBeNull();
    expect(byTestId('error-notice', root!)).toBeNull();

    // Enter in the name sends it, as the button does.
    draft.value = { ...draft.value!, name: 'CON' };
    await act_(() => {});
    await act_(() => dispatch(byTestId('subagent-name', root!)!, 'keydown', { key: 'Enter' }));
    await settle();
    expect(byTestId('subagent-name-refused', root!)!.textContent).toContain(t('subagents.nameRefused.device', { stem: 'CON' }));
  });
});
