// A found skill whose name a library skill has, with the very same content, is marked as the
// same as that skill, not as a name taken: taking it in joins the library skill.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, StoredItem } from '../../src/client/types';
import { DiscoveryArea } from '../../src/areas/discovery/DiscoveryArea';
import { discoveryView } from '../../src/state/discovery';
import { t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, MiniElement } from './mini_dom';
import { mount, stillLists, unmount } from './screen';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const library = { id: 'c-pdf', kind: 'skill', name: 'pdf', artifactHash: 'v2-a', originItemId: null };
const found = (name: string, relation: 'same' | 'different') =>
  ({
    id: `i-${name}`, source_id: 's', source_provider_id: 'local-directory', source_name: 'team', name, kind: 'skill',
    relative_path: name, content_hash: `h-${name}`, read_token: {}, decision: 'pending', name_conflict: true,
    conflict: { itemId: `i-${name}`, candidateName: name, candidateHash: `h-${name}`, existing: { ...library, name }, relation },
  }) as unknown as StoredItem;

let root: MiniElement | null = null;
let restore: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restore();
  stopShell();
  discoveryView.data.value = null;
});

describe('a found skill of a library skill\'s name', () => {
  it('says it is the same as the library skill where the content is, and that the name is taken where it is not', async () => {
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [], sourceDescriptions: [],
      sources: [{ id: 's', provider_id: 'local-directory', name: 'team', locator: '/home/u/team', metadata: null, status: 'ready', items: [found('pdf', 'same'), found('docx', 'different')] }],
    } as unknown as DiscoverySnapshot;
    fakeShell({ discovery_snapshot: () => discoveryView.data.value });
    restore = stillLists();
    root = await mount(h(DiscoveryArea, {}));
    const row = (name: string) => allByTestId('candidate-row', root!).find((each) => each.getAttribute('data-name') === name)!;
    expect(byTestId('same-as-library-badge', row('pdf'))!.textContent).toBe(t('discovery.sameAsLibrary'));
    expect(byTestId('conflict-badge', row('pdf'))).toBeNull();
    expect(byTestId('conflict-badge', row('docx'))!.textContent).toBe(t('discovery.nameConflict'));
    expect(byTestId('same-as-library-badge', row('docx'))).toBeNull();
  });
});
