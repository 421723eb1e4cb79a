// Sources as the user reads them: a source restored with a library waits for a refresh rather
// than having failed; an add that failed says so of what was given, once, and keeps it to be
// corrected or tried again; a source's own button opens the discovery area on its undecided
// skills; an ended operation offers a choice only while there is one; a check of a skill's source
// shows its outcome when it ends.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, OperationProgress, SourceInputField, SourceProviderDescriptor, SourceRecord, StoredItem } from '../../src/client/types';
import { discoveryView, forgetEndedOperations, operations, type LiveOperation } from '../../src/state/discovery';
import { area } from '../../src/state/app';
import { detail, selectSkill } from '../../src/state/skills';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { OperationPanel } from '../../src/areas/sources/OperationPanel';
import { describeAddFailure, namedInput } from '../../src/areas/sources/sourceState';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { shownSource, showUndecided } from '../../src/areas/discovery/place';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { language, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, choose, click, typeInto, type MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';

const folders: SourceProviderDescriptor = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as SourceProviderDescriptor;

const item = (sourceId: string, name: string, decision: StoredItem['decision'] = 'pending') =>
  ({
    id: `${sourceId}-${name}`, name, decision, kind: 'skill', relative_path: name, source_id: sourceId,
    source_provider_id: 'local-directory', source_name: sourceId, name_conflict: false, content_hash: null, read_token: {},
  }) as unknown as StoredItem;

const source = (id: string, items: StoredItem[], extra: Partial<SourceRecord> = {}) =>
  ({
    id, provider_id: 'local-directory', provider_key: id, name: id, locator: `/home/u/${id}`, revision: 'r',
    provider_state: {}, metadata: {}, status: 'ready', last_error_code: null, last_error_message: null, items, ...extra,
  }) as SourceRecord;

const restored = (id: string) =>
  source(id, [], { status: 'failed', last_error_code: 'source_restore_scan_required', last_error_message: 'restored' });

function show(sources: SourceRecord[]) {
  discoveryView.data.value = {
    providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources,
  } as unknown as DiscoverySnapshot;
}

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  shownSource.value = null;
});

describe('a source restored with a library', () => {
  it('needs a refresh, says why, and keeps its refresh button, with no failure shown', async () => {
    show([restored('team')]);
    const shell = fakeShell({ refresh_sources: () => ({ processed: 1, diagnostics: [], cancelled: false }) });
    const root = await mount(h(SourcesArea, {}));
    expect(byTestId('source-status', root)!.textContent).toBe(t('sourceStatus.needsRefresh'));
    expect(byTestId('source-needs-refresh', root)!.textContent).toBe(t('error.source_restore_scan_required'));
    expect(root.querySelector('[role="alert"]')).toBeNull();
    await act_(() => click(byTestId('refresh-source', root)!));
    expect(shell.named('refresh_sources').map((call) => call.args.sourceId)).toEqual(['team']);
    await unmount(root);
  });

  it("of Git offers its page and folder only once it was read again; a plain folder's folder still opens", async () => {
    const github = {
      ...folders, id: 'github', removable: true, managementCapabilities: ['local_directory', 'remote_address'],
    } as SourceProviderDescriptor;
    const plain = { ...folders, managementCapabilities: ['local_directory'] } as SourceProviderDescriptor;
    const git = (status: Partial<SourceRecord>) => source('acme', [], { provider_id: 'github', locator: 'https://github.com/acme/skills', ...status });
    const buttons = (root: MiniElement) => allByTestId('source-row', root).map((row) =>
      [...row.querySelectorAll('button')].map((button) => button.textContent.trim()).filter((text) => text === t('sources.openPage') || text === t('sources.openFolder')));
    fakeShell({});
    // Each kind of source in its own tab, shown first when it is the only one.
    const shownWith = async (provider: SourceProviderDescriptor, sources: SourceRecord[]) => {
      discoveryView.data.value = {
        providers: [provider], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources,
      } as unknown as DiscoverySnapshot;
      const root = await mount(h(SourcesArea, {}));
      const found = buttons(root);
      await unmount(root);
      return found;
    };
    expect(await shownWith(github, [git({ revision: '', status: 'failed', last_error_code: 'source_restore_scan_required', last_error_message: 'restored' })])).toEqual([[]]);
    // Its first refresh failed (offline): still never read here.
    expect(await shownWith(github, [git({ revision: '', status: 'failed', last_error_code: 'network', last_error_message: 'offline' })])).toEqual([[]]);
    expect(await shownWith(github, [git({})])).toEqual([[t('sources.openPage'), t('sources.openFolder')]]);
    expect(await shownWith(plain, [restored('team')])).toEqual([[t('sources.openFolder')]]);
  });

  it('leaves an empty discovery area asking for those sources to be refreshed, not for one to be added', async () => {
    show([restored('team'), restored('tools'), source('ready-one', [])]);
    const shell = fakeShell({ refresh_sources: () => ({ processed: 2, diagnostics: [], cancelled: false }) });
    const root = await mount(h(DiscoveryArea, {}));
    expect(byTestId('discovery-empty', root)).toBeNull();
    expect(byTestId('discovery-restored', root)!.textContent).toContain(tn('discovery.restoredText', 2));
    await act_(() => click(byTestId('discovery-refresh-restored', root)!));
    expect(shell.named('refresh_sources').map((call) => call.args.sourceIds)).toEqual([['team', 'tools']]);
    await unmount(root);
    // Without such a source, the empty area still points to adding one.
    show([source('ready-one', [])]);
    const plain = await mount(h(DiscoveryArea, {}));
    expect(byTestId('discovery-empty', plain)).not.toBeNull();
    await unmount(plain);
  });
});

