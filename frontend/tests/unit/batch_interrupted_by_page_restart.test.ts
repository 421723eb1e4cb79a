// A batch of the skills page is sent skill by skill from the page: when the page itself starts
// again in the middle (its web process ended), the skills not yet sent are never changed. The
// running batch is noted in the session's storage, and the page that starts again says so once.
import './mini_dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { batchStopped, runBatch, skillsView, takeInterruptedBatch } from '../../src/state/skills';
import { tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, type MiniElement } from './mini_dom';
import { mount, stillLists, unmount } from './screen';

class MemoryStorage {
  private readonly values = new Map<string, string>();
  get length() {
    return this.values.size;
  }
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, String(value));
  }
  removeItem(key: string) {
    this.values.delete(key);
  }
  clear() {
    this.values.clear();
  }
  key(index: number) {
    return [...this.values.keys()][index] ?? null;
  }
}

const listed = (ids: string[]) => ({ skills: ids.map((id) => ({ id, name: id, master: { revision: `rev-${id}` }, applications: [] })) });

let root: MiniElement | null = null;
let restore: () => void = () => {};

beforeEach(() => {
  (globalThis as { sessionStorage?: unknown }).sessionStorage = new MemoryStorage();
});

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restore();
  stopShell();
  batchStopped.value = null;
  skillsView.data.value = null;
  delete (globalThis as { sessionStorage?: unknown }).sessionStorage;
});

describe('a batch cut short by the page starting again', () => {
  it('is noted while it runs, with how many skills had ended, and taken once by the next page', async () => {
    // The first skill's change ends; the others stay under way, as when the page's process ends.
    const waiting: (() => void)[] = [];
    fakeShell({
      skills_snapshot: () => listed(['a', 'b', 'c', 'd', 'e']),
      set_skill_applications: (args) =>
        (args.request as { centerId: string }).centerId === 'a'
          ? { operationId: 'op', affected: [] }
          : new Promise((resolve) => waiting.push(() => resolve({ operationId: 'op', affected: [] }))),
    });
    await skillsView.reload();
    const running = runBatch(['a', 'b', 'c', 'd', 'e'], { kind: 'all_detected' }, 'enable');
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));

    expect(takeInterruptedBatch()).toEqual({ command: 'enable', done: 1, total: 5, interrupted: true });
    // Said once: the page after that one has nothing to say.
    expect(takeInterruptedBatch()).toBeNull();
    // The changes under way end, and the batch with them.
    let ended = false;
    void running.then(() => (ended = true));
    while (!ended) {
      waiting.shift()?.();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(takeInterruptedBatch()).toBeNull();
  });

  it('is no longer noted once it ends', async () => {
    fakeShell({ skills_snapshot: () => listed(['a', 'b']), set_skill_applications: () => ({ operationId: 'op', affected: [] }) });
    await skillsView.reload();
    await runBatch(['a', 'b'], { kind: 'all_detected' }, 'disable');
    expect(takeInterruptedBatch()).toBeNull();
  });

  it('is said on the skills page, in the words of its kind', async () => {
    fakeShell({});
    skillsView.data.value = { ...listed(['a']), agents: [], total: 1 } as unknown as SkillsView;
    batchStopped.value = { command: 'disable', done: 8, total: 29, interrupted: true };
    restore = stillLists();
    root = await mount(h(SkillsArea, {}));
    expect(byTestId('batch-stopped', root)!.textContent).toContain(tn('skills.batchInterrupted.disable', 29));
  });

  it('is taken by the page that loads next, once', async () => {
    fakeShell({});
    sessionStorage.setItem('corvane.skills.runningBatch', JSON.stringify({ command: 'enable', done: 2, total: 30 }));
    vi.resetModules();
    const again = await import('../../src/state/skills');
    expect(again.batchStopped.value).toEqual({ command: 'enable', done: 2, total: 30, interrupted: true });
    expect(sessionStorage.getItem('corvane.skills.runningBatch')).toBeNull();
    vi.resetModules();
    expect((await import('../../src/state/skills')).batchStopped.value).toBeNull();
  });
});
