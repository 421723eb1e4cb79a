// A skill taken in from an agent's folder and applied back there is no longer listed by that
// folder's source (the folder is the library's link): Discovery's "In library" tab says where it
// is instead of saying nothing from here is in the library.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { decisionTab } from '../../src/areas/discovery/place';
import { discoveryView } from '../../src/state/discovery';
import { language, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';

const view = (absent: number, managedListed = false, others = true) =>
  ({
    providers: [], operations: [], descriptionTranslations: [],
    sources: [
      {
        id: 'claude', provider_id: 'agent-filesystem', status: 'ready', metadata: { agentId: 'claude', agentSourceKind: 'user' },
        items: [], ...(absent > 0 ? { absent_managed_count: absent } : {}),
      },
      // A folder with one skill still to decide on, and perhaps one in the library.
      ...(others
        ? [{
            id: 'team', provider_id: 'local-directory', status: 'ready',
            items: [
              { id: 'team-pdf', name: 'pdf', decision: 'pending', kind: 'skill', relative_path: 'pdf', source_id: 'team', source_provider_id: 'local-directory', source_name: 'team', name_conflict: false, content_hash: null },
              ...(managedListed ? [{ id: 'team-docx', name: 'docx', decision: 'managed', kind: 'skill', relative_path: 'docx', source_id: 'team', source_provider_id: 'local-directory', source_name: 'team', name_conflict: false, content_hash: null }] : []),
            ],
          }]
        : []),
    ],
  }) as unknown as DiscoverySnapshot;

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  decisionTab.value = 'pending';
  language.value = 'en';
});

describe("Discovery's In library tab", () => {
  it.each([
    ['en', 2],
    ['zh-CN', 2],
    ['en', 0],
  ] as const)('in %s, with %i skills applied back to their folder, says where they are', async (shown, absent) => {
    language.value = shown;
    discoveryView.data.value = view(absent);
    fakeShell({ discovery_snapshot: () => view(absent) });
    const restore = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    await act_(() => click(byTestId('tab-managed', root)!));
    expect(byTestId('tab-empty', root)!.textContent).toBe(absent > 0 ? tn('discovery.tabEmpty.managedAbsent', absent) : t('discovery.tabEmpty.managed'));
    await unmount(root);
    restore();
  });

  it('says so beside the skills it lists, and when nothing else was found', async () => {
    discoveryView.data.value = view(2, true);
    fakeShell({ discovery_snapshot: () => view(2, true) });
    const restore = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    await act_(() => click(byTestId('tab-managed', root)!));
    expect(byTestId('managed-absent', root)!.textContent).toBe(tn('discovery.managedAbsentAlso', 2));
    await unmount(root);
    stopShell();
    discoveryView.data.value = view(2, false, false);
    fakeShell({ discovery_snapshot: () => view(2, false, false) });
    const alone = await mount(h(DiscoveryArea, {}));
    expect(byTestId('discovery-empty', alone)!.textContent).toContain(tn('discovery.tabEmpty.managedAbsent', 2));
    await unmount(alone);
    restore();
  });
});
