// A dialog opens on what it is for, never on the header's ×, so Enter does not close it: the
// element marked for it, else its first field or main action, else the footer's first button
// other than its main action (Enter there would carry out a change unasked). The Add-a-folder dialog opens on its path and sends the
// form on Enter once the path is typed.
import { afterEach, describe, expect, it } from 'vitest';
import { h, type ComponentChildren } from 'preact';
import type { DiscoverySnapshot, SourceProviderDescriptor } from '../../src/client/types';
import { discoveryView } from '../../src/state/discovery';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { Dialog } from '../../src/ui/Dialog';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, dispatch, pressKey, testDocument, typeInto, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
});

const button = (testid: string, extra: Record<string, unknown> = {}) => h('button', { type: 'button', class: 'button', 'data-testid': testid, ...extra }, testid);
const primary = (testid: string, extra: Record<string, unknown> = {}) => button(testid, { class: 'button button-primary', ...extra });
const radio = (testid: string, checked: boolean) => h('input', { type: 'radio', name: 'choice', checked, 'data-testid': testid });

describe('the first focus of a dialog', () => {
  const cases: { what: string; body: ComponentChildren; footer?: ComponentChildren; starts: string }[] = [
    { what: 'its first field', body: [h('p', {}, 'text'), h('input', { type: 'text', 'data-testid': 'name' })], footer: [button('cancel'), primary('save')], starts: 'name' },
    { what: 'the main action drawn before a field', body: [primary('keep'), h('input', { type: 'text', 'data-testid': 'new-name' })], starts: 'keep' },
    { what: "the footer's first button other than its main action", body: h('p', {}, 'text'), footer: [primary('apply'), button('cancel')], starts: 'cancel' },
    { what: "the footer's first button while the main action is unavailable", body: h('p', {}, 'loading'), footer: [button('later'), primary('go', { disabled: true })], starts: 'later' },
    { what: 'the chosen one of a group of choices', body: [radio('first', false), radio('second', true)], starts: 'second' },
    { what: 'the element marked for it', body: h('input', { type: 'text', 'data-testid': 'field' }), footer: [button('keep', { 'data-autofocus': true }), primary('remove')], starts: 'keep' },
  ];
  for (const entry of cases) {
    it(`is ${entry.what}`, async () => {
      root = await mount(h(Dialog, { title: 'T', onClose: () => {}, testid: 'dialog', footer: entry.footer, children: entry.body }));
      expect(testDocument.activeElement?.getAttribute('data-testid')).toBe(entry.starts);
    });
  }

  it('is the × only when nothing else can take it', async () => {
    root = await mount(h(Dialog, { title: 'T', onClose: () => {}, testid: 'dialog', children: h('p', {}, 'text') }));
    expect(testDocument.activeElement?.getAttribute('class')).toBe('icon-button');
  });
});

describe('the Add-a-folder dialog', () => {
  const folders = {
    id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
    discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
  } as unknown as SourceProviderDescriptor;

  const enter = (extra: Record<string, unknown> = {}) => dispatch(testDocument.activeElement!, 'keydown', { key: 'Enter', ...extra });

  it('opens on the path and sends it on Enter once it is typed, and only once', async () => {
    const shell = fakeShell({ add_source: () => 's-team' });
    discoveryView.data.value = { providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [] } as unknown as DiscoverySnapshot;
    root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('add-local-directory', root!)!));
    const path = byTestId('field-path')!;
    expect(testDocument.activeElement).toBe(path);

    // Nothing typed yet: Enter neither sends nor closes.
    await act_(() => enter());
    expect(byTestId('add-source-dialog')).not.toBeNull();

    await act_(() => typeInto(path, '/home/u/team'));
    // An input method still composing the text keeps its Enter.
    await act_(() => enter({ isComposing: true }));
    expect(shell.named('add_source')).toHaveLength(0);

    await act_(() => {
      enter();
      enter();
    });
    await settle();
    expect(shell.named('add_source').map((call) => call.args)).toEqual([{ providerId: 'local-directory', input: { path: '/home/u/team' } }]);
    expect(byTestId('add-source-dialog')).toBeNull();
  });

  it('still closes on Escape from its field', async () => {
    fakeShell({});
    discoveryView.data.value = { providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [] } as unknown as DiscoverySnapshot;
    root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('add-local-directory', root!)!));
    expect(testDocument.activeElement).toBe(byTestId('field-path'));
    await act_(() => pressKey('Escape'));
    expect(byTestId('add-source-dialog')).toBeNull();
  });
});
