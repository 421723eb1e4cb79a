// One snapshot read from the back end: its last value, its last failure, and whether a read
// is under way. Reads never overlap: a reload asked for while one runs waits for it and is
// then read once for every caller that asked meanwhile, so a burst of invalidations (a batch
// of a hundred changes) costs two reads, not a hundred, and every caller still gets a read
// that began after it asked. A read overtaken by a later request settles nothing, so an old
// answer (the detail of a skill no longer chosen) never stands in for the newer one.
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
  let asked = 0;
  let running: Promise<void> | null = null;
  let next: Promise<void> | null = null;
  const read = async () => {
    const mine = asked;
    loading.value = true;
    try {
      const value = await load();
      if (mine === asked) {
        data.value = value;
        error.value = null;
      }
    } catch (failure) {
      if (mine === asked) error.value = failure;
    } finally {
      if (mine === asked) loading.value = false;
    }
  };
  const start = (): Promise<void> => {
    running = read().finally(() => {
      running = null;
    });
    return running;
  };
  const reload = (): Promise<void> => {
    asked += 1;
    if (!running) return start();
    next ??= running.then(() => {
      next = null;
      return start();
    });
    return next;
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
