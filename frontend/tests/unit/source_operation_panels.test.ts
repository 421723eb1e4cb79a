// The panels of source operations on the Sources tab: an add gives way to later work on the
// source it added, removals do not pile up, a finished operation is named as a task rather than
// as work under way, and a refresh that failed does not say it found nothing.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, OperationProgress, SourcePreview, SourceProviderDescriptor, SourceRecord, StoredItem } from '../../src/client/types';
import { discoveryView, operations, type LiveOperation } from '../../src/state/discovery';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { OperationPanel } from '../../src/areas/sources/OperationPanel';
import { k_kept_finished, shownOperations } from '../../src/areas/sources/sourceState';
import { formatList, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId } from './mini_dom';
import { mount, unmount } from './screen';

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as SourceProviderDescriptor;

const preview = (sourceId: string, phase: SourcePreview['phase'], names: string[]): SourcePreview => ({
  sourceId, providerKey: sourceId, name: sourceId, locator: `/home/u/${sourceId}`, phase, discovered: names.length,
  items: names.map((name) => ({ id: `${sourceId}-${name}`, name, kind: 'skill', relativePath: name })), diagnostics: [],
});

const live = (
  id: string,
  kind: string,
  sourceId: string | undefined,
  finished: boolean,
  previewed: SourcePreview[] = [],
  extra: Partial<OperationProgress> = {},
): LiveOperation => ({
  progress: {
    id, kind, state: finished ? 'completed' : 'running', message: null, diagnostics: [], targets: [],
    sourceScope: sourceId ? { providerId: 'p', sourceId } : { providerId: 'p' }, cancellable: false, cancelRequested: false, ...extra,
  },
  previews: new Map(previewed.map((entry) => [entry.sourceId, entry])),
  sequence: 0,
  finished,
});

// An add's record names its provider only; the source it added is in its preview.
const added = (id: string, sourceId: string, finished = true) => live(id, 'add_source', undefined, finished, [preview(sourceId, 'completed', ['alpha'])]);

describe('which finished operations a tab keeps', () => {
  it.each<[string, LiveOperation[], string[]]>([
    ['a refresh of the source an add added replaces the add', [added('add', 'x'), live('ref', 'refresh_sources', 'x', true)], ['ref']],
    ['a refresh still running replaces it too', [added('add', 'x'), live('ref', 'refresh_sources', 'x', false)], ['ref']],
    ['a refresh of another source leaves it', [added('add', 'x'), live('ref', 'refresh_sources', 'y', true)], ['add', 'ref']],
    ['a removal of the source replaces its add and its refresh', [added('add', 'x'), live('ref', 'refresh_sources', 'x', true), live('rm', 'remove_source', 'x', true)], ['rm']],
    ['a later add replaces an earlier one', [added('a1', 'x'), added('a2', 'y')], ['a2']],
    [
      'a later removal replaces an earlier one, of whichever source',
      [live('rm1', 'remove_source', 'x', true), live('rm2', 'remove_source', 'y', true), live('rm3', 'remove_source', 'z', true)],
      ['rm3'],
    ],
    ['a removal still running leaves the finished one', [live('rm1', 'remove_source', 'x', false), live('rm2', 'remove_source', 'y', true)], ['rm1', 'rm2']],
    [
      'a refresh of the whole provider stays until every source it read was worked on again',
      [live('all', 'refresh_sources', undefined, true, [preview('a', 'completed', ['one']), preview('b', 'completed', ['two'])]), live('ref', 'refresh_sources', 'a', true)],
      ['all', 'ref'],
    ],
    [
      'a refresh of the whole provider replaces the refreshes of the sources it read',
      [live('ref', 'refresh_sources', 'a', true), live('all', 'refresh_sources', undefined, true, [preview('a', 'completed', ['one'])])],
      ['all'],
    ],
    [
      'and of the rest only the latest few stay',
      [live('rm', 'remove_source', 'r', true), ...Array.from({ length: k_kept_finished }, (_, index) => live(`s${index}`, 'refresh_sources', `s${index}`, true))],
      Array.from({ length: k_kept_finished }, (_, index) => `s${index}`),
    ],
  ])('%s', (_, all, shown) => {
    const result = shownOperations(all);
    expect(result.shown.map((operation) => operation.progress.id)).toEqual(shown);
    expect(result.dropped.sort()).toEqual(all.map((operation) => operation.progress.id).filter((id) => !shown.includes(id)).sort());
  });
});

const item = (sourceId: string, name: string) =>
  ({
    id: `${sourceId}-${name}`, name, decision: 'managed', kind: 'skill', relative_path: name, source_id: sourceId,
    source_provider_id: 'local-directory', source_name: sourceId, name_conflict: false, content_hash: null, read_token: {},
  }) as unknown as StoredItem;

const doomed = {
  id: 'doomed', provider_id: 'local-directory', provider_key: 'doomed', name: 'doomed', locator: '/home/u/doomed', revision: 'r',
  provider_state: {}, metadata: {}, status: 'failed', last_error_code: 'source_io', last_error_message: 'No such file or directory',
  items: ['alpha', 'beta', 'gamma'].map((name) => item('doomed', name)),
} as unknown as SourceRecord;

