// The add form is sent once however fast it is clicked, and a failed add names what was typed.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { act } from 'preact/test-utils';
import type { DiscoverySnapshot, SourceProviderDescriptor } from '../../src/client/types';
import { discoveryView } from '../../src/state/discovery';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, typeInto, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as unknown as SourceProviderDescriptor;

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
});

async function typedFolder(path: string) {
  discoveryView.data.value = { providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [] } as unknown as DiscoverySnapshot;
  root = await mount(h(SourcesArea, {}));
  await act_(() => click(byTestId('add-local-directory', root!)!));
  await act_(() => typeInto(byTestId('field-path')!, path));
}

describe('adding a folder', () => {
  it('sends one request for two clicks that land before the page is drawn again', async () => {
    const shell = fakeShell({ add_source: () => 's-team' });
    await typedFolder('/home/u/team');
    const submit = byTestId('add-source-submit')!;
    await act(() => {
      click(submit);
      click(submit);
    });
    await settle();
    expect(shell.named('add_source').map((call) => call.args)).toEqual([{ providerId: 'local-directory', input: { path: '/home/u/team' } }]);
    expect(byTestId('add-failed')).toBeNull();
    expect(byTestId('add-source-dialog')).toBeNull();
  });

  it('that fails names the folder typed', async () => {
    fakeShell({
      add_source: () => {
        throw { code: 'busy', message: 'busy', retryable: true };
      },
    });
    await typedFolder('/home/u/team');
    const submit = byTestId('add-source-submit')!;
    await act(() => {
      click(submit);
      click(submit);
    });
    await settle();
    const notices = allByTestId('add-failed').map((notice) => notice.textContent);
    expect(notices).toHaveLength(1);
    expect(notices[0]).toContain('/home/u/team');
    expect(notices[0]).not.toContain('“”');
    expect(notices[0]).toContain(t('sources.addFailed.other', { input: '/home/u/team', reason: t('error.busy') }));
  });
});
