// Sources → an agent's own folder after one of its skills was taken into the library and applied
// back to that agent: the folder holds the library's link there, which it no longer lists as a
// skill of its own, and the snapshot counts the skill apart. The row counts it in the library,
// while "found" stays what the folder lists and the undecided are only its own skills.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SourceProviderDescriptor, SourceRecord, StoredItem } from '../../src/client/types';
import { discoveryView } from '../../src/state/discovery';
import { forgetSeen } from '../../src/state/sources';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { language, t, tn } from '../../src/i18n';
import { extensionsView } from '../../src/state/extensions';
import { extensionRecord } from './extension_fixtures';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, type MiniElement } from './mini_dom';
import { mount, settle, unmount } from './screen';
import { ownItem } from './skills_fixtures';

let root: MiniElement | null = null;

beforeEach(() => {
  forgetSeen();
});

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
  language.value = 'en';
});

const agentsProvider = {
  id: 'agent-filesystem', displayName: 'Agent', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'enumerated', refreshScopes: ['provider', 'source'], removable: false, supportedKinds: ['skill'], addForm: null,
} as unknown as SourceProviderDescriptor;

function claude(items: StoredItem[], absent?: number): SourceRecord {
  return {
    id: 's-claude', provider_id: 'agent-filesystem', provider_key: '/h/.claude', name: 'claude', locator: '/h/.claude',
    revision: 'r1', provider_state: {}, metadata: { agentId: 'claude', agentSourceKind: 'user' }, status: 'ready',
    last_error_code: null, last_error_message: null, items,
    ...(absent === undefined ? {} : { absent_managed_count: absent }),
  } as SourceRecord;
}

async function show(source: SourceRecord) {
  fakeShell({ discovery_snapshot: () => discoveryView.data.value });
  discoveryView.data.value = {
    providers: [agentsProvider], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [source],
  } as unknown as DiscoverySnapshot;
  root = await mount(h(SourcesArea, {}));
}

describe("the counts of an agent's own folder", () => {
  it.each<[string, SourceRecord, string, string | null]>([
    ['before any apply', claude([ownItem('review', { decision: 'managed' }), ownItem('lint')]), '2 skills found · 1 in the library', 'Choose from 1 undecided'],
    ['with the taken-in skill applied back', claude([ownItem('lint')], 1), '1 skill found · 1 in the library', 'Choose from 1 undecided'],
    [
      'with one applied back and one still its own copy',
      claude([ownItem('pdf', { decision: 'managed' }), ownItem('lint', { decision: 'ignored' })], 2),
      '2 skills found · 3 in the library',
      null,
    ],
    ['when nothing of it is in the library', claude([ownItem('lint')], 0), '1 skill found · 0 in the library', 'Choose from 1 undecided'],
  ])('%s', async (_, source, counts, takeIn) => {
    await show(source);
    expect(byTestId('source-counts')!.textContent).toBe(counts);
    expect(byTestId('source-take-in')?.textContent ?? null).toBe(takeIn);
  });

  it('speaks Chinese too', async () => {
    language.value = 'zh-CN';
    await show(claude([ownItem('lint')], 1));
    expect(byTestId('source-counts')!.textContent).toBe('找到 1 个技能 · 1 个在技能库中');
  });
});

describe("the state of an agent's own folder", () => {
  it.each([
    ['en', true, 'sourceStatus.ready'],
    ['en', false, 'sourceStatus.agentOff'],
    ['zh-CN', false, 'sourceStatus.agentOff'],
  ] as const)('in %s, with its agent\'s extension running: %s, says whether the agent is in use', async (shown, running, word) => {
    language.value = shown;
    fakeShell({
      discovery_snapshot: () => discoveryView.data.value,
      extension_snapshot: () => ({
        revision: 1, records: [extensionRecord('agent.claude', { name: 'Claude Code', enabled: running })],
        activeIds: running ? ['agent.claude'] : [], pendingIds: [], relationshipCounts: {}, sourceRelationshipCounts: {},
      }),
    });
    discoveryView.data.value = {
      providers: [agentsProvider], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [claude([ownItem('lint')])],
    } as unknown as DiscoverySnapshot;
    root = await mount(h(SourcesArea, {}));
    await settle();
    expect(byTestId('source-status', root)!.textContent).toBe(t(word));
    extensionsView.data.value = null;
  });
});

describe("the counts of a folder of skills, one of which left it", () => {
  it('say how many of those in the library the folder no longer holds', async () => {
    const folder = {
      ...claude([ownItem('fresh'), ownItem('kept', { decision: 'managed' })], 1),
      id: 's-team', provider_id: 'local-directory', metadata: {}, name: 'team',
    } as SourceRecord;
    const folders = { ...agentsProvider, id: 'local-directory', displayName: 'Local folder' } as SourceProviderDescriptor;
    fakeShell({ discovery_snapshot: () => discoveryView.data.value });
    discoveryView.data.value = {
      providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [folder],
    } as unknown as DiscoverySnapshot;
    root = await mount(h(SourcesArea, {}));
    expect(byTestId('source-counts')!.textContent).toBe(
      `2 skills found · 2 in the library · ${tn('sources.managedGone', 1)}`,
    );
  });
});

