// The screens that need Git, on a computer without it, over the fake shell: the GitHub tab says
// that Git is missing and offers to set it up instead of a refresh that can only fail; the empty
// library's repository button leads there under the name the tab uses; cloud sync says that it
// needs Git, in both languages, and offers the Git step. A failure whose operation card is shown
// is told by the card alone.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { Availability, DiscoverySnapshot, OperationProgress, SourceProviderDescriptor, SourceRecord } from '../../src/client/types';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { FirstStart } from '../../src/areas/skills/FirstStart';
import { discoveryView, operations } from '../../src/state/discovery';
import { addRequest } from '../../src/state/navigation';
import { area } from '../../src/state/app';
import { gitStartup, gitStepRequested } from '../../src/state/startup';
import { accountView, syncError, syncStatus } from '../../src/state/account';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';
import { activity, apiError, signedIn, view } from './account_fixtures';
import { need, showAccount } from './account_screen';

const k_missing: Availability = { state: 'unavailable', code: 'git_unavailable', message: 'Git is required for this operation.' };

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as SourceProviderDescriptor;

const github = (availability: Availability = k_missing) =>
  ({
    id: 'github', displayName: 'GitHub', displayNameKey: 'discovery.github', tabVisible: true, tabOrder: 1, availability,
    discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'],
    managementCapabilities: ['local_directory', 'description_input', 'remote_address'],
    presentation: { addLabelKey: 'discovery.addRepository', refreshAllSources: true },
    addForm: { fields: [{ key: 'url', label: 'Repository address', kind: 'url', cardinality: 'multiple', required: true, defaultValue: null, options: [] }] },
  }) as SourceProviderDescriptor;

// A repository added while Git was there: the back end lists it as of a kind not available now.
const repository = {
  id: 'src-repo', provider_id: 'github', provider_key: 'https://github.com/team/skills', name: 'team/skills',
  locator: 'https://github.com/team/skills', revision: 'r', provider_state: {}, metadata: {}, status: 'provider_unavailable',
  last_error_code: 'provider_unavailable', last_error_message: 'Git is required for this operation.', items: [],
} as SourceRecord;

function show(providers: SourceProviderDescriptor[], sources: SourceRecord[] = []) {
  discoveryView.data.value = { providers, sources, operations: [], descriptionTranslations: [], sourceDescriptions: [] } as unknown as DiscoverySnapshot;
}

const gitStep = () => ({
  revision: 3, git: { state: 'unavailable', code: 'git_unavailable' }, gate: 'pending', operation: 'idle', recommendation: null,
  allowedActions: { install: false, recheck: true, skip: true, copy: false, official: true, openGuide: true },
  officialUrl: 'https://git-scm.com/download/linux', error: null,
});

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  await settle();
  stopShell();
  discoveryView.data.value = null;
  operations.value = new Map();
  addRequest.value = null;
  area.value = 'skills';
  gitStartup.value = null;
  gitStepRequested.value = false;
  for (const shown of [accountView, syncStatus]) {
    shown.data.value = null;
    shown.error.value = null;
  }
  syncError.value = null;
  language.value = 'en';
});

describe('the GitHub tab without Git', () => {
  it('says Git is missing, offers to set it up, and offers no refresh that can only fail', async () => {
    show([folders, github()], [repository]);
    const shell = fakeShell({ open_git_startup: gitStep, discovery_snapshot: () => discoveryView.data.value });
    root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('tab-github', root!)!));

    const banner = need('provider-unavailable', root);
    expect(banner.textContent).toContain(t('sources.providerUnavailable', { name: t('discovery.github') }));
    expect(banner.textContent).toContain(t('error.git_unavailable'));
    // Nothing sends the user to the extensions: GitHub is built in, and Git is what is missing.
    expect(root.textContent).not.toContain(t('error.provider_unavailable'));
    expect(byTestId('refresh-provider', root)).toBeNull();
    expect(byTestId('refresh-source', root)).toBeNull();
    // The repository's row says it is unavailable; the reason is told once, above.
    expect(need('source-status', root).textContent).toBe(t('sourceStatus.provider_unavailable'));
    expect(allByTestId('error-code', root)).toHaveLength(1);

    await act_(() => click(need('sources-set-up-git', root!)));
    expect(shell.named('open_git_startup')).toHaveLength(1);
    expect(gitStepRequested.value).toBe(true);
  });

  it.each([
    // A kind of source whose reason the catalogue does not know is one of an extension.
    { code: 'extension_needs_restart', text: () => t('error.provider_unavailable'), setUp: false },
    { code: 'git_unavailable', text: () => t('error.git_unavailable'), setUp: true },
  ])('words an unavailable kind of source from its code $code', async ({ code, text, setUp }) => {
    show([folders, github({ state: 'unavailable', code, message: 'internal text' })]);
    fakeShell({});
    root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('tab-github', root!)!));
    const banner = need('provider-unavailable', root);
    expect(banner.textContent).toContain(text());
    expect(banner.textContent).not.toContain('internal text');
    expect(byTestId('sources-set-up-git', banner) !== null).toBe(setUp);
  });
});

