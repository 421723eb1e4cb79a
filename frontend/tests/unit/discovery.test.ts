// A running scan's preview as the page keeps it: each event brings one batch of items, which
// joins what was found before; an ended operation counts what it found; a translation that ended
// says which descriptions failed.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, OperationProgress, SourcePreview } from '../../src/client/types';
import { discoveryView, mergePreview, type LiveOperation } from '../../src/state/discovery';
import { OperationPanel } from '../../src/areas/sources/OperationPanel';
import { TranslateDialog } from '../../src/areas/discovery/Translation';
import { t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click } from './mini_dom';
import { act_, mount, unmount } from './screen';

const batch = (phase: SourcePreview['phase'], discovered: number, names: string[]): SourcePreview => ({
  sourceId: 's',
  providerKey: 'k',
  name: 'team',
  locator: '/team',
  phase,
  discovered,
  items: names.map((name) => ({ id: `id-${name}`, name, kind: 'skill', relativePath: name })),
  diagnostics: [],
});

describe('mergePreview', () => {
  it('keeps every item found so far, in path order, with the latest counts', () => {
    const first = mergePreview(undefined, batch('scanning', 2, ['b', 'a']));
    const second = mergePreview(first, batch('completed', 3, ['c', 'a']));
    expect(second.items.map((item) => item.name)).toEqual(['a', 'b', 'c']);
    expect(second.discovered).toBe(3);
    expect(second.phase).toBe('completed');
  });

  it('drops the items of a failed or cancelled scan', () => {
    const found = mergePreview(undefined, batch('scanning', 2, ['a', 'b']));
    for (const phase of ['failed', 'cancelled'] as const) {
      expect(mergePreview(found, batch(phase, 2, ['c'])).items).toEqual([]);
    }
  });
});

describe('the translation dialog', () => {
  afterEach(() => stopShell());

  it('names the descriptions it could not translate and says why, with the code under the details', async () => {
    const item = (itemId: string, state: string, errorCode: string | null = null) => ({ itemId, requestId: `r-${itemId}`, state, errorCode });
    fakeShell({
      description_translation_agents: () => [{ agentId: 'claude', displayName: 'Claude Code', available: true }],
      start_description_translation: (args) => ({
        operationId: args.operationId, targetLanguage: 'zh-CN', agentId: 'claude', items: [item('a', 'queued'), item('b', 'queued')],
      }),
      description_translation_operation: (args) => ({
        operationId: args.operationId, targetLanguage: 'zh-CN', agentId: 'claude', items: [item('a', 'completed'), item('b', 'failed', 'timed_out')],
      }),
    });
    const root = await mount(h(TranslateDialog, { itemIds: ['a', 'b'], onClose: () => {} }));
    await act_(() => click(byTestId('translate-start')!));
    const failed = byTestId('translate-failed')!;
    expect(failed.textContent).toContain(tn('translate.failed', 1, { names: 'b' }));
    expect(failed.textContent).toContain(t('error.timed_out'));
    expect(byTestId('error-code', failed)!.textContent).toBe(t('error.code', { code: 'timed_out' }));
    await unmount(root);
  });
});

describe('the panel of a source operation', () => {
  afterEach(() => {
    discoveryView.data.value = null;
  });

  const operation = (state: OperationProgress['state']): LiveOperation => ({
    progress: {
      id: 'op-1', kind: 'refresh_sources', state, message: null, diagnostics: [], targets: [],
      sourceScope: { providerId: 'agent-filesystem' }, cancellable: false, cancelRequested: false,
    },
    previews: new Map(),
    sequence: 1,
    finished: true,
  });

  it('counts a refresh that sent no preview from the sources it refreshed, and points to where they are taken in', async () => {
    const items = ['pdf', 'notes'].map((name) => ({ id: `i-${name}`, name, decision: 'pending' }));
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [],
      sources: [
        { id: 's-claude', provider_id: 'agent-filesystem', items },
        { id: 's-folder', provider_id: 'local-directory', items: [{ id: 'i-x', name: 'x', decision: 'pending' }] },
      ],
    } as unknown as DiscoverySnapshot;
    const done = await mount(h(OperationPanel, { operation: operation('completed') }));
    expect(byTestId('operation-found', done)!.textContent).toBe(tn('operation.found', 2));
    expect(byTestId('operation-next', done)).not.toBeNull();
    await unmount(done);
    // A refresh that failed found nothing, whatever the sources held before.
    const failed = await mount(h(OperationPanel, { operation: operation('failed') }));
    expect(byTestId('operation-found', failed)!.textContent).toBe(tn('operation.found', 0));
    await unmount(failed);
  });
});