describe('the panel of a finished operation', () => {
  afterEach(() => {
    stopShell();
    discoveryView.data.value = null;
    operations.value = new Map();
  });

  it('shows the failed refresh of a source alone, named as a task, without saying it found nothing', async () => {
    discoveryView.data.value = {
      providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [doomed],
    } as unknown as DiscoverySnapshot;
    fakeShell({});
    const add = live('add', 'add_source', undefined, true, [preview('doomed', 'completed', ['alpha', 'beta', 'gamma'])]);
    add.progress.sourceScope = { providerId: 'local-directory' };
    const refresh = live('ref', 'refresh_sources', undefined, true, [preview('doomed', 'failed', [])], {
      state: 'failed', diagnostics: [{ code: 'source_io', message: 'The source could not be read.', retryable: true }],
    });
    refresh.progress.sourceScope = { providerId: 'local-directory', sourceId: 'doomed' };
    operations.value = new Map([['add', add], ['ref', refresh]]);
    const root = await mount(h(SourcesArea, {}));

    const panels = allByTestId('operation', root);
    expect(panels).toHaveLength(1);
    const panel = panels[0]!;
    expect(panel.getAttribute('data-state')).toBe('failed');
    expect(panel.querySelector('.operation-head strong')!.textContent).toBe(t('operationEnded.refresh_sources'));
    expect(byTestId('operation-found', panel)).toBeNull();
    expect(panel.textContent).not.toContain(tn('operation.found', 0));
    await unmount(root);
  });

  it('names the source a refresh of them all could not do, and leaves its reason to its row', async () => {
    const ready = { ...doomed, id: 'alpha', name: 'alpha', provider_key: 'alpha', locator: '/home/u/alpha', status: 'ready', last_error_code: null } as unknown as SourceRecord;
    const linked = { ...doomed, id: 'linked', name: 'linked', provider_key: 'linked', last_error_code: 'unsafe_source' } as unknown as SourceRecord;
    discoveryView.data.value = {
      providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [ready, linked],
    } as unknown as DiscoverySnapshot;
    const all = live('all', 'refresh_sources', undefined, true, [preview('alpha', 'completed', ['one', 'two'])], {
      state: 'partial', diagnostics: [{ code: 'unsafe_source', message: 'The source is not a folder.', retryable: false }],
    });
    all.progress.sourceScope = { providerId: 'local-directory' };
    const root = await mount(h(OperationPanel, { operation: all }));
    expect(byTestId('operation-failed-sources', root)!.textContent).toBe(tn('operation.failedOnRow', 1, { names: 'linked' }));
    expect(byTestId('operation-diagnostic', root)).toBeNull();
    await unmount(root);

    // A refresh of the one source that failed is named by its head alone.
    const one = live('one', 'refresh_sources', 'linked', true, [], { state: 'failed', diagnostics: [] });
    one.progress.sourceScope = { providerId: 'local-directory', sourceId: 'linked' };
    const single = await mount(h(OperationPanel, { operation: one }));
    expect(byTestId('operation-source', single)!.textContent).toBe('linked');
    expect(byTestId('operation-failed-sources', single)).toBeNull();
    await unmount(single);
  });

  it('names only the sources the work was about: an add its own, a refresh of chosen ones those', async () => {
    const source = (id: string, failed: boolean) =>
      ({ ...doomed, id, name: id, provider_key: id, locator: `/home/u/${id}`, status: failed ? 'failed' : 'ready', last_error_code: failed ? 'network' : null }) as unknown as SourceRecord;
    discoveryView.data.value = {
      providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [],
      sources: [source('solo', true), source('team', false), source('empty', true), source('other', false)],
    } as unknown as DiscoverySnapshot;
    // An add of three addresses, one of which became a source that failed; another source of the
    // same kind had failed before, and is none of this add's business.
    const add = live('add', 'add_source', undefined, true, [preview('empty', 'failed', [])], { state: 'partial', targets: ['local-directory'] });
    add.progress.sourceScope = { providerId: 'local-directory' };
    const addPanel = await mount(h(OperationPanel, { operation: add }));
    expect(byTestId('operation-failed-sources', addPanel)!.textContent).toBe(tn('operation.failedOnRow', 1, { names: 'empty' }));
    await unmount(addPanel);

    // A refresh of two chosen sources that sent no preview is named by those two.
    const chosen = live('chosen', 'refresh_sources', undefined, true, [], { state: 'partial', targets: ['solo', 'team'] });
    chosen.progress.sourceScope = { providerId: 'local-directory' };
    const chosenPanel = await mount(h(OperationPanel, { operation: chosen }));
    expect(byTestId('operation-source', chosenPanel)!.textContent).toBe(formatList(['solo', 'team']));
    expect(byTestId('operation-failed-sources', chosenPanel)!.textContent).toBe(tn('operation.failedOnRow', 1, { names: 'solo' }));
    await unmount(chosenPanel);

    // A refresh of the whole kind names every source of it.
    const every = live('every', 'refresh_sources', undefined, true, [], { state: 'partial', targets: ['local-directory'] });
    every.progress.sourceScope = { providerId: 'local-directory' };
    const everyPanel = await mount(h(OperationPanel, { operation: every }));
    expect(byTestId('operation-failed-sources', everyPanel)!.textContent).toBe(tn('operation.failedOnRow', 2, { names: formatList(['empty', 'solo']) }));
    await unmount(everyPanel);
  });

  it('names running work as under way, and the same work once ended as a task', async () => {
    const running = await mount(h(OperationPanel, { operation: added('add', 'team', false) }));
    expect(running.querySelector('.operation-head strong')!.textContent).toBe(t('operation.add_source'));
    await unmount(running);
    const done = await mount(h(OperationPanel, { operation: added('add', 'team') }));
    expect(done.querySelector('.operation-head strong')!.textContent).toBe(t('operationEnded.add_source'));
    expect(t('operationEnded.add_source')).not.toBe(t('operation.add_source'));
    // A finished add that found skills still counts them.
    expect(byTestId('operation-found', done)!.textContent).toBe(tn('operation.found', 1));
    await unmount(done);
  });
});
