// How subagent changes reach the back end: a save or a delete is previewed and then sent
// with the preview's request id and confirmation; create, install and uninstall go at once.
import { afterEach, describe, expect, it } from 'vitest';
import type { SubagentAction, SubagentRequest } from '../../src/client/types';
import {
  actionOf,
  confirmChange,
  draftChanged,
  draftOf,
  emptyDraft,
  filterSubagents,
  requestChange,
} from '../../src/state/subagents';
import { fakeShell, stopShell } from './fake_shell';
import type { SubagentAgentChange, SubagentEntry } from '../../src/client/types';

const agentChange: SubagentAgentChange = {
  agent: {
    id: 'codex',
    displayName: 'Codex',
    displayNameKey: 'agents.codex',
    order: 1,
    availability: { state: 'available' },
    userSkillsPath: '/h/.codex/skills',
    canCreateRoot: true,
  },
  subagentId: 's-1',
  action: 'install',
  paths: ['/h/.codex/agents/reviewer.toml'],
  diagnostics: [],
};

function shellWith(preview: { agents: SubagentAgentChange[]; unchanged: boolean }) {
  return fakeShell({
    preview_subagent: (args) => ({
      confirmation: `digest-of-${(args.request as SubagentRequest).requestId}`,
      agents: preview.agents,
      unchanged: preview.unchanged,
    }),
    command_subagent: (args) => ({
      operationId: (args.request as SubagentRequest).requestId,
      cleanupPending: false,
      state: 'completed',
      unchanged: false,
    }),
  });
}

const save: SubagentAction = {
  kind: 'save',
  subagentId: 's-1',
  revision: 3,
  name: 'reviewer',
  description: 'Reviews changes.',
  rolePrompt: 'You review.',
  memberNames: ['pdf'],
};

afterEach(stopShell);

describe('subagent changes', () => {
  it.each<[string, SubagentAction]>([
    ['create', { kind: 'create', name: 'n', description: 'd', rolePrompt: '', memberNames: [] }],
    ['install', { kind: 'install', agentId: 'codex', subagentId: 's-1' }],
    ['uninstall', { kind: 'uninstall', agentId: 'codex', subagentId: 's-1' }],
  ])('sends a %s at once, without a confirmation', async (_kind, action) => {
    const shell = shellWith({ agents: [], unchanged: false });
    const outcome = await requestChange(action);
    expect(shell.named('preview_subagent')).toHaveLength(0);
    const [command] = shell.named('command_subagent');
    const request = command.args.request as SubagentRequest;
    expect(request.action).toEqual(action);
    expect(request.confirmation).toBeNull();
    expect(outcome.kind).toBe('done');
    // A created subagent takes the id of the request that made it.
    if (outcome.kind === 'done' && action.kind === 'create') expect(outcome.subagentId).toBe(request.requestId);
  });

  it('asks before a save that changes agents, then sends the same request with its confirmation', async () => {
    const shell = shellWith({ agents: [agentChange], unchanged: false });
    const outcome = await requestChange(save);
    expect(outcome.kind).toBe('confirm');
    expect(shell.named('command_subagent')).toHaveLength(0);
    if (outcome.kind !== 'confirm') return;
    const done = await confirmChange(outcome.pending);
    const previewed = shell.named('preview_subagent')[0].args.request as SubagentRequest;
    const sent = shell.named('command_subagent')[0].args.request as SubagentRequest;
    expect(sent.requestId).toBe(previewed.requestId);
    expect(sent.action).toEqual(previewed.action);
    expect(sent.confirmation).toBe(`digest-of-${previewed.requestId}`);
    expect(done).toMatchObject({ kind: 'done', subagentId: 's-1' });
  });

  it('saves a definition that is installed nowhere with the confirmation, without asking', async () => {
    const shell = shellWith({ agents: [], unchanged: false });
    const outcome = await requestChange(save);
    expect(outcome.kind).toBe('done');
    const previewed = shell.named('preview_subagent')[0].args.request as SubagentRequest;
    const sent = shell.named('command_subagent')[0].args.request as SubagentRequest;
    expect(sent).toEqual({ ...previewed, confirmation: `digest-of-${previewed.requestId}` });
  });

  it('sends nothing for a save that changes nothing', async () => {
    const shell = shellWith({ agents: [agentChange], unchanged: true });
    expect(await requestChange(save)).toEqual({ kind: 'unchanged' });
    expect(shell.named('command_subagent')).toHaveLength(0);
  });

  it('always asks before a delete, also when no agent has the subagent', async () => {
    const shell = shellWith({ agents: [], unchanged: false });
    const outcome = await requestChange({ kind: 'delete', subagentId: 's-1', revision: 3 });
    expect(outcome.kind).toBe('confirm');
    expect(shell.named('command_subagent')).toHaveLength(0);
  });

  it('gives each change a request id of its own', async () => {
    const shell = shellWith({ agents: [], unchanged: false });
    await requestChange({ kind: 'install', agentId: 'codex', subagentId: 's-1' });
    await requestChange({ kind: 'install', agentId: 'codex', subagentId: 's-1' });
    const ids = shell.named('command_subagent').map((call) => (call.args.request as SubagentRequest).requestId);
    expect(new Set(ids).size).toBe(2);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

const entry = (name: string, description: string, members: string[] = []): SubagentEntry => ({
  subagent: { id: name, name, description, rolePrompt: 'p', revision: 2, members: members.map((nameKey) => ({ nameKey })) },
  members: members.map((member) => ({ nameKey: member, name: member, description: null, reasonCode: null })),
  agentIds: [],
  reasonCode: null,
  installations: [],
});

describe('subagent drafts', () => {
  it('makes a create from a new draft and a save at the stored revision from an edit', () => {
    expect(actionOf({ ...emptyDraft(), name: 'a', description: 'b' })).toEqual({
      kind: 'create',
      name: 'a',
      description: 'b',
      rolePrompt: '',
      memberNames: [],
    });
    expect(actionOf(draftOf(entry('reviewer', 'Reviews.', ['pdf'])))).toEqual({
      kind: 'save',
      subagentId: 'reviewer',
      revision: 2,
      name: 'reviewer',
      description: 'Reviews.',
      rolePrompt: 'p',
      memberNames: ['pdf'],
    });
  });

  it('sees a changed member list as a change', () => {
    const original = draftOf(entry('reviewer', 'Reviews.', ['pdf', 'git']));
    expect(draftChanged({ ...original }, original)).toBe(false);
    expect(draftChanged({ ...original, memberNames: ['git', 'pdf'] }, original)).toBe(true);
    expect(draftChanged({ ...original, memberNames: ['pdf'] }, original)).toBe(true);
    expect(draftChanged({ ...original, rolePrompt: 'p ' }, original)).toBe(true);
  });

  it('finds subagents by name, description or member and lists them by name', () => {
    const list = [entry('zeta', 'Writes docs.'), entry('Alpha', 'Reviews code.', ['pdf-tools']), entry('beta', 'Ships.')];
    expect(filterSubagents(list, '').map((item) => item.subagent.name)).toEqual(['Alpha', 'beta', 'zeta']);
    expect(filterSubagents(list, 'DOCS').map((item) => item.subagent.name)).toEqual(['zeta']);
    expect(filterSubagents(list, 'pdf').map((item) => item.subagent.name)).toEqual(['Alpha']);
  });
});