describe('an add that failed', () => {
  const api = (code: string, retryable: boolean) => ({ code, message: 'internal text', retryable });

  it.each([
    { code: 'source_io', retryable: true, key: 'sources.addFailed.source_io', correctable: true },
    { code: 'invalid_input', retryable: false, key: 'sources.addFailed.invalid_input', correctable: true },
    { code: 'network', retryable: true, key: 'sources.addFailed.network', correctable: false },
  ] as const)('of $code is told of what was given', ({ code, retryable, key, correctable }) => {
    const failure = describeAddFailure(api(code, retryable), '/home/u/missing');
    expect(failure.message).toBe(t(key, { input: '/home/u/missing' }));
    expect(failure.message).not.toContain('refresh');
    expect(failure).toMatchObject({ code, retryable, correctable });
  });

  it.each(['en', 'zh-CN'] as const)('of a folder that is not a whole path says a full path is needed (%s)', (shown) => {
    language.value = shown;
    const failure = describeAddFailure(api('invalid_input', false), "~/My Skills (2026)/d'équipe", undefined, true);
    expect(failure.message).toBe(t('sources.addFailed.folderNotWhole', { input: "~/My Skills (2026)/d'équipe", choose: t('sources.chooseFolder') }));
    expect(failure.message).toContain('/home/you/skills');
    expect(failure.message).not.toContain('{');
    expect(failure.correctable).toBe(true);
    // Refused for another reason, a folder is told that reason.
    expect(describeAddFailure(api('source_io', true), '~/gone', undefined, true).message).toBe(t('sources.addFailed.source_io', { input: '~/gone' }));
    language.value = 'en';
  });

  it('of a repository whose server said why says that reason', () => {
    const failure = describeAddFailure({ ...api('network', true), field: 'sign_in_required' }, 'https://github.com/team/private');
    expect(failure.message).toBe(
      t('sources.addFailed.networkReason', { input: 'https://github.com/team/private', reason: t('error.network.sign_in_required') }),
    );
  });

  it('of another code names what was given and says what the code says', () => {
    const failure = describeAddFailure(api('git_unavailable', false), 'https://example.org/a.git');
    expect(failure.message).toBe(
      t('sources.addFailed.other', { input: 'https://example.org/a.git', reason: t('error.git_unavailable') }),
    );
  });

  it('names the folder or the address that was typed', () => {
    const fields = [
      { key: 'branch', label: 'Branch', kind: 'text', required: false, defaultValue: null, options: [] },
      { key: 'url', label: 'Address', kind: 'url', required: true, defaultValue: null, options: [] },
    ] as SourceInputField[];
    expect(namedInput(fields, { branch: 'main', url: 'not a url at all' })).toBe('not a url at all');
    expect(namedInput([], { path: '/home/u/team' })).toBe('/home/u/team');
  });

  // The dialog is drawn outside the area's root, over the page.
  const addFolder = async (root: MiniElement, path: string) => {
    await act_(() => click(byTestId('add-local-directory', root)!));
    await act_(() => typeInto(byTestId('field-path')!, path));
    await act_(() => click(byTestId('add-source-submit')!));
  };

  it('on the folder given opens the form again with it, says once what was wrong, and adds once corrected', async () => {
    show([]);
    const shell = fakeShell({
      add_source: (args) => {
        if ((args.input as { path: string }).path === '/home/u/missing') throw api('source_io', true);
        return 's-team';
      },
    });
    const root = await mount(h(SourcesArea, {}));
    await addFolder(root, '/home/u/missing');
    const dialog = byTestId('add-source-dialog')!;
    expect((byTestId('field-path', dialog) as unknown as { value: string }).value).toBe('/home/u/missing');
    expect(allByTestId('add-failed').map((notice) => notice.textContent)).toEqual([
      expect.stringContaining(t('sources.addFailed.source_io', { input: '/home/u/missing' })),
    ]);
    expect(byTestId('error-notice')).toBeNull();
    await act_(() => typeInto(byTestId('field-path', dialog)!, '/home/u/team'));
    await act_(() => click(byTestId('add-source-submit')!));
    expect(shell.named('add_source').map((call) => (call.args.input as { path: string }).path)).toEqual(['/home/u/missing', '/home/u/team']);
    expect(byTestId('add-source-dialog')).toBeNull();
    expect(byTestId('add-failed')).toBeNull();
    await unmount(root);
  });

  it('on a folder that is not a whole path says that a full path is needed, and a whole one refused says the plain reason', async () => {
    show([]);
    fakeShell({
      add_source: () => {
        throw api('invalid_input', false);
      },
    });
    const root = await mount(h(SourcesArea, {}));
    await addFolder(root, '~/skills');
    expect(allByTestId('add-failed').map((notice) => notice.textContent)).toEqual([
      expect.stringContaining(t('sources.addFailed.folderNotWhole', { input: '~/skills', choose: t('sources.chooseFolder') })),
    ]);
    const dialog = byTestId('add-source-dialog')!;
    await act_(() => typeInto(byTestId('field-path', dialog)!, '/home/u/team'));
    await act_(() => click(byTestId('add-source-submit')!));
    expect(allByTestId('add-failed').map((notice) => notice.textContent)).toEqual([
      expect.stringContaining(t('sources.addFailed.invalid_input', { input: '/home/u/team' })),
    ]);
    await unmount(root);
  });

  it('that may go through later comes back in the form when it is opened again', async () => {
    show([]);
    fakeShell({
      add_source: () => {
        throw api('network', true);
      },
    });
    const root = await mount(h(SourcesArea, {}));
    await addFolder(root, '/home/u/team');
    expect(byTestId('add-source-dialog')).toBeNull();
    await act_(() => click(byTestId('add-local-directory', root)!));
    expect((byTestId('field-path', byTestId('add-source-dialog')!) as unknown as { value: string }).value).toBe('/home/u/team');
    await unmount(root);
  });

  it('that may go through later is told in the tab with a retry of the same', async () => {
    show([]);
    let tries = 0;
    const shell = fakeShell({
      add_source: () => {
        tries += 1;
        if (tries === 1) throw api('network', true);
        return 's-team';
      },
    });
    const root = await mount(h(SourcesArea, {}));
    await addFolder(root, '/home/u/team');
    expect(byTestId('add-source-dialog')).toBeNull();
    expect(byTestId('add-failed', root)!.textContent).toContain(t('sources.addFailed.network', { input: '/home/u/team' }));
    await act_(() => click(byTestId('add-retry', root)!));
    expect(shell.named('add_source').map((call) => (call.args.input as { path: string }).path)).toEqual(['/home/u/team', '/home/u/team']);
    expect(byTestId('add-failed', root)).toBeNull();
    await unmount(root);
  });
});

