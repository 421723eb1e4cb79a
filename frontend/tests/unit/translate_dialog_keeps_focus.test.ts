// The Translate dialog draws its fields only once the agents are read: until then it starts on
// Close and says what it is reading, so the focus is never left on a choice the notice that no
// agent can translate takes away. When an agent can translate, the focus moves to the agent
// choice as it comes, unless the user has moved it.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentChoice } from '../../src/client/types';
import { TranslateDialog } from '../../src/areas/discovery/Translation';
import { translationAgents } from '../../src/areas/shared/agentWork';
import { t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, testDocument, type MiniElement } from './mini_dom';
import { mount, settle, unmount } from './screen';

const choice = (agentId: string, displayName: string, available: boolean): AgentChoice =>
  ({ agentId, displayName, available, supportedOutputFormats: ['text'], ...(available ? {} : { unavailableReason: 'agent_invocation_unsupported' }) }) as AgentChoice;

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  translationAgents.value = null;
});

// The agents' answer held until the test gives it.
function heldAgents() {
  let give: (agents: AgentChoice[]) => void = () => {};
  fakeShell({ description_translation_agents: () => new Promise<AgentChoice[]>((resolve) => (give = resolve)) });
  return (agents: AgentChoice[]) => give(agents);
}

const dialog = () => byTestId('translate-dialog', testDocument)!;
const focused = () => testDocument.activeElement as MiniElement | null;
const closeButton = () => dialog().querySelectorAll('.dialog-footer button').find((button) => button.textContent === t('action.close'))!;

describe('the Translate dialog while its agents are read', () => {
  it.each([
    ['no agent can translate', [choice('claude', 'Claude Code', false), choice('codex', 'Codex', false)], 'close'],
    ['an agent can translate', [choice('claude', 'Claude Code', false), choice('codex', 'Codex', true)], 'agent'],
  ] as const)('%s: the focus stays in the dialog, on what is there to use', async (_what, agents, lands) => {
    const give = heldAgents();
    root = await mount(h(TranslateDialog, { itemIds: ['a'], onClose: () => {} }));
    // Reading: no choice is drawn yet, and the dialog starts on Close.
    expect(dialog().textContent).toContain(t('translate.readingAgents'));
    expect(dialog().querySelectorAll('select')).toHaveLength(0);
    expect(focused()).toBe(closeButton());

    give([...agents]);
    await settle();
    expect(dialog().textContent).not.toContain(t('translate.readingAgents'));
    expect(dialog().contains(focused())).toBe(true);
    if (lands === 'close') {
      expect(byTestId('translate-no-agent', dialog())).not.toBeNull();
      expect(dialog().querySelectorAll('select')).toHaveLength(0);
      expect(focused()).toBe(closeButton());
    } else {
      expect(byTestId('translate-no-agent', dialog())).toBeNull();
      const select = dialog().querySelectorAll('select')[0];
      expect(focused()).toBe(select);
      expect(select.querySelectorAll('option').map((option) => option.textContent)).toContain('Codex');
    }
  });

  it('leaves the focus where the user moved it while the agents were read', async () => {
    const give = heldAgents();
    root = await mount(h(TranslateDialog, { itemIds: ['a'], onClose: () => {} }));
    const cross = dialog().querySelector('.icon-button')!;
    cross.focus();
    give([choice('codex', 'Codex', true)]);
    await settle();
    expect(focused()).toBe(cross);
  });

  it('opens on the agent choice when the agents were read before', async () => {
    translationAgents.value = [choice('codex', 'Codex', true)];
    const shell = fakeShell({});
    root = await mount(h(TranslateDialog, { itemIds: ['a'], onClose: () => {} }));
    expect(shell.named('description_translation_agents')).toHaveLength(0);
    expect(focused()).toBe(dialog().querySelectorAll('select')[0]);
  });
});
