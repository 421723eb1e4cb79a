// A snapshot's reads: never two at once, a burst of reloads read once more, and each caller
// answered by a read that began after it asked.
import { describe, expect, it } from 'vitest';
import { resource } from '../../src/state/resource';

function controlledLoad() {
  const pending: { resolve: (value: number) => void; reject: (error: unknown) => void }[] = [];
  let started = 0;
  const load = () =>
    new Promise<number>((resolve, reject) => {
      started += 1;
      pending.push({ resolve, reject });
    });
  return { load, pending, started: () => started };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('resource', () => {
  it('reads once more after a burst of reloads during a read', async () => {
    const source = controlledLoad();
    const view = resource(source.load);
    const first = view.reload();
    const burst = [view.reload(), view.reload(), view.reload()];
    expect(source.started()).toBe(1);
    expect(view.loading.value).toBe(true);

    source.pending[0].resolve(1);
    await first;
    // Overtaken by the burst: its answer settles nothing, and the view still reads.
    expect(view.data.value).toBeNull();
    expect(view.loading.value).toBe(true);
    await settle();
    // The burst waits for a read of its own, started after the first ended.
    expect(source.started()).toBe(2);
    source.pending[1].resolve(2);
    await Promise.all(burst);
    expect(view.data.value).toBe(2);
    expect(view.loading.value).toBe(false);
    expect(source.started()).toBe(2);

    // Once idle, a reload reads at once.
    const later = view.reload();
    expect(source.started()).toBe(3);
    source.pending[2].resolve(3);
    await later;
    expect(view.data.value).toBe(3);
  });

  it('never lets the answer of an overtaken read stand for the newer one', async () => {
    let chosen = 'a';
    const answers: Record<string, (value: string) => void> = {};
    const view = resource(
      () =>
        new Promise<string>((resolve) => {
          const id = chosen;
          answers[id] = (value) => resolve(value);
        }),
    );
    const first = view.reload();
    chosen = 'b';
    const second = view.reload();
    answers.a('detail of a');
    await first;
    expect(view.data.value).toBeNull();
    await settle();
    answers.b('detail of b');
    await second;
    expect(view.data.value).toBe('detail of b');
  });

  it('keeps the last value when a read fails and clears the failure on the next', async () => {
    const source = controlledLoad();
    const view = resource(source.load);
    const first = view.reload();
    source.pending[0].resolve(7);
    await first;
    const failed = view.reload();
    source.pending[1].reject(new Error('store busy'));
    await failed;
    expect(view.data.value).toBe(7);
    expect((view.error.value as Error).message).toBe('store busy');
    const again = view.reload();
    source.pending[2].resolve(8);
    await again;
    expect(view.data.value).toBe(8);
    expect(view.error.value).toBeNull();
  });
});
