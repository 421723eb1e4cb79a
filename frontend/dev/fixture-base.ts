// What every part of the made-up answers shares: the page's query, the agents, the skill
// names, and sending an error or an event the way the shell does.
import { deliverEvent } from '../src/client/transport';
import type * as W from '../src/client/types';

export const params = new URLSearchParams(typeof location === 'undefined' ? '' : location.search);
export const skillCount = Number(params.get('skills') ?? '24');
export const failRuntime = params.get('runtime') === 'fail';

export const agents: W.AgentDescriptor[] = [
  ['claude-code', 'Claude Code'],
  ['codex', 'Codex'],
  ['opencode', 'OpenCode'],
  ['openclaw', 'OpenClaw'],
].map(([id, name], order) => ({
  id,
  displayName: name,
  displayNameKey: `agents.${id}`,
  order,
  availability: id === 'openclaw' ? { state: 'unavailable', code: 'agent_not_found', message: 'agent_not_found' } : { state: 'available' },
  userSkillsPath: `/home/dev/.${id}/skills`,
  canCreateRoot: id !== 'opencode',
}));

export const words = ['pdf', 'review', 'git', 'release', 'docs', 'test', 'deploy', 'sql', 'design', 'refactor', 'triage', 'notes'];
export function skillName(index: number) {
  return `${words[index % words.length]}-${words[(index * 7 + 3) % words.length]}-${index}`;
}

export function error(code: string, message = 'The operation could not be completed.'): never {
  throw { code, message, retryable: false };
}

export function emit(name: string, payload: unknown, delay = 0) {
  setTimeout(() => deliverEvent(name, payload), delay);
}
