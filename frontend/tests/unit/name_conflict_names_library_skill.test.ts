// A found skill whose name the library already has, apart from its capital letters: the dialog
// names the library's skill by its own name, and says that the found one's name counts as the
// same; when both are spelt alike it says it once. Of the library skill's very content it offers
// only to count it as that skill or to ignore it.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoveryConflict } from '../../src/client/types';
import { NameConflictDialog } from '../../src/areas/discovery/NameConflictDialog';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, dispatch, typeInto, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  language.value = 'en';
});

const conflict = (candidateName: string, libraryName: string): DiscoveryConflict => ({
  itemId: 'i-Pdf', candidateName, candidateHash: 'h-mine',
  existing: { id: 'c-pdf', kind: 'skill', name: libraryName, artifactHash: 'a', originItemId: null }, relation: 'different',
});

describe.each(['en', 'zh-CN'] as const)('the name clash dialog, in %s', (shown) => {
  it.each([
    ['a name that differs in its capital letters', 'Pdf', 'pdf', 'conflict.nameTextAlike'],
    ['the same name', 'pdf', 'pdf', 'conflict.nameText'],
    // Reads alike, written apart: the sentence says how they differ rather than naming both.
    ['a name written decomposed', 'cafe\u0301', 'caf\u00e9', 'conflict.nameTextWritten'],
  ] as const)('for %s names the library skill by its own name', async (_, candidate, library, textKey) => {
    language.value = shown;
    fakeShell({ compare_discovery_content: () => new Promise(() => {}) });
    root = await mount(h(NameConflictDialog, { conflict: conflict(candidate, library), onClose: () => {} }));
    const dialog = byTestId('name-conflict-dialog')!;
    expect(dialog.querySelector('h2')!.textContent).toBe(t('conflict.nameTitle', { name: library }));
    expect(byTestId('name-conflict-text', dialog)!.textContent).toBe(t(textKey, { name: library, candidate }));
    if (candidate !== library) expect(dialog.querySelector('h2')!.textContent).not.toContain(candidate);
  });
});

describe.each(['en', 'zh-CN'] as const)('the name clash dialog for the library skill\'s very content, in %s', (shown) => {
  it('offers to count it as that skill or ignore it, and no replacement or new name', async () => {
    language.value = shown;
    const shell = fakeShell({ compare_discovery_content: () => new Promise(() => {}), resolve_discovery_conflict: () => 'i-Pdf' });
    let closed = false;
    root = await mount(h(NameConflictDialog, { conflict: { ...conflict('pdf', 'pdf'), relation: 'same' }, onClose: () => (closed = true) }));
    const dialog = byTestId('name-conflict-dialog')!;
    expect(byTestId('name-conflict-text', dialog)!.textContent).toBe(t('conflict.nameTextSame', { name: 'pdf' }));
    expect(byTestId('new-name', dialog)).toBeNull();
    expect(byTestId('rename', dialog)).toBeNull();
    expect(byTestId('keep-library', dialog)!.textContent).toBe(t('conflict.ignoreSame'));
    const count = byTestId('use-current', dialog)!;
    expect(count.textContent).toBe(t('conflict.countAsLibrarySkill'));
    await act_(() => click(count));
    await settle();
    expect(shell.named('resolve_discovery_conflict').map((call) => call.args)).toEqual([{ itemId: 'i-Pdf', resolution: 'use_current', newName: null }]);
    expect(closed).toBe(true);
  });
});

describe('a new name the library refuses', () => {
  it.each([
    ['CON', 'conflict.nameRefused.device', { stem: 'CON' }],
    ['a: b', 'conflict.nameRefused.character', { character: ':' }],
    ['.hidden', 'conflict.nameRefused.leadingDot', {}],
    ['notes.', 'conflict.nameRefused.dot', {}],
  ] as const)('%j: says the rule it breaks, and keeps saying it of the name sent', async (name, key, params) => {
    fakeShell({
      compare_discovery_content: () => new Promise(() => {}),
      resolve_discovery_conflict: () => {
        throw { code: 'invalid_skill_name', message: 'new Skill name cannot name a folder' };
      },
    });
    root = await mount(h(NameConflictDialog, { conflict: conflict('Pdf', 'pdf'), onClose: () => {} }));
    await act_(() => typeInto(byTestId('new-name')!, name));
    await act_(() => click(byTestId('rename')!));
    await settle();
    const notice = byTestId('error-notice')!;
    expect(notice.getAttribute('data-code')).toBe('invalid_skill_name');
    expect(notice.textContent).toContain(t(key, params));
    await act_(() => typeInto(byTestId('new-name')!, 'fine-name'));
    expect(byTestId('error-notice')!.textContent).toContain(t(key, params));
  });

  it('is sent by Enter in the field, as by the button beside it', async () => {
    const shell = fakeShell({ compare_discovery_content: () => new Promise(() => {}), resolve_discovery_conflict: () => 'i-Pdf' });
    root = await mount(h(NameConflictDialog, { conflict: conflict('Pdf', 'pdf'), onClose: () => {} }));
    await act_(() => typeInto(byTestId('new-name')!, 'pdf-mine'));
    await act_(() => dispatch(byTestId('new-name')!, 'keydown', { key: 'Enter' }));
    await settle();
    expect(shell.named('resolve_discovery_conflict').map((call) => call.args)).toEqual([{ itemId: 'i-Pdf', resolution: 'rename', newName: 'pdf-mine' }]);
  });
});
