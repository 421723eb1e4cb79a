// The empty library while a take-in runs says that it is being filled and how far the take-in
// is, instead of only offering to take the same skills in again.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot } from '../../src/client/types';
import { FirstStart } from '../../src/areas/skills/FirstStart';
import { decisionBatch, decisionsDone, discoveryView } from '../../src/state/discovery';
import { language, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, type MiniElement } from './mini_dom';
import { act_, mount, unmount } from './screen';

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
  decisionBatch.value = null;
  decisionsDone.value = null;
  language.value = 'en';
});

describe('the empty library during a take-in', () => {
  it.each(['en', 'zh-CN'] as const)('says it is being filled, with the count once there is one (%s)', async (shown) => {
    language.value = shown;
    const snapshot = { providers: [], operations: [], descriptionTranslations: [], sources: [] } as unknown as DiscoverySnapshot;
    fakeShell({ discovery_snapshot: () => snapshot });
    discoveryView.data.value = snapshot;
    root = await mount(h(FirstStart, {}));
    expect(byTestId('skills-taking-in', root)).toBeNull();
    expect(root.textContent).toContain(t('skills.emptyTitle'));

    await act_(() => (decisionBatch.value = { decision: 'managed', chosen: 1672, total: 1672 }));
    expect(byTestId('skills-taking-in', root)!.textContent).toBe(tn('skills.takingInAll', 1672));
    expect(root.textContent).toContain(t('skills.emptyTitleTaking'));
    await act_(() => (decisionsDone.value = 203));
    expect(byTestId('skills-taking-in', root)!.textContent).toBe(t('skills.takingIn', { done: '203', total: '1,672' }));

    // Deciding to ignore skills fills nothing.
    await act_(() => (decisionBatch.value = { decision: 'ignored', chosen: 3, total: 3 }));
    expect(byTestId('skills-taking-in', root)).toBeNull();
  });
});
