// "Open Skills" on a skill Discovery lists as in the library opens that library skill in Skills,
// whatever the Skills area showed before: the search that would hide it gives way, and a skill
// chosen there earlier is not shown beside it as if it were this one.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SkillsView, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { area } from '../../src/state/app';
import { discoveryView } from '../../src/state/discovery';
import { decisionTab } from '../../src/areas/discovery/place';
import { search, selectedId, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { resetSkillsPage } from './skills_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const candidate = (name: string, hash: string): StoredItem =>
  ({
    id: `i-${name}`, source_id: 's', source_provider_id: 'local-directory', source_provider_key: '/home/u/team', source_name: 'team',
    source_locator: '/home/u/team', source_metadata: null, name, kind: 'skill', relative_path: name, content_hash: hash, read_token: {},
    decision: 'managed', name_conflict: false,
  }) as unknown as StoredItem;

const skill = (id: string, name: string, artifactHash: string) => ({ id, name, artifactHash, applications: [], master: null });

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  stopShell();
  discoveryView.data.value = null;
  decisionTab.value = 'pending';
  resetSkillsPage();
  search.value = '';
  area.value = 'skills';
});

async function openFrom(name: string, library: ReturnType<typeof skill>[], became: Record<string, string> = {}) {
  skillsView.data.value = { agents: [], total: library.length, skills: library, storageIssues: [] } as unknown as SkillsView;
  discoveryView.data.value = {
    providers: [], operations: [], descriptionTranslations: [], sourceDescriptions: [],
    sources: [{ id: 's', provider_id: 'local-directory', name: 'team', locator: '/home/u/team', metadata: null, status: 'ready',
      items: [candidate('beta-04', 'v2-b4'), candidate('renamed', 'v2-r')] }],
  } as unknown as DiscoverySnapshot;
  // What putting the candidate back would remove names the library skill it became.
  fakeShell({
    discovery_snapshot: () => discoveryView.data.value,
    skills_snapshot: () => skillsView.data.value,
    skill_detail: () => null,
    preview_discovery_decisions: (args) => {
      const itemId = (args.changes as { item_id: string }[])[0]!.item_id;
      const centerId = became[itemId];
      return { confirmation: 'c'.repeat(64), removals: centerId ? [{ itemId, centerId, name: itemId }] : [] };
    },
  });
  // Skills showed another skill under a search that hides this one.
  search.value = 'same';
  selectedId.value = 'c-alpha-05';
  decisionTab.value = 'managed';
  area.value = 'discovery';
  restoreLists = stillLists();
  root = await mount(h(DiscoveryArea, {}));
  const row = allByTestId('candidate-row', root).find((each) => each.getAttribute('data-name') === name)!;
  await act_(() => click(row.querySelector('.skill-name')!));
  await act_(() => click(byTestId('detail-open-skills', root!)!));
  await settle(5);
}

describe('Open Skills on a skill in the library', () => {
  it.each([
    ['that putting it back would remove', 'beta-04', { 'i-beta-04': 'c-beta-04' }, 'c-beta-04'],
    ['taken in under another name, though a skill has its old name', 'renamed', { 'i-renamed': 'c-new-name' }, 'c-new-name'],
    ['it joined, kept by other sources too: of its name', 'beta-04', {}, 'c-beta-04'],
  ])('opens the library skill %s, the search giving way', async (_what, name, became, wanted) => {
    await openFrom(
      name,
      [skill('c-alpha-05', 'alpha-05', 'v2-a5'), skill('c-beta-04', 'beta-04', 'v2-b4'), skill('c-renamed-old', 'renamed', 'v2-x'), skill('c-new-name', 'new-name', 'v2-r')],
      became,
    );
    expect(area.value).toBe('skills');
    expect(selectedId.value).toBe(wanted);
    expect(search.value).toBe('');
  });

  it('with no such skill listed opens Skills with nothing chosen', async () => {
    await openFrom('beta-04', [skill('c-alpha-05', 'alpha-05', 'v2-a5')]);
    expect(area.value).toBe('skills');
    expect(selectedId.value).toBeNull();
  });
});
