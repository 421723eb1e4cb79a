// An operation card's short list of the skills a scan found lists the ones found last (of the
// sources that found something last) in the order the skills lists use (numbers as numbers) and
// says which they are; a refresh whose
// sources sent no preview names the sources it refreshed, so two such cards are told apart.
// Also: the Chinese label of an extension's agent id does not repeat the kind's word.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, OperationProgress, SourcePreview, SourceRecord } from '../../src/client/types';
import { deliverEvent } from '../../src/client/transport';
import { discoveryView, listenToDiscovery, operations, type LiveOperation } from '../../src/state/discovery';
import { OperationPanel } from '../../src/areas/sources/OperationPanel';
import { language, t } from '../../src/i18n';
import { stopShell, fakeShell } from './fake_shell';
import { byTestId } from './mini_dom';
import { act_, mount, unmount } from './screen';

listenToDiscovery();

const preview = (sourceId: string, names: string[]): SourcePreview => ({
  sourceId, providerKey: sourceId, name: sourceId, locator: `/home/u/${sourceId}`, phase: 'completed', discovered: names.length,
  items: names.map((name) => ({ id: `${sourceId}-${name}`, name, kind: 'skill', relativePath: name })), diagnostics: [],
});

const operation = (kind: string, scope: OperationProgress['sourceScope'], previews: SourcePreview[] = []): LiveOperation => ({
  progress: { id: `op-${kind}`, kind, state: 'completed', message: null, diagnostics: [], targets: [], sourceScope: scope, cancellable: false, cancelRequested: false },
  previews: new Map(previews.map((entry) => [entry.sourceId, entry])),
  sequence: 0,
  finished: true,
});

const source = (id: string, name: string, providerId = 'agent-folders', items = 1) =>
  ({
    id, provider_id: providerId, provider_key: id, name, locator: `/home/u/${id}`, revision: 'r', provider_state: {}, metadata: {},
    status: 'ready', last_error_code: null, last_error_message: null,
    items: Array.from({ length: items }, (_, index) => ({ id: `${id}-${index}`, name: `s${index}`, decision: 'managed', source_id: id })),
  }) as unknown as SourceRecord;

function withSources(list: SourceRecord[]) {
  discoveryView.data.value = { providers: [], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: list } as unknown as DiscoverySnapshot;
}

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  language.value = 'en';
});

describe('the names a scan card lists', () => {
  it('lists the last eight found in natural order and says they are the last ones', async () => {
    withSources([]);
    fakeShell({});
    // Found in plain text order, as a folder listing gives them.
    const found = [
      ...Array.from({ length: 1129 }, (_, index) => `alpha-notes-${index}`),
      ...Array.from({ length: 71 }, (_, index) => `word-documents-${index + 1}`),
    ].sort();
    expect(found.slice(-8)).toEqual(['67', '68', '69', '7', '70', '71', '8', '9'].map((n) => `word-documents-${n}`));
    const root = await mount(h(OperationPanel, { operation: operation('add_source', { providerId: 'local-directory' }, [preview('docs', found)]) }));
    const shown = root.querySelectorAll('.found-names li').map((item) => item.textContent);
    expect(shown).toEqual(['word-documents-7', 'word-documents-8', 'word-documents-9', ...[67, 68, 69, 70, 71].map((n) => `word-documents-${n}`)]);
    expect(root.textContent).toContain(t('operation.latestOf', { shown: '8', count: '1,200' }));
    expect(t('operation.latestOf', { shown: '8', count: '1,200' })).toBe('The last 8 of the 1,200 found:');
    await unmount(root);
  });

  it('lists the skills of the sources that found something last, whatever order the sources were announced in', async () => {
    withSources([]);
    fakeShell({});
    const names = Array.from({ length: 10 }, (_, index) => `p${index}`);
    const event = (sequence: number, sourceId: string, found: string[]) =>
      deliverEvent('discovery://preview', {
        operationId: 'op-find', sequence, providerId: 'project-history',
        source: { ...preview(sourceId, found), phase: found.length > 0 ? 'completed' : 'scanning' },
      });
    await act_(() => {
      deliverEvent('discovery://progress', { operation: { ...operation('discover_sources', { providerId: 'project-history' }).progress, id: 'op-find', state: 'running' }, phase: 'started' });
      names.forEach((name, index) => event(index + 1, name, []));
      // Read in the other order: p9 finds its skill first, p0 last.
      [...names].reverse().forEach((name, index) => event(names.length + index + 1, name, [`${name}-skill`]));
    });
    const root = await mount(h(OperationPanel, { operation: operations.value.get('op-find')! }));
    expect(root.querySelectorAll('.found-names li').map((item) => item.textContent)).toEqual(names.slice(0, 8).map((name) => `${name}-skill`));
    await unmount(root);
    operations.value = new Map();
  });

  it('lists a short find whole, in natural order', async () => {
    withSources([]);
    fakeShell({});
    const root = await mount(h(OperationPanel, { operation: operation('add_source', { providerId: 'local-directory' }, [preview('docs', ['api-docs-10', 'api-docs-2', 'Api-docs', 'api-docs-3'])]) }));
    expect(root.querySelectorAll('.found-names li').map((item) => item.textContent)).toEqual(['Api-docs', 'api-docs-2', 'api-docs-3', 'api-docs-10']);
    await unmount(root);
  });
});