describe('choosing from one source', () => {
  it('opens the discovery area on that source\'s undecided skills, with a way back to every source', async () => {
    show([source('team', [item('team', 'alpha'), item('team', 'beta'), item('team', 'gamma', 'managed')]), source('claude', [item('claude', 'pdf')])]);
    const restore = stillLists();
    const sources = await mount(h(SourcesArea, {}));
    const team = sources.querySelector('[data-testid="source-row"][data-name="team"]')!;
    expect(byTestId('source-take-in', team)!.textContent).toBe(tn('sources.takeIn', 2));
    await act_(() => click(byTestId('source-take-in', team)!));
    expect(area.value).toBe('discovery');
    await unmount(sources);
    const root = await mount(h(DiscoveryArea, {}));
    // Checking all takes in what the button promised, and no more.
    const checkedAll = async () => {
      await act_(() => choose(byTestId('candidates-check-all', root)!));
      const said = byTestId('discovery-batch', root)!.textContent;
      await act_(() => choose(byTestId('candidates-check-all', root)!));
      return said;
    };
    expect(byTestId('discovery-source-filter', root)!.textContent).toContain(t('discovery.onlySource', { name: 'team' }));
    expect(await checkedAll()).toContain(t('skills.checkedCount', { count: '2' }));
    await act_(() => click(byTestId('discovery-show-all', root)!));
    expect(byTestId('discovery-source-filter', root)).toBeNull();
    expect(await checkedAll()).toContain(t('skills.checkedCount', { count: '3' }));
    await unmount(root);
    restore();
  });

  it('shows every source once the one asked for is gone', async () => {
    show([source('claude', [item('claude', 'pdf')])]);
    const restore = stillLists();
    showUndecided('team');
    const root = await mount(h(DiscoveryArea, {}));
    expect(byTestId('discovery-source-filter', root)).toBeNull();
    await act_(() => choose(byTestId('candidates-check-all', root)!));
    expect(byTestId('discovery-batch', root)!.textContent).toContain(t('skills.checkedCount', { count: '1' }));
    await unmount(root);
    restore();
  });
});

