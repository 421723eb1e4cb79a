// A search finds a name whichever Unicode form it or the typed text is in: a name copied from a
// Mac spells "é" as "e" and a combining accent, a keyboard types one letter.
import { describe, expect, it } from 'vitest';
import type { StoredItem } from '../../src/client/types';
import { filterCandidates } from '../../src/areas/discovery/DiscoveryArea';
import { searchForm } from '../../src/ui/search';

const decomposed = 'cafe\u0301';
const composed = 'caf\u00e9';

describe('a search', () => {
  it.each([
    [decomposed, composed],
    [composed, decomposed],
    ['Ü'.normalize('NFD') + 'nïcödé'.normalize('NFD'), 'ünïcödé'],
  ])('finds %s when %s is typed', (name, typed) => {
    expect(searchForm(name).includes(searchForm(typed))).toBe(true);
    const item = { id: 'i', name, decision: 'pending', source_id: 's', source_name: 'team', description: null } as unknown as StoredItem;
    expect(filterCandidates([item], 'pending', typed)).toHaveLength(1);
  });
});
