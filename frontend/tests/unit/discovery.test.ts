// A running scan's preview as the page keeps it: each event brings one batch of items, which
// joins what was found before.
import { describe, expect, it } from 'vitest';
import type { SourcePreview } from '../../src/client/types';
import { mergePreview } from '../../src/state/discovery';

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
