// The agent's program writing a subagent's description for the editor ("Write it for me",
// "Polish it") is ended when the editor goes: closed with its Cancel, or left with the area,
// as the writer's own Cancel ends it; an answer that comes all the same is not written into
// a draft.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, SubagentsView } from '../../src/client/types';
import { SubagentsArea } from '../../src/areas/subagents/SubagentsArea';
import { draft, selectedSubagentId, subagentsView } from '../../src/state/subagents';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, MiniElement, typeInto } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { t } from '../../src/i18n';

const codex: AgentDescriptor = {
  id: 'codex', displayName: 'Codex', displayNameKey: 'agent.codex.none', order: 0, availability: { state: 'available' }, userSkillsPath: '/h/.codex/skills', canCreateRoot: true,
};

const shown: SubagentsView = {
  subagents: [], agents: [{ agent: codex, capability: { supported: true, mechanism: 'file', reload: 'restart', emptyPromptMinimumVersion: null } }],
  agentReferences: [], members: [], storageIssues: [],
};

Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 480, configurable: true });

let root: MiniElement | null = null;
let restore: () => void = () => {};
// The program's answer, held until the test gives it.
let answer: (text: string) => void = () => {};

afterEach(async () => {
  answer('late');
  if (root) await unmount(root);
  root = null;
  restore();
  stopShell();
  draft.value = null;
  subagentsView.data.value = null;
  selectedSubagentId.value = null;
});

function backEnd() {
  return fakeShell({
    subagents_snapshot: () => shown,
    subagent_description_agents: () => [{ agentId: 'claude', displayName: 'Claude Code', available: true, supportedOutputFormats: ['text'] }],
    preview_subagent: () => ({ confirmation: 'c', unchanged: false, agents: [] }),
    subagent_description_draft: () => new Promise<string>((resolve) => (answer = resolve)),
    cancel_subagent_description_draft: () => true,
  });
}

const editorCancel = () => byTestId('subagent-editor', root!)!.querySelectorAll('.editor-actions button').find((button) => button.textContent === t('action.cancel'))!;

describe('the description being written when the editor goes', () => {
  it.each([
    { what: 'written from nothing, the editor closed with its Cancel', description: '', leave: 'cancel' },
    { what: 'polished, the editor closed with its Cancel', description: 'Reviews changes', leave: 'cancel' },
    { what: 'written from nothing, the area left', description: '', leave: 'area' },
  ])('$what: the request is cancelled', async ({ description, leave }) => {
    const shell = backEnd();
    subagentsView.data.value = shown;
    restore = stillLists();
    root = await mount(h(SubagentsArea, {}));
    await act_(() => click(byTestId('empty-new-subagent', root!)!));
    await act_(() => typeInto(byTestId('subagent-name', root!)!, 'code-reviewer'));
    if (description) await act_(() => typeInto(byTestId('subagent-description', root!)!, description));
    await act_(() => click(byTestId('draft-description', root!)!));
    const request = (shell.named('subagent_description_draft')[0].args.request as { requestId: string; mode: string });
    expect(request.mode).toBe(description ? 'polish' : 'fill');
    expect(shell.named('cancel_subagent_description_draft')).toHaveLength(0);

    if (leave === 'cancel') await act_(() => click(editorCancel()));
    else {
      await unmount(root!);
      root = null;
    }
    expect(shell.named('cancel_subagent_description_draft').map((call) => call.args.requestId)).toEqual([request.requestId]);
    await act_(() => answer('Reviews every change before it is merged.'));
    expect(draft.value?.description ?? null).toBe(leave === 'cancel' ? null : description);
  });

  it('an editor closed with nothing being written cancels nothing', async () => {
    const shell = backEnd();
    subagentsView.data.value = shown;
    restore = stillLists();
    root = await mount(h(SubagentsArea, {}));
    await act_(() => click(byTestId('empty-new-subagent', root!)!));
    await act_(() => click(editorCancel()));
    expect(shell.named('cancel_subagent_description_draft')).toHaveLength(0);
  });
});
