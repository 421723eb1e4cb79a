// A running scan's preview as the page keeps it: each event brings one batch of items, which
// joins what was found before; an ended operation counts what it found; a translation that ended
// says which descriptions failed, and what a scan left out.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, OperationProgress, SourcePreview, StoredItem } from '../../src/client/types';
import { candidates, discoveryView, mergePreview, type LiveOperation } from '../../src/state/discovery';
import { OperationPanel } from '../../src/areas/sources/OperationPanel';
import { TranslateDialog } from '../../src/areas/discovery/Translation';
import { CandidateDetail, DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, choose, click, MiniElement } from './mini_dom';
import { clashFullyRead, confirmation, confirmPending, decide, findClashes, planTakeIn } from '../../src/areas/discovery/decisions';
import { NameConflictDialog } from '../../src/areas/discovery/NameConflictDialog';
import { Comparison } from '../../src/ui/Comparison';
import { act_, mount, stillLists, unmount } from './screen';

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
    // A refresh that failed shows no count: the rows keep what the sources held.
    const failed = await mount(h(OperationPanel, { operation: operation('failed') }));
    expect(byTestId('operation-found', failed)).toBeNull();
    await unmount(failed);
  });

  it('says which skill folder a scan left out and why, with its path', async () => {
    const added = operation('completed');
    added.progress = { ...added.progress, kind: 'add_source', sourceScope: { providerId: 'local-directory' } };
    const scanned = batch('completed', 2, ['alpha', 'beta']);
    scanned.diagnostics = [
      { code: 'unusable_skill_path', message: 'a skill folder was left out', field: '/team/we\\ird', retryable: false, warning_only: true },
    ];
    added.previews = new Map([['s', scanned]]);
    const root = await mount(h(OperationPanel, { operation: added }));
    const shown = byTestId('operation-diagnostic', root)!;
    expect(shown.textContent).toContain(t('error.unusable_skill_path'));
    expect(shown.textContent).toContain('/team/we\\ird');
    expect(byTestId('error-code', shown)!.textContent).toBe(t('error.code', { code: 'unusable_skill_path' }));
    expect(byTestId('operation-found', root)!.textContent).toBe(tn('operation.found', 2));
    await unmount(root);
  });
});

describe('taking candidates in', () => {
  afterEach(() => {
    stopShell();
    discoveryView.data.value = null;
  });

  it('names the skill a batch was refused for and says why in a sentence', async () => {
    const candidate = (id: string, name: string) => ({
      id, name, decision: 'pending', kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
      source_name: 'team', name_conflict: false, content_hash: null,
    });
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [],
      sources: [{ id: 's', provider_id: 'local-directory', items: [candidate('i-alpha', 'alpha'), candidate('i-deep', 'deep')] }],
    } as unknown as DiscoverySnapshot;
    fakeShell({
      preview_discovery_decisions: () => ({ confirmation: 'c'.repeat(64), removals: [] }),
      set_discovery_decisions: () => {
        throw { code: 'skill_too_large', message: 'The operation could not be completed.', retryable: false, field: 'i-deep' };
      },
    });
    const restore = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', root)!));
    await act_(() => click(byTestId('batch-manage', root)!));
    const failed = byTestId('decision-failed', root)!;
    expect(byTestId('decision-failed-name', failed)!.textContent).toBe(t('discovery.notTaken', { name: 'deep' }));
    expect(failed.textContent).toContain(t('error.skill_too_large'));
    expect(failed.textContent).not.toContain('could not be completed');
    await unmount(root);
    restore();
  });
});

describe('a found skill', () => {
  const found = (readToken: unknown, description?: string) =>
    ({
      id: 'i-notes', name: 'notes', decision: 'pending', kind: 'skill', relative_path: 'notes', source_id: 's',
      source_provider_id: 'local-directory', source_name: 'team', name_conflict: false, content_hash: null,
      read_token: readToken, ...(description ? { description } : {}),
    }) as unknown as StoredItem;
  const token = { contentPath: 'notes', relativePath: 'notes', version: 1 };

  it('whose front matter cannot be read says so, and where, before it is taken in', async () => {
    const root = await mount(
      h(CandidateDetail, {
        item: found({ ...token, frontMatterIssue: { file: 'SKILL.md', line: 3 } }),
        onConflict: () => {}, onDecide: () => {}, busy: false,
      }),
    );
    expect(byTestId('front-matter-issue', root)!.textContent).toBe(
      t('compare.frontMatterLine', { file: 'SKILL.md', line: '3', where: t('discovery.foundCopy') }),
    );
    expect(root.textContent).not.toContain(t('discovery.noDescription'));
    await unmount(root);
  });

  it('without a description but with a readable front matter just has none', async () => {
    for (const item of [found(token), found({ ...token, frontMatterIssue: 'no' }), found(token, 'Takes notes.')]) {
      const root = await mount(h(CandidateDetail, { item, onConflict: () => {}, onDecide: () => {}, busy: false }));
      expect(byTestId('front-matter-issue', root)).toBeNull();
      expect(root.textContent).toContain(item.description ?? t('discovery.noDescription'));
      await unmount(root);
    }
  });
});

