// "New subagent" disables itself while the editor is open, and "Edit" goes away with the
// detail: the editor opens on its Name field either way, so typing starts there.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, SubagentEntry, SubagentsView } from '../../src/client/types';
import { SubagentsArea } from '../../src/areas/subagents/SubagentsArea';
import { draft, selectedSubagentId, subagentsView } from '../../src/state/subagents';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, MiniElement, testDocument } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { t } from '../../src/i18n';

const codex: AgentDescriptor = {
  id: 'codex', displayName: 'Codex', displayNameKey: 'agent.codex.none', order: 0, availability: { state: 'available' }, userSkillsPath: '/h/.codex/skills', canCreateRoot: true,
};

const reviewer: SubagentEntry = {
  subagent: { id: 's-1', name: 'code-reviewer', description: 'Reviews changes.', rolePrompt: 'Review.', revision: 1, members: [] },
  members: [], agentIds: [], reasonCode: null,
  installations: [{ agentId: 'codex', installed: false, revision: null, configurationState: 'not_installed', dependencyIssues: [], loadState: 'not_installed', diagnostics: [] }],
};

const shownWith = (subagents: SubagentEntry[]): SubagentsView => ({
  subagents, agents: [{ agent: codex, capability: { supported: true, mechanism: 'file', reload: 'restart', emptyPromptMinimumVersion: null } }],
  agentReferences: [], members: [], storageIssues: [],
});

// The list's height, which the small document does not measure.
Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 480, configurable: true });

let root: MiniElement | null = null;
let restore: () => void = () => {};

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restore();
  stopShell();
  draft.value = null;
  subagentsView.data.value = null;
  selectedSubagentId.value = null;
});

async function open(subagents: SubagentEntry[]) {
  const shown = shownWith(subagents);
  fakeShell({
    subagents_snapshot: () => shown,
    subagent_description_agents: () => [],
    preview_subagent: () => ({ confirmation: 'c', unchanged: false, agents: [] }),
  });
  subagentsView.data.value = shown;
  restore = stillLists();
  root = await mount(h(SubagentsArea, {}));
}

describe('the subagent editor', () => {
  it.each([
    ['a new one, from the empty area', [] as SubagentEntry[], 'empty-new-subagent', ''],
    ['a new one, beside the list', [reviewer], 'new-subagent', ''],
    ['an edit of the chosen one', [reviewer], 'edit-subagent', 'code-reviewer'],
  ])('opens on its Name field: %s', async (_what, subagents, opener, name) => {
    await open(subagents);
    if (opener === 'edit-subagent') {
      selectedSubagentId.value = 's-1';
      await act_(() => {});
    }
    const button = byTestId(opener, root!)!;
    button.focus();
    await act_(() => click(button));
    const field = byTestId('subagent-name', root!)!;
    expect(byTestId('subagent-editor', root!)).not.toBeNull();
    expect(testDocument.activeElement).toBe(field);
    expect((field as unknown as HTMLInputElement).value).toBe(name);
  });
});

describe('the description writer', () => {
  it('says why no agent can write it, for each agent', async () => {
    const shown = shownWith([]);
    fakeShell({
      subagents_snapshot: () => shown,
      subagent_description_agents: () => [
        { agentId: 'claude', displayName: 'Claude Code', available: false, unavailableReason: 'agent_invocation_unsupported', supportedOutputFormats: ['text'] },
      ],
      preview_subagent: () => ({ confirmation: 'c', unchanged: false, agents: [] }),
    });
    subagentsView.data.value = shown;
    restore = stillLists();
    root = await mount(h(SubagentsArea, {}));
    await act_(() => click(byTestId('empty-new-subagent', root!)!));
    await settle();
    const notice = byTestId('draft-no-agent', root!)!;
    expect(notice.textContent).toContain(t('sources.noAgent'));
    expect(notice.textContent).toContain(t('agentWork.heldBack', { agents: 'Claude Code', reason: t('error.agent_invocation_unsupported') }));
  });
});
