// The agents as the disk has them now: the area reads them again each time it is shown, and
// "Look again" (in the header and in the left-out notice) reads them again on demand, so a
// folder the user put right, or broke, shows without a restart. A left-out agent's detail
// names the path its state sentence speaks of and promises nothing about its folder.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentChoice, AgentDescriptor, SkillsView } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { discoveryView } from '../../src/state/discovery';
import { programs, selectedAgentId } from '../../src/state/agents';
import { skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { stopShell } from './fake_shell';
import { agentsShell, claude } from './skills_fixtures';

const leftOutClaude: AgentDescriptor = {
  ...claude,
  availability: { state: 'unavailable', code: 'unsafe_root' } as AgentDescriptor['availability'],
};
const codex: AgentDescriptor = { ...claude, id: 'codex', displayName: 'Codex', displayNameKey: 'codex', order: 1, userSkillsPath: '/home/u/.codex/skills' };

// The skills view with Claude Code managed, or found and left out.
const withClaude = (managed: boolean): SkillsView =>
  ({
    agents: managed ? [claude, codex] : [codex],
    leftOutAgents: managed ? [] : [leftOutClaude],
    total: 0,
    skills: [],
    storageIssues: [],
  }) as unknown as SkillsView;

const program = (available: boolean): AgentChoice => ({ agentId: 'claude', displayName: 'Claude Code', available, supportedOutputFormats: ['json'] });

// A shell whose disk the test changes: the skills view and the programs as they are now.
function disk(managed: boolean) {
  const now = { managed, programReady: false };
  const shell = agentsShell({
    skills_snapshot: () => withClaude(now.managed),
    description_translation_agents: () => [program(now.programReady)],
    discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
  });
  return { now, shell };
}

const claudeState = (root: ReturnType<typeof byTestId>) => byTestId('agent-availability', byTestId('agent-detail', root!)!)!.textContent;

afterEach(() => {
  stopShell();
  skillsView.data.value = null;
  skillsView.error.value = null;
  discoveryView.data.value = null;
  selectedAgentId.value = null;
  programs.value = [];
});

describe('the agents area follows the disk', () => {
  it('shows what the disk has now when it is opened, not what an earlier visit read', async () => {
    const cases = [
      { what: 'a folder that became a file', before: true, after: false },
      { what: 'a folder put right', before: false, after: true },
    ];
    for (const entry of cases) {
      // Read by an earlier visit (or the Skills area); the disk changed since.
      skillsView.data.value = withClaude(entry.before);
      const { shell } = disk(entry.after);
      const restore = stillLists();
      selectedAgentId.value = 'claude';
      const root = await mount(h(AgentsArea, {}));
      expect(shell.named('skills_snapshot').length, entry.what).toBe(1);
      expect(claudeState(root), entry.what).toBe(entry.after ? t('agents.detected') : t('agents.leftOutBadge'));
      expect(byTestId('left-out-agents', root) !== null, entry.what).toBe(!entry.after);
      await unmount(root);
      restore();
      stopShell();
    }
  });

  for (const button of ['agents-header-look-again', 'left-out-look-again']) {
    it(`reads the agents and their programs again with ${button}`, async () => {
      const { now, shell } = disk(false);
      const restore = stillLists();
      selectedAgentId.value = 'claude';
      const root = await mount(h(AgentsArea, {}));
      expect(claudeState(root)).toBe(t('agents.leftOutBadge'));
      expect(root.textContent).toContain(t('agents.leftOutCount', { count: '1' }));

      // The user replaces the file with a real folder and installs the program meanwhile.
      now.managed = true;
      now.programReady = true;
      await act_(() => click(byTestId(button, root)!));
      await settle();
      expect(shell.named('skills_snapshot').length).toBe(2);
      expect(shell.named('description_translation_agents').length).toBe(2);
      expect(byTestId('left-out-agents', root)).toBeNull();
      expect(claudeState(root)).toBe(t('agents.detected'));
      expect(root.textContent).not.toContain(t('agents.leftOutCount', { count: '1' }));
      expect(byTestId('agent-program', root)!.textContent).toBe(t('agents.programReady'));
      await unmount(root);
      restore();
    });
  }

  it.each([
    ['en', 'agent_invocation_unsupported', 'error.agent_invocation_unsupported'],
    ['zh-CN', 'agent_invocation_unsupported', 'error.agent_invocation_unsupported'],
    ['en', 'agent_unavailable', 'error.agent_unavailable'],
  ] as const)("says in %s of an agent whose program cannot do background work (%s) why, not where else to look", async (shown, reason, elsewhere) => {
    language.value = shown;
    skillsView.data.value = withClaude(true);
    agentsShell({
      skills_snapshot: () => withClaude(true),
      description_translation_agents: () => [{ ...program(false), unavailableReason: reason }],
      discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
    });
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    await settle();
    const fact = byTestId('agent-program', root)!;
    expect(fact.textContent).toContain(t(`agents.programReason.${reason}`));
    expect(fact.textContent).not.toContain(t(elsewhere));
    expect(byTestId('error-code', fact)!.textContent).toBe(t('error.code', { code: reason }));
    await unmount(root);
    restore();
    language.value = 'en';
  });

  it('offers the same look again in the Skills area, where the notice also stands', async () => {
    skillsView.data.value = { ...withClaude(false), total: 1, skills: [{ id: 'c-a', name: 'a', artifactHash: 'h', master: null, applications: [] }] } as unknown as SkillsView;
    const { now } = disk(false);
    const restore = stillLists();
    const root = await mount(h(SkillsArea, {}));
    expect(byTestId('left-out-agents', root)).not.toBeNull();
    now.managed = true;
    await act_(() => click(byTestId('left-out-look-again', root)!));
    await settle();
    expect(byTestId('left-out-agents', root)).toBeNull();
    await unmount(root);
    restore();
  });

  it('says so when looking again fails, and keeps what it showed', async () => {
    disk(true);
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    stopShell();
    agentsShell({
      skills_snapshot: () => {
        throw { code: 'state_failed', message: 'state_failed', retryable: true };
      },
    });
    await act_(() => click(byTestId('agents-header-look-again', root)!));
    await settle();
    const notice = byTestId('agents-header-look-again-error', root)!;
    expect(notice.getAttribute('data-code')).toBe('state_failed');
    expect(notice.textContent).toContain(t('error.state_failed'));
    expect(claudeState(root)).toBe(t('agents.detected'));
    await unmount(root);
    restore();
  });
});

describe("a left-out agent's detail", () => {
  it('names the path its state sentence ends on and promises no folder it would create', async () => {
    disk(false);
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    const state = byTestId('agent-state', root)!;
    const sentence = t('leftOut.unsafe_root', { agent: 'Claude Code' });
    expect(state.textContent).toContain(sentence);
    expect(byTestId('agent-left-out-path', state)!.textContent).toBe('/home/u/.claude/skills');
    // The path follows the sentence directly: nothing dangles after its colon.
    expect(state.textContent!.indexOf('/home/u/.claude/skills')).toBe(state.textContent!.indexOf(sentence) + sentence.length);
    const hint = byTestId('agent-folder-hint', root)!.textContent;
    expect(hint).toBe(t('agents.leftOutFolder', { agent: 'Claude Code' }));
    expect(hint).not.toBe(t('agents.folderCreated'));
    await unmount(root);

    // Managed again, the same agent says what Corvane does with its folder.
    disk(true);
    const again = await mount(h(AgentsArea, {}));
    expect(byTestId('agent-left-out-path', again)).toBeNull();
    expect(byTestId('agent-folder-hint', again)!.textContent).toBe(t('agents.folderCreated'));
    await unmount(again);
    restore();
  });
});
