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
