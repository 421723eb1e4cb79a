// A found skill whose name the library already has, apart from its capital letters: the dialog
// names the library's skill by its own name, and says that the found one's name counts as the
// same; when both are spelt alike it says it once.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoveryConflict } from '../../src/client/types';
import { NameConflictDialog } from '../../src/areas/discovery/NameConflictDialog';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, type MiniElement } from './mini_dom';
import { mount, unmount } from './screen';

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
