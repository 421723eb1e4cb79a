// The account area drawn over the fake shell on one of its tabs, and the lookups its tests
// make of what it shows.
import { h } from 'preact';
import { AccountArea } from '../../src/areas/account/AccountArea';
import { accountTab } from '../../src/state/account';
import { fakeShell, type Handler } from './fake_shell';
import { byTestId, type MiniElement } from './mini_dom';
import { mount } from './screen';

export async function showAccount(tab: typeof accountTab.value, handlers: Record<string, Handler>) {
  const shell = fakeShell(handlers);
  accountTab.value = tab;
  const root = await mount(h(AccountArea, {}));
  return { shell, root };
}

// The element of the test id; a test fails here, naming it, when the page shows none.
export const need = (id: string, within?: MiniElement) => {
  const found = byTestId(id, within);
  if (!found) throw new Error(`nothing shows ${id}`);
  return found;
};