describe('an ended add or refresh', () => {
  const ended = (kind: string, sourceIds: string[]): LiveOperation => ({
    progress: {
      id: 'op', kind, state: 'completed', message: null, diagnostics: [], targets: [],
      sourceScope: { providerId: 'local-directory' }, cancellable: false, cancelRequested: false,
    } as OperationProgress,
    previews: new Map(
      sourceIds.map((id) => [id, { sourceId: id, providerKey: id, name: id, locator: `/${id}`, phase: 'completed', discovered: 2, items: [], diagnostics: [] }]),
    ),
    sequence: 1,
    finished: true,
  });

  it.each([
    { what: 'with undecided skills offers to choose them', sources: [source('team', [item('team', 'a'), item('team', 'b', 'managed')])], next: 1 },
    { what: 'whose skills are all in the library offers nothing', sources: [source('team', [item('team', 'a', 'managed'), item('team', 'b', 'managed')])], next: null },
    { what: 'whose source was removed offers nothing', sources: [source('other', [item('other', 'x')])], next: null },
  ])('$what', async ({ sources, next }) => {
    show(sources);
    for (const kind of ['add_source', 'refresh_sources']) {
      const root = await mount(h(OperationPanel, { operation: ended(kind, ['team']) }));
      const offered = byTestId('operation-next', root);
      if (next === null) expect(offered).toBeNull();
      else expect(offered!.textContent).toContain(tn('operation.nextText', next));
      await unmount(root);
    }
  });

  it('of one source opens the discovery area on it', async () => {
    show([source('team', [item('team', 'a')]), source('other', [item('other', 'x')])]);
    const root = await mount(h(OperationPanel, { operation: ended('add_source', ['team']) }));
    await act_(() => click(byTestId('operation-take-in', root)!));
    expect(shownSource.value).toBe('team');
    expect(area.value).toBe('discovery');
    await unmount(root);
  });
});

