// The notice that no agent can do work run by an agent's program names the agents held back
// by one reason together: a line naming several says its reason of them all, without advice to
// choose another agent, which none of them is; a line naming one agent keeps that agent's text.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentChoice, SourceRecord } from '../../src/client/types';
import { TranslateDialog } from '../../src/areas/discovery/Translation';
import { SourceDescription } from '../../src/areas/sources/SourceDescription';
import { translationAgents } from '../../src/areas/shared/agentWork';
import { formatList, language, t, type MessageKey } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, testDocument } from './mini_dom';
import { mount, unmount } from './screen';

const agent = (agentId: string, displayName: string, unavailableReason: string | null): AgentChoice =>
  ({ agentId, displayName, available: false, supportedOutputFormats: [], ...(unavailableReason ? { unavailableReason } : {}) }) as AgentChoice;

// Pairs of agents held back by one reason, and one agent alone with its own.
const k_agents = [
  agent('claude', 'Claude Code', 'agent_invocation_unsupported'),
  agent('codex', 'Codex', 'agent_invocation_unsupported'),
  agent('openclaw', 'OpenClaw', 'agent_unavailable'),
  agent('opencode', 'OpenCode', 'agent_unavailable'),
  agent('gemini', 'Gemini', 'agent_safety_unverified'),
  agent('cursor', 'Cursor', 'agent_safety_unverified'),
  agent('aider', 'Aider', null),
  agent('goose', 'Goose', null),
  agent('kilo', 'Kilo', 'agent_probe_failed'),
];

const k_lines: [string[], MessageKey, MessageKey][] = [
  [['Claude Code', 'Codex'], 'agentWork.heldMany.agent_invocation_unsupported', 'error.agent_invocation_unsupported'],
  [['OpenClaw', 'OpenCode'], 'agentWork.heldMany.agent_unavailable', 'error.agent_unavailable'],
  [['Gemini', 'Cursor'], 'agentWork.heldMany.agent_safety_unverified', 'error.agent_safety_unverified'],
  [['Aider', 'Goose'], 'agentWork.heldManyNoReason', 'agents.programUnavailable'],
];

const screens = [
  { name: 'the translation dialog', draw: () => h(TranslateDialog, { itemIds: ['a'], onClose: () => {} }), notice: 'translate-no-agent' },
  {
    name: "a source's description",
    draw: () => h(SourceDescription, { source: { id: 's-1', name: 'team-skills', items: [] } as unknown as SourceRecord }),
    notice: 'source-description-no-agent',
  },
];

afterEach(() => {
  stopShell();
  translationAgents.value = null;
  language.value = 'en';
});

describe.each(screens)('$name', (screen) => {
  it.each(['en', 'zh-CN'] as const)('in %s, says each reason of all the agents a line names', async (shown) => {
    language.value = shown;
    fakeShell({ description_translation_agents: () => k_agents });
    const root = await mount(screen.draw());
    const lines = byTestId(screen.notice, testDocument)!.querySelectorAll('p').map((line) => line.textContent);
    for (const [names, group, alone] of k_lines) {
      const agents = formatList(names);
      expect(lines).toContain(t('agentWork.heldBack', { agents, reason: t(group) }));
      expect(lines).not.toContain(t('agentWork.heldBack', { agents, reason: t(alone) }));
      expect(t(group)).not.toBe(t(alone));
    }
    expect(lines).toContain(t('agentWork.heldBack', { agents: 'Kilo', reason: t('error.agent_probe_failed') }));
    await unmount(root);
  });
});
