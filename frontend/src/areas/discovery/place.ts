// Where the discovery area was left, kept while the user is elsewhere: its decision tab, and the
// one source it shows when a source's own "choose" button opened it.
import { signal } from '@preact/signals';
import type { Decision } from '../../client/types';
import { area } from '../../state/app';

export const decisionTab = { value: 'pending' as Decision };

export const shownSource = signal<string | null>(null);

// Opens the area on the undecided skills of one source, or of every source for null.
export function showUndecided(sourceId: string | null) {
  shownSource.value = sourceId;
  decisionTab.value = 'pending';
  area.value = 'discovery';
}