describe("the empty library's repository button", () => {
  it.each([
    { git: true, opens: 'the add dialog' },
    { git: false, opens: 'the GitHub tab, which says why' },
  ])('with Git $git has the name of the GitHub tab and opens $opens', async ({ git }) => {
    show([folders, github(git ? { state: 'available' } : k_missing)]);
    fakeShell({ discovery_snapshot: () => discoveryView.data.value });
    root = await mount(h(FirstStart, {}));
    const button = need('empty-add-git', root);
    expect(button.textContent).toBe(t('discovery.addRepository'));
    await act_(() => click(button));
    expect(area.value).toBe('sources');
    await unmount(root);

    root = await mount(h(SourcesArea, {}));
    expect(byTestId('provider-github', root)).not.toBeNull();
    // The request is settled either way: it does not wait for a later visit.
    expect(addRequest.value).toBeNull();
    if (git) {
      expect(byTestId('field-url')).not.toBeNull();
    } else {
      expect(byTestId('add-source-dialog')).toBeNull();
      expect(need('provider-unavailable', root).textContent).toContain(t('error.git_unavailable'));
      expect(byTestId('sources-set-up-git', root)).not.toBeNull();
    }
  });
});

describe('a refresh that failed with its operation shown', () => {
  it('is told by the operation card alone', async () => {
    show([folders]);
    const failure: OperationProgress = {
      id: 'op-1', kind: 'refresh_sources', state: 'failed', message: null, targets: ['local-directory'],
      diagnostics: [apiError('source_io', 'The source could not be read.')], sourceScope: { providerId: 'local-directory' },
      cancellable: false, cancelRequested: false,
    };
    fakeShell({
      refresh_sources: () => {
        operations.value = new Map([['op-1', { progress: failure, previews: new Map(), sequence: 1, finished: true }]]);
        throw apiError('source_io', 'The source could not be read.', false, { operation_id: 'op-1' });
      },
    });
    root = await mount(h(SourcesArea, {}));
    await act_(() => click(need('refresh-provider', root!)));
    expect(allByTestId('operation', root)).toHaveLength(1);
    expect(root.textContent.split(t('error.source_io')).length - 1).toBe(1);
  });
});

describe('cloud sync without Git', () => {
  const missing = { code: 'git_required', retryable: false };

  it.each(['en', 'zh-CN'] as const)('says in %s that it needs Git and offers the Git step', async (lang) => {
    language.value = lang;
    const shown = await showAccount('sync', {
      account_view: () => view(signedIn()),
      recheck_account: () => signedIn(),
      account_sync_status: () => activity({ problem: missing, consecutiveFailures: 4, report: null }),
      open_git_startup: gitStep,
    });
    root = shown.root;
    const notice = need('sync-problem');
    expect(notice.getAttribute('data-code')).toBe('git_required');
    expect(notice.textContent).toContain(t('error.git_required'));
    expect(notice.textContent).not.toContain(t('error.default'));
    await act_(() => click(need('sync-set-up-git', notice)));
    expect(shown.shell.named('open_git_startup')).toHaveLength(1);
    expect(gitStepRequested.value).toBe(true);
  });

  it('tells a click that found no Git once, with one way to set it up', async () => {
    let recorded = activity();
    const shown = await showAccount('sync', {
      account_view: () => view(signedIn()),
      recheck_account: () => signedIn(),
      account_sync_status: () => recorded,
      synchronize_account: () => {
        recorded = activity({ problem: missing, consecutiveFailures: 1, report: null, lastAttemptAt: 1_700_000_100 });
        throw apiError('git_required', 'Git is required for account synchronization.');
      },
    });
    root = shown.root;
    await act_(() => click(need('sync-now')));
    await settle();
    expect(root.textContent.split(t('error.git_required')).length - 1).toBe(1);
    expect(allByTestId('sync-set-up-git', root)).toHaveLength(1);
  });
});