describe('a batch with same-name skills', () => {
  const item = (id: string, name: string, hash: string | null, extra: Partial<StoredItem> = {}) =>
    ({
      id, name, decision: 'pending', kind: 'skill', relative_path: name, source_id: 's', source_provider_id: 'local-directory',
      source_name: 'team', name_conflict: false, content_hash: hash, read_token: {}, ...extra,
    }) as unknown as StoredItem;
  const library = { id: 'c-pdf', kind: 'skill', name: 'pdf', artifactHash: 'a', originItemId: null } as const;
  const withLibrary = (id: string, relation: 'same' | 'different') =>
    item(id, 'pdf', 'h-mine', {
      name_conflict: true,
      conflict: { itemId: id, candidateName: 'pdf', candidateHash: `h-${relation}`, existing: library, relation },
    });

  it('finds the clashes before the batch starts: other contents under one name, or a library skill of other content', () => {
    const cases: { items: StoredItem[]; clashes: string[][] }[] = [
      { items: [item('a', 'pdf', 'h1'), item('b', 'docx', 'h2')], clashes: [] },
      // Identical contents go into one library skill.
      { items: [item('a', 'pdf', 'h1'), item('b', ' PDF', 'h1')], clashes: [] },
      { items: [item('a', 'pdf', 'h1'), item('b', 'PDF ', 'h2'), item('c', 'docx', 'h3')], clashes: [['a', 'b']] },
      // A content not read yet cannot be told equal.
      { items: [item('a', 'pdf', null), item('b', 'pdf', null)], clashes: [['a', 'b']] },
      { items: [withLibrary('a', 'different')], clashes: [['a']] },
      { items: [withLibrary('a', 'same')], clashes: [] },
      // Already in the library: nothing to take in.
      { items: [item('a', 'pdf', 'h1'), item('b', 'pdf', 'h2', { decision: 'managed' })], clashes: [] },
    ];
    for (const { items, clashes } of cases) {
      expect(findClashes(items).map((clash) => clash.items.map((entry) => entry.id))).toEqual(clashes);
    }
    expect(findClashes([withLibrary('a', 'different')])[0]!.library).toEqual(library);
    // A clash only because a skill is not read yet is not called one of different contents.
    expect(findClashes([item('a', 'pdf', null), item('b', 'pdf', 'h1')]).map(clashFullyRead)).toEqual([false]);
    expect(findClashes([item('a', 'pdf', 'h1'), item('b', 'pdf', 'h2')]).map(clashFullyRead)).toEqual([true]);
  });

  it('plans one batch: every other skill taken in, the chosen one kept and the others ignored', () => {
    const items = [item('a', 'pdf', 'h1'), item('b', 'pdf', 'h2'), item('c', 'docx', 'h3'), withLibrary('d', 'different'), item('e', 'xlsx', 'h5')];
    const key = 'pdf';
    const later = planTakeIn(items, new Map());
    expect(later.changes).toEqual([{ item_id: 'c', decision: 'managed' }, { item_id: 'e', decision: 'managed' }]);
    expect(later.taking).toBe(2);
    const keepB = planTakeIn(items, new Map([[key, { keep: 'item', itemId: 'b' } as const]]));
    // The library skill "pdf" shares the key: choosing b over the library replaces its content.
    expect(keepB.changes).toEqual([
      { item_id: 'a', decision: 'ignored' },
      { item_id: 'c', decision: 'managed' },
      { item_id: 'd', decision: 'ignored' },
      { item_id: 'e', decision: 'managed' },
    ]);
    expect(keepB.replacements).toEqual(['b']);
    const keepLibrary = planTakeIn(items, new Map([[key, { keep: 'library' } as const]]));
    expect(keepLibrary.changes.filter((change) => change.decision === 'ignored').map((change) => change.item_id)).toEqual(['a', 'b', 'd']);
    expect(keepLibrary.replacements).toEqual([]);
    const noLibrary = planTakeIn([item('a', 'pdf', 'h1'), item('b', 'pdf', 'h2')], new Map([[key, { keep: 'item', itemId: 'a' } as const]]));
    expect(noLibrary.changes).toEqual([{ item_id: 'a', decision: 'managed' }, { item_id: 'b', decision: 'ignored' }]);
    expect(noLibrary.replacements).toEqual([]);
  });

  afterEach(() => {
    stopShell();
    discoveryView.data.value = null;
  });



  // A folder's pdf beside Claude Code's own pdf, and two skills of other names.
  const showClashingItems = () => {
    const own = item('i-own', 'pdf', 'h-own', { source_provider_id: 'agent-filesystem', source_name: 'Claude Code' });
    const items = [item('i-pdf', 'pdf', 'h-folder'), own, item('i-docx', 'docx', 'h-docx'), item('i-xlsx', 'xlsx', 'h-xlsx')];
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [],
      sources: [{ id: 's', provider_id: 'local-directory', items }],
    } as unknown as DiscoverySnapshot;
  };

  it('tells two rows of one name apart by their sources where only their boxes are heard', async () => {
    showClashingItems();
    fakeShell({ discovery_snapshot: () => discoveryView.data.value });
    // The list draws the rows that fit its height: the small document is given one.
    Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true });
    const restore = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    const labels = allByTestId('candidate-row', root).map((row) => row.querySelector('input')!.getAttribute('aria-label'));
    expect(labels.sort()).toEqual(
      [
        t('discovery.checkOneFrom', { name: 'pdf', source: 'team' }),
        t('discovery.checkOneFrom', { name: 'pdf', source: 'Claude Code' }),
        t('skills.checkOne', { name: 'docx' }),
        t('skills.checkOne', { name: 'xlsx' }),
      ].sort(),
    );
    await unmount(root);
    restore();
    delete (MiniElement.prototype as { clientHeight?: number }).clientHeight;
  });

  it('"check all" asks about the clash once, then takes everything in as one batch with the chosen side', async () => {
    showClashingItems();
    const shell = fakeShell({
      preview_discovery_decisions: () => ({ confirmation: 'c'.repeat(64), removals: [] }),
      set_discovery_decisions: (args) => (args.changes as { item_id: string }[]).map((change) => change.item_id),
      discovery_snapshot: () => discoveryView.data.value,
    });
    const restore = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    await act_(() => choose(byTestId('candidates-check-all', root)!));
    await act_(() => click(byTestId('batch-manage', root)!));
    expect(shell.named('set_discovery_decisions')).toHaveLength(0);
    const dialog = byTestId('batch-clash-dialog')!;
    expect(allByTestId('batch-clash', dialog).map((entry) => entry.getAttribute('data-name'))).toEqual(['pdf']);
    // Nothing is chosen for the user between two skills of the batch.
    expect((byTestId('clash-later', dialog) as unknown as { checked: boolean }).checked).toBe(true);
    expect(byTestId('batch-clash-confirm', dialog)!.textContent).toBe(tn('batchClash.confirm', 2));
    const keepOwn = allByTestId('clash-keep-item', dialog).find((entry) => entry.getAttribute('data-item') === 'i-own')!;
    expect(keepOwn.parentNode!.textContent).toBe(t('batchClash.take', { source: 'Claude Code', path: 'pdf' }));
    await act_(() => choose(keepOwn));
    expect(byTestId('batch-clash-confirm', dialog)!.textContent).toBe(tn('batchClash.confirm', 3));
    await act_(() => click(byTestId('batch-clash-confirm', dialog)!));
    expect(byTestId('batch-clash-dialog')).toBeNull();
    // Taking in removes nothing: the batch goes at once, with no preview to confirm.
    expect(shell.named('preview_discovery_decisions')).toHaveLength(0);
    const sent = shell.named('set_discovery_decisions');
    expect(sent).toHaveLength(1);
    expect(sent[0]!.args.confirmation).toBeNull();
    expect(sent[0]!.args.changes).toEqual([
      { item_id: 'i-pdf', decision: 'ignored' },
      { item_id: 'i-own', decision: 'managed' },
      { item_id: 'i-docx', decision: 'managed' },
      { item_id: 'i-xlsx', decision: 'managed' },
    ]);
    expect(shell.named('resolve_discovery_conflict')).toHaveLength(0);
    expect(byTestId('managed-next', root)!.textContent).toContain(tn('discovery.taken', 3));
    // The answer moves the counts; the snapshot is not waited for.
    expect(shell.named('discovery_snapshot')).toHaveLength(0);
    const count = (key: string) => byTestId(`tab-${key}`, root)!.querySelector('.tab-count')!.textContent;
    expect([count('pending'), count('managed'), count('ignored')]).toEqual(['0', '3', '1']);
    await unmount(root);
    restore();
  });

  it('a take-in that would now remove a skill is previewed and confirmed like any removal', async () => {
    // The page still shows "xlsx" as ignored; the library has taken it in since the page read it.
    const items = [item('i-docx', 'docx', 'h-docx'), item('i-xlsx', 'xlsx', 'h-xlsx', { decision: 'ignored' })];
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [],
      sources: [{ id: 's', provider_id: 'local-directory', items }],
    } as unknown as DiscoverySnapshot;
    const removal = {
      references: { center_id: 'c-xlsx', artifact_hash: 'a', agents: [], entry_paths: [], version_count: 1, subagents: [] },
      itemId: 'i-xlsx', centerId: 'c-xlsx', name: 'xlsx', kind: 'skill', sourceId: 's', sourceLocation: '/team', relativePath: 'xlsx', decision: 'ignored',
    };
    const shell = fakeShell({
      preview_discovery_decisions: () => ({ confirmation: 'c'.repeat(64), removals: [removal] }),
      set_discovery_decisions: (args) => {
        if (args.confirmation !== 'c'.repeat(64)) {
          throw { code: 'confirmation_required', message: 'Confirm the removal first.', retryable: false };
        }
        return (args.changes as { item_id: string }[]).map((change) => change.item_id);
      },
    });
    // Put back to pending: as the page read it, nothing leaves the library, so the batch goes at
    // once; the back end refuses it, changing nothing, and the page asks as for any removal.
    expect(await decide(['i-xlsx'], 'pending')).toBe('confirm');
    const sent = shell.named('set_discovery_decisions');
    expect(sent).toHaveLength(1);
    expect(sent[0]!.args.confirmation).toBeNull();
    expect(shell.named('preview_discovery_decisions')).toHaveLength(1);
    expect(confirmation.value?.preview.removals.map((entry) => entry.itemId)).toEqual(['i-xlsx']);
    await confirmPending();
    expect(shell.named('set_discovery_decisions')[1]!.args.confirmation).toBe('c'.repeat(64));
    expect(candidates.value.find((entry) => entry.id === 'i-xlsx')!.decision).toBe('pending');
    expect(confirmation.value).toBeNull();
  });

  it('each button of a clash with the library sends what it says', async () => {
    const conflict = { itemId: 'i-pdf', candidateName: 'pdf', candidateHash: 'h', existing: library, relation: 'different' as const };
    const cases: { button: string; command: string; args: Record<string, unknown>; text: string }[] = [
      { button: 'keep-library', command: 'set_discovery_decisions', args: { changes: [{ item_id: 'i-pdf', decision: 'ignored' }] }, text: t('conflict.keepLibrarySkill') },
      { button: 'use-current', command: 'resolve_discovery_conflict', args: { itemId: 'i-pdf', resolution: 'use_current', newName: null }, text: t('conflict.useCurrent') },
    ];
    for (const { button, command, args, text } of cases) {
      const shell = fakeShell({
        compare_discovery_content: () => new Promise(() => {}),
        preview_discovery_decisions: () => ({ confirmation: 'c'.repeat(64), removals: [] }),
        set_discovery_decisions: () => ['i-pdf'],
        resolve_discovery_conflict: () => 'i-pdf',
      });
      let closed = false;
      const root = await mount(h(NameConflictDialog, { conflict, onClose: () => (closed = true) }));
      expect(byTestId(button)!.textContent).toBe(text);
      await act_(() => click(byTestId(button)!));
      expect(closed).toBe(true);
      const call = shell.named(command);
      expect(call).toHaveLength(1);
      expect(call[0]!.args).toMatchObject(args);
      // Keeping the library skill never gives it the candidate's content.
      if (button === 'keep-library') expect(shell.named('resolve_discovery_conflict')).toHaveLength(0);
      await unmount(root);
      stopShell();
    }
  });
});

describe('an unreadable front matter inside a comparison', () => {
  it('is said under its side\'s heading without naming the side again', async () => {
    const side = (issue?: { file: string; line: number }) => ({
      contentHash: 'h', description: null, body: null, bodyTruncated: false, ...(issue ? { frontMatterIssue: issue } : {}),
    });
    for (const where of ["In Claude Code's folder", t('compare.candidate')]) {
      const root = await mount(
        h(Comparison, {
          comparison: { library: side(), incoming: side({ file: 'SKILL.md', line: 2 }), changes: [], totalChanges: 0 },
          leftLabel: t('compare.library'),
          rightLabel: where,
        }),
      );
      const notice = byTestId('front-matter-issue', root)!;
      expect(notice.textContent).toBe(t('compare.frontMatterLineHere', { file: 'SKILL.md', line: '2' }));
      expect(notice.textContent!.toLowerCase()).not.toContain(where.toLowerCase());
      await unmount(root);
    }
  });
});