describe('checking a skill\'s source', () => {
  it('shows the outcome once the check has ended, without choosing the skill again', async () => {
    const state = { checked: false, polls: 0 };
    const snapshot = (checked: boolean) => ({
      state: checked ? 'update_available' : 'unchecked', sourceId: 'team', sourceName: 'team', sourceRevision: null,
      checkedArtifactHash: null, observedContentHash: null, confirmation: checked ? 'c'.repeat(64) : null, reasonCode: null,
      checkedAt: checked ? 1_700_000_000 : null,
    });
    const shell = fakeShell({
      skills_snapshot: () => ({ skills: [] }),
      skill_detail: () => ({
        id: 'pdf', name: 'pdf', description: null, contentHealth: 'ready', applications: [], originalContents: [],
        versions: { state: 'ready', versions: [] }, document: null, source: snapshot(state.checked),
      }),
      check_skill_source: () => ({ operationId: 'op-check', affected: ['pdf'], value: snapshot(false) }),
      // The check goes on after its command answered, and ends at the second look.
      source_operation_status: () => {
        state.polls += 1;
        if (state.polls === 2) state.checked = true;
        return { id: 'op-check', kind: 'check_content', state: state.polls >= 2 ? 'completed' : 'running' };
      },
    });
    selectSkill('pdf');
    await detail.reload();
    const root = await mount(h(SkillDetailPanel, { onAttention: () => {} }));
    expect(byTestId('sync-source', root)).toBeNull();
    await act_(() => click(byTestId('check-source', root)!));
    for (let wait = 0; wait < 20 && !byTestId('sync-source', root); wait += 1) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      await settle();
    }
    expect(byTestId('sync-source', root)).not.toBeNull();
    expect(root.textContent).toContain(t('source.update_available'));
    expect(shell.named('source_operation_status').every((call) => call.args.operationId === 'op-check')).toBe(true);
    await unmount(root);
    selectSkill(null);
  });
  it('that failed says why in words and offers to try again, once', async () => {
    const failed = {
      state: 'failed', sourceId: 'team', sourceName: 'team', sourceRevision: null, checkedArtifactHash: 'a',
      observedContentHash: null, confirmation: null, reasonCode: 'source_io', checkedAt: 1_700_000_000,
    };
    fakeShell({
      skills_snapshot: () => ({ skills: [] }),
      skill_detail: () => ({
        id: 'pdf', name: 'pdf', description: null, contentHealth: 'ready', applications: [], originalContents: [],
        versions: { state: 'ready', versions: [] }, document: null, source: failed,
      }),
    });
    selectSkill('pdf');
    await detail.reload();
    const root = await mount(h(SkillDetailPanel, { onAttention: () => {} }));
    const notice = byTestId('source-check-failed', root);
    expect(notice).not.toBeNull();
    expect(notice!.textContent).toContain(t('error.source_io'));
    // "Check for updates" beside it tries again; the notice offers no second button for it.
    expect(notice!.textContent).not.toContain(t('action.retry'));
    expect(byTestId('check-source', root)).not.toBeNull();
    await unmount(root);
    selectSkill(null);
  });
});

describe('a library replaced by a snapshot', () => {
  it('lets go of the ended operations, whose cards told of the sources before it, and keeps the running ones', () => {
    const operation = (finished: boolean) => ({ progress: {} as OperationProgress, previews: new Map(), sequence: 1, finished }) as LiveOperation;
    operations.value = new Map([['ended', operation(true)], ['running', operation(false)]]);
    forgetEndedOperations();
    expect([...operations.value.keys()]).toEqual(['running']);
    operations.value = new Map();
  });
});
