// An add the user cancels on its card ends as cancelled: the card says so of the folder it was
// reading (not that it is still scanning), and no error is raised beside it for a stop the user
// asked for. A scan's line follows the operation's end whatever its last preview said.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { deliverEvent } from '../../src/client/transport';
import type { DiscoverySnapshot, OperationProgress, SourcePreview, SourceProviderDescriptor } from '../../src/client/types';
import { discoveryView, listenToDiscovery, operations } from '../../src/state/discovery';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { shownPhase } from '../../src/areas/sources/OperationPanel';
import { t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, typeInto, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';

listenToDiscovery();

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as unknown as SourceProviderDescriptor;

const progress = (state: OperationProgress['state'], extra: Partial<OperationProgress> = {}): OperationProgress => ({
  id: 'op-add', kind: 'add_source', state, message: null, diagnostics: [], targets: [],
  sourceScope: { providerId: 'local-directory' }, cancellable: state === 'running', cancelRequested: false, ...extra,
});

const scanning = (discovered: number, phase: SourcePreview['phase'] = 'scanning'): SourcePreview => ({
  sourceId: 's-huge', providerKey: 'huge', name: 'huge-skills', locator: '/home/u/huge-skills', phase, discovered,
  items: Array.from({ length: 3 }, (_, index) => ({ id: `i-${index}`, name: `huge-${index}`, kind: 'skill', relativePath: `huge-${index}` })),
  diagnostics: [],
});

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
  operations.value = new Map();
});

describe('a scan line once its operation has ended', () => {
  it.each<[string, SourcePreview['phase'], OperationProgress['state'], boolean, SourcePreview['phase'] | null]>([
    ['running, still scanning', 'scanning', 'running', false, 'scanning'],
    ['cancelled while scanning', 'scanning', 'cancelled', true, 'cancelled'],
    ['failed while scanning', 'scanning', 'failed', true, 'failed'],
    ['completed before its last preview said so', 'scanning', 'completed', true, 'completed'],
    ['done in part: nothing said of this scan', 'scanning', 'partial', true, null],
    ['a scan that ended by itself keeps its end', 'failed', 'partial', true, 'failed'],
  ])('%s', (_, phase, state, finished, shown) => {
    expect(shownPhase(scanning(1, phase), progress(state), finished)).toBe(shown);
  });
});

describe('cancelling an add on its card', () => {
  it('shows the add cancelled, not scanning, and raises no error for it', async () => {
    discoveryView.data.value = { providers: [folders], operations: [], sources: [] } as unknown as DiscoverySnapshot;
    let endAdd: () => void = () => {};
    const shell = fakeShell({
      discovery_snapshot: () => discoveryView.data.value,
      add_source: () =>
        new Promise((_, reject) => {
          endAdd = () => reject({ code: 'cancelled', message: 'source operation cancelled', retryable: true });
        }),
      cancel_source_operation: () => ({ ...progress('running'), cancelRequested: true }),
    });
    root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('add-local-directory', root!)!));
    await act_(() => typeInto(byTestId('field-path')!, '/home/u/huge-skills'));
    await act_(() => click(byTestId('add-source-submit')!));
    await act_(() => {
      deliverEvent('discovery://progress', { operation: progress('running'), phase: 'started' });
      deliverEvent('discovery://preview', { operationId: 'op-add', sequence: 1, providerId: 'local-directory', source: scanning(4251) });
    });
    const card = () => byTestId('operation', root!)!;
    expect(byTestId('operation-preview', card())!.textContent).toContain(t('scan.scanning'));

    await act_(() => click(byTestId('operation-cancel', card())!));
    expect(shell.named('cancel_source_operation').map((call) => call.args)).toEqual([{ operationId: 'op-add' }]);
    await act_(() => {
      const cancelled = { code: 'cancelled', message: 'source operation cancelled', retryable: true };
      deliverEvent('discovery://completed', progress('cancelled', { cancelRequested: true, diagnostics: [cancelled] }));
      endAdd();
    });
    await settle();

    expect(card().getAttribute('data-state')).toBe('cancelled');
    expect(card().textContent).toContain(t('operationState.cancelled'));
    const line = byTestId('operation-preview', card())!;
    expect(line.getAttribute('data-phase')).toBe('cancelled');
    expect(line.textContent).toBe(`huge-skills · ${t('scan.cancelled')} · ${tn('operation.found', 4251)}`);
    expect(card().textContent).not.toContain(t('scan.scanning'));
    // The card tells the stop once; nothing beside it says the add failed.
    expect(byTestId('add-failed', root!)).toBeNull();
    expect(allByTestId('add-retry', root!)).toHaveLength(0);
    expect(root!.querySelectorAll('.notice-error')).toHaveLength(0);
    expect(root!.textContent!.split(t('error.cancelled')).length - 1).toBe(1);
    expect(byTestId('add-source-dialog')).toBeNull();
  });

  it('still names the folder when an add fails for another reason', async () => {
    discoveryView.data.value = { providers: [folders], operations: [], sources: [] } as unknown as DiscoverySnapshot;
    fakeShell({
      discovery_snapshot: () => discoveryView.data.value,
      add_source: () => {
        throw { code: 'busy', message: 'busy', retryable: true };
      },
    });
    root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('add-local-directory', root!)!));
    await act_(() => typeInto(byTestId('field-path')!, '/home/u/huge-skills'));
    await act_(() => click(byTestId('add-source-submit')!));
    expect(byTestId('add-failed', root!)!.textContent).toContain(t('sources.addFailed.other', { input: '/home/u/huge-skills', reason: t('error.busy') }));
  });
});
