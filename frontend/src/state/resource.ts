// One snapshot read from the back end: its last value, its last failure, and whether a read
// is under way. Only the newest read may settle it, so an old answer never replaces a newer.
import { signal, type Signal } from '@preact/signals';

export interface Resource<T> {
  data: Signal<T | null>;
  error: Signal<unknown>;
  loading: Signal<boolean>;
  reload: () => Promise<void>;
}

export function resource<T>(load: () => Promise<T>): Resource<T> {
  const data = signal<T | null>(null);
  const error = signal<unknown>(null);
  const loading = signal(false);
  let generation = 0;
  const reload = async () => {
    const mine = ++generation;
    loading.value = true;
    try {
      const value = await load();
      if (mine === generation) {
        data.value = value;
        error.value = null;
      }
    } catch (failure) {
      if (mine === generation) error.value = failure;
    } finally {
      if (mine === generation) loading.value = false;
    }
  };
  return { data, error, loading, reload };
}

// A fresh request id (a version 4 UUID); the page may not be a secure context, so it is made
// from getRandomValues rather than randomUUID.
export function newRequestId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
