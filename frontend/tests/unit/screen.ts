// Rendering a screen in the unit tests: the small document first, then the screen in a root
// of its own, and the page's work (the fake shell's answers, effects, re-renders) let run
// until it rests.
import './mini_dom';
import type { ComponentChild } from 'preact';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { testDocument, type MiniElement } from './mini_dom';

export async function mount(screen: ComponentChild): Promise<MiniElement> {
  const root = testDocument.createElement('div');
  testDocument.body.appendChild(root);
  await act(() => {
    render(screen, root as unknown as Element);
  });
  await settle();
  return root;
}

export async function unmount(root: MiniElement) {
  await act(() => {
    render(null, root as unknown as Element);
  });
  root.remove();
}

// Lets answers, effects and renders run; a few rounds, since an answer may start another call.
export async function settle(rounds = 6) {
  for (let round = 0; round < rounds; round += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

// Does a user's act and lets the page answer it.
export async function act_(work: () => void) {
  await act(work);
  await settle();
}

// A list that measures itself needs nothing measured here: the stand-in observer sees nothing.
// Answers the function that puts the real one back.
export function stillLists(): () => void {
  const measuring = globalThis.ResizeObserver;
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  return () => (globalThis.ResizeObserver = measuring);
}
