// Discovery offers nothing to take in from a source that failed, as its row in Sources says:
// what it listed before may be gone with it, and taking it in would only fail. Its skills taken
// in or left out stay listed under their decisions; a source read again offers its skills again.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { discoveryView } from '../../src/state/discovery';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, MiniElement } from './mini_dom';
import { decisionTab } from '../../src/areas/discovery/place';
import { act_, mount, stillLists, unmount } from './screen';

const candidate = (sourceId: string, name: string, decision: string) => ({
  id: `${sourceId}-${name}`, name, decision, kind: 'skill', relative_path: name, source_id: sourceId,
  source_provider_id: 'project-history', source_name: sourceId, name_conflict: false, content_hash: null,
});

const view = (doomedStatus: string) =>
  ({
    providers: [], operations: [], descriptionTranslations: [],
    sources: [
      { id: 'alive', provider_id: 'project-history', status: 'ready', items: [candidate('alive', 'alpha', 'pending')] },
      {
        id: 'doomed', provider_id: 'project-history', status: doomedStatus, last_error_code: 'source_io',
        items: [candidate('doomed', 'doomed-skill', 'pending'), candidate('doomed', 'kept', 'managed')],
      },
    ],
  }) as unknown as DiscoverySnapshot;

// The list draws the rows that fit its height: the small document is given one.
beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);
afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  decisionTab.value = 'pending';
});

describe('Discovery beside a source that failed', () => {
  it.each([
    { status: 'failed', pending: ['alpha'], counted: 1 },
    { status: 'ready', pending: ['alpha', 'doomed-skill'], counted: 2 },
  ])('offers what a $status source holds', async ({ status, pending, counted }) => {
    discoveryView.data.value = view(status);
    fakeShell({ discovery_snapshot: () => view(status) });
    const restore = stillLists();
    const root = await mount(h(DiscoveryArea, {}));
    const names = () => allByTestId('candidate-row', root).map((row) => row.getAttribute('data-name'));
    expect(names()).toEqual(pending);
    expect(byTestId('tab-pending', root)!.textContent).toContain(String(counted));
    await act_(() => click(byTestId('tab-managed', root)!));
    expect(names()).toEqual(['kept']);
    await unmount(root);
    restore();
  });
});