describe('the card of a refresh', () => {
  it.each<[string, OperationProgress['sourceScope'], SourceRecord[], string | null]>([
    ['of one source names it', { providerId: 'agent-folders', sourceId: 'claude' }, [source('claude', 'Claude Code'), source('codex', 'Codex')], 'Claude Code'],
    ['of a whole kind names its few sources', { providerId: 'agent-folders' }, [source('codex', 'Codex'), source('claude', 'Claude Code')], 'Claude Code and Codex'],
    [
      'of a whole kind with many sources names none',
      { providerId: 'agent-folders' },
      ['a', 'b', 'c', 'd'].map((id) => source(id, id)),
      null,
    ],
  ])('%s', async (_, scope, list, named) => {
    withSources(list);
    fakeShell({});
    const root = await mount(h(OperationPanel, { operation: operation('refresh_sources', scope) }));
    expect(root.querySelector('.operation-head strong')!.textContent).toBe(t('operationEnded.refresh_sources'));
    if (named === null) expect(byTestId('operation-source', root)).toBeNull();
    else expect(byTestId('operation-source', root)!.textContent).toBe(named);
    await unmount(root);
  });

  it('whose previews name their sources adds no name of its own', async () => {
    withSources([source('team', 'team', 'local-directory')]);
    fakeShell({});
    const root = await mount(h(OperationPanel, { operation: operation('refresh_sources', { providerId: 'local-directory', sourceId: 'team' }, [preview('team', ['alpha'])]) }));
    expect(byTestId('operation-source', root)).toBeNull();
    expect(root.textContent).toContain('team');
    await unmount(root);
  });
});

describe("an agent extension's agent id in Chinese", () => {
  it('is labelled as an id, not with the word of the kind it describes', () => {
    language.value = 'zh-CN';
    expect(t('extensions.agent')).not.toBe(t('extensionKind.agent'));
    expect(t('extensions.agent')).toBe('智能体标识');
  });
});

describe('the card of a removed source', () => {
  it.each(['en', 'zh-CN'] as const)('says what the removal did, not only that it is done (%s)', async (shown) => {
    language.value = shown;
    withSources([]);
    fakeShell({});
    const root = await mount(h(OperationPanel, { operation: operation('remove_source', { providerId: 'local-directory', sourceId: 'docs' }) }));
    expect(byTestId('operation-source-removed', root)!.textContent).toBe(t('operation.sourceRemoved'));
    expect(byTestId('operation-found', root)).toBeNull();
    await unmount(root);
  });
});
