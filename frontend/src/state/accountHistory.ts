// The cloud history of the library, page by page: each page holds up to 50 versions, newest
// first, and names the cursor of the page after it. The cursors of the pages seen so far are
// kept, so the user can go back to newer pages as well as on to older ones.
import { computed, signal } from '@preact/signals';
import { client } from '../client';
import { whenAccountFree } from './account';
import { resource } from './resource';

const cursors = signal<string[]>(['']);
export const historyIndex = signal(0);
export const selectedRevision = signal<string | null>(null);

// The history is read again right after a restore or a synchronization, often while that step
// still holds the account for a moment.
function readPage() {
  return whenAccountFree(() => client.account_history_page({ cursor: cursors.value[historyIndex.value] ?? '' }));
}

export const historyPage = resource(readPage);

export const hasOlder = computed(() => (historyPage.data.value?.nextCursor ?? '') !== '');
export const hasNewer = computed(() => historyIndex.value > 0);

export function showOlder(): Promise<void> {
  const cursor = historyPage.data.value?.nextCursor ?? '';
  if (cursor === '') return Promise.resolve();
  cursors.value = [...cursors.value.slice(0, historyIndex.value + 1), cursor];
  historyIndex.value += 1;
  return historyPage.reload();
}

export function showNewer(): Promise<void> {
  if (historyIndex.value === 0) return Promise.resolve();
  historyIndex.value -= 1;
  return historyPage.reload();
}

// Back to the first page; the cursors of older pages may no longer hold once the history
// has grown or its binding changed.
export function showNewest(): Promise<void> {
  cursors.value = [''];
  historyIndex.value = 0;
  return historyPage.reload();
}
