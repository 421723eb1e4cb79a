// The shared dialog closes on Escape wherever the focus went, and only the dialog in front.
import { byTestId, pressKey, testDocument } from './mini_dom';
import { mount, settle, unmount } from './screen';
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import { Dialog } from '../../src/ui/Dialog';

describe('the dialog', () => {
  it('closes on Escape from inside it, and when a button that turned disabled took the focus away', async () => {
    let closed = 0;
    const onClose = () => {
      closed += 1;
    };
    const root = await mount(h(Dialog, { title: 'One', onClose, testid: 'one', children: h('button', { type: 'button' }, 'Go') }));
    // The focus starts inside the dialog, and the lists behind it stop scrolling.
    expect(byTestId('one')!.contains(testDocument.activeElement)).toBe(true);
    expect(testDocument.body.classList.contains('dialog-open')).toBe(true);
    pressKey('Escape');
    await settle();
    expect(closed).toBe(1);
    testDocument.activeElement = testDocument.body;
    pressKey('Escape');
    await settle();
    expect(closed).toBe(2);
    await unmount(root);
    expect(testDocument.body.classList.contains('dialog-open')).toBe(false);
  });

  it('leaves a dialog behind another one open', async () => {
    const closed: string[] = [];
    const root = await mount(
      h('div', {}, [
        h(Dialog, { title: 'Behind', onClose: () => void closed.push('behind'), testid: 'behind', children: 'b' }),
        h(Dialog, { title: 'Front', onClose: () => void closed.push('front'), testid: 'front', children: 'f' }),
      ]),
    );
    expect(byTestId('front')).not.toBeNull();
    testDocument.activeElement = testDocument.body;
    pressKey('Escape');
    await settle();
    expect(closed).toEqual(['front']);
    await unmount(root);
  });
});

describe('what is behind an open dialog', () => {
  it('is inert while the dialog is open, a dialog under another one too, and is given back when they close', async () => {
    const app = testDocument.createElement('div');
    app.setAttribute('id', 'app');
    testDocument.body.appendChild(app);
    const behind = await mount(h(Dialog, { title: 'Behind', onClose: () => undefined, testid: 'behind', children: 'b' }));
    expect(app.hasAttribute('inert')).toBe(true);
    const backdropOf = (id: string) => {
      let node = byTestId(id)!;
      while (!(node.getAttribute('class') ?? '').includes('dialog-backdrop')) node = node.parentNode!;
      return node;
    };
    expect(backdropOf('behind').hasAttribute('inert')).toBe(false);

    const front = await mount(h(Dialog, { title: 'Front', onClose: () => undefined, testid: 'front', children: 'f' }));
    expect(backdropOf('behind').hasAttribute('inert')).toBe(true);
    expect(backdropOf('front').hasAttribute('inert')).toBe(false);

    await unmount(front);
    expect(backdropOf('behind').hasAttribute('inert')).toBe(false);
    expect(app.hasAttribute('inert')).toBe(true);
    await unmount(behind);
    expect(app.hasAttribute('inert')).toBe(false);
    testDocument.body.removeChild(app);
  });
});
