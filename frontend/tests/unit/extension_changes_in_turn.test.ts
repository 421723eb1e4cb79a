// The page's changes of the extension registry go one after another: a removal pressed while a
// switch's change is still on its way is made against the registry that change answered, not
// the one before it, which the back end would refuse as changed meanwhile.
import { afterEach, describe, expect, it } from 'vitest';
import type { ExtensionRegistryView } from '../../src/client/types';
import { extensionsView, removeExtension, setExtensionEnabled } from '../../src/state/extensions';
import { extensionRecord } from './extension_fixtures';
import { fakeShell, stopShell } from './fake_shell';

const registry = (revision: number, enabled: boolean, removed = false): ExtensionRegistryView => ({
  revision,
  records: [extensionRecord('agent.journey', { bundled: false, enabled, removed })],
  activeIds: ['agent.journey'],
  pendingIds: [],
  relationshipCounts: {},
  sourceRelationshipCounts: {},
});

afterEach(() => {
  stopShell();
  extensionsView.data.value = null;
});

describe('changes of the extension registry', () => {
  it('wait for the change before them and use the revision it answered', async () => {
    let answerSwitch: (view: ExtensionRegistryView) => void = () => {};
    let stored = 4;
    const shell = fakeShell({
      set_extension_enabled: () => new Promise<ExtensionRegistryView>((done) => (answerSwitch = done)),
      remove_extension: (args) => {
        if (args.revision !== stored) throw { code: 'extension_stale_revision', message: '', retryable: false };
        stored += 1;
        return registry(stored, false, true);
      },
      extension_snapshot: () => registry(stored, false),
    });
    extensionsView.data.value = registry(4, true);
    const switched = setExtensionEnabled('agent.journey', false);
    const removed = removeExtension('agent.journey');
    await new Promise((done) => setTimeout(done, 20));
    // The removal is not sent while the switch's change is unanswered.
    expect(shell.named('remove_extension')).toHaveLength(0);
    stored = 5;
    answerSwitch(registry(5, false));
    await switched;
    await removed;
    expect(shell.named('remove_extension').map((call) => call.args.revision)).toEqual([5]);
    expect(extensionsView.data.value?.revision).toBe(6);
    expect(extensionsView.data.value?.records[0]?.removed).toBe(true);
  });

  it('go on after one was refused, against the registry read again', async () => {
    let stored = 7;
    const shell = fakeShell({
      set_extension_enabled: () => {
        throw { code: 'extension_stale_revision', message: '', retryable: false };
      },
      remove_extension: (args) => {
        if (args.revision !== stored) throw { code: 'extension_stale_revision', message: '', retryable: false };
        stored += 1;
        return registry(stored, true, true);
      },
      extension_snapshot: () => registry(stored, true),
    });
    extensionsView.data.value = registry(6, true);
    const switched = setExtensionEnabled('agent.journey', false);
    const removed = removeExtension('agent.journey');
    await expect(switched).rejects.toMatchObject({});
    await removed;
    expect(shell.named('remove_extension').map((call) => call.args.revision)).toEqual([7]);
  });
});
