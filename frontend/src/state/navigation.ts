// Requests that cross areas: "add a folder" from the empty library opens the sources area
// with its add dialog.
import { signal } from '@preact/signals';
import { area } from './app';

export type AddRequest = 'folder' | 'git';
export const addRequest = signal<AddRequest | null>(null);

export function requestAdd(kind: AddRequest) {
  addRequest.value = kind;
  area.value = 'sources';
}
