// A library skill's link gone from an agent's folder is not a folder of the agent's own: the
// Agents area, the skill's detail, its toggle and a batch for every agent offer applying it
// again, and only a real folder of the agent's own (other content where the skill would go) is
// compared and decided on.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { selectedAgentId } from '../../src/state/agents';
import { setChecked, skillsView } from '../../src/state/skills';
import { t, tn } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { allByTestId, byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { agentsShell, claude, codexToggle, library, line, occupied, openSkillDetail, skillsScreens, snapshot } from './skills_fixtures';

const screen = skillsScreens();

// The skill's link in the agent's folder is gone, as the back end reports it.
const linkGone = (agentId: string) =>
  line(agentId, 'needs_attention', {
    relationExists: true,
    reasonCode: 'entry_missing',
    actions: ['enable', 'disable'],
    entryPath: `/h/.${agentId}/skills/x`,
  });
const applied = (agentId: string) => line(agentId, 'enabled', { relationExists: true, actions: ['disable'] });
const free = (agentId: string) => line(agentId, 'disabled', { actions: ['enable'] });

type Line = ReturnType<typeof line>;

// The library as the disk has it; applying a skill to an agent puts its link back.
function disk(initial: Record<string, Record<'claude' | 'codex', Line>>) {
  const now = structuredClone(initial);
  const view = (): SkillsView => library(Object.entries(now).map(([id, lines]) => ({ id, applications: [lines.claude, lines.codex] })));
  const row = (id: string) => view().skills.find((skill) => skill.id === id);
  const apply = (id: string, agentId: 'claude' | 'codex') => {
    if (now[id][agentId].application.reasonCode !== 'target_occupied') now[id][agentId] = applied(agentId);
  };
  return { now, view, row, apply };
}

describe('a missing link in the Agents area', () => {
  it('is a link to apply again, not a conflict; only the own folder is compared', async () => {
    const onDisk = disk({ 'api-docs': { claude: free('claude'), codex: linkGone('codex') }, 'api-tests': { claude: free('claude'), codex: occupied('codex') } });
    const shell = agentsShell({
      skills_snapshot: () => onDisk.view(),
      command_skill_application: (args) => {
        onDisk.apply(String(args.centerId), args.agentId as 'codex');
        return { operationId: 'op', affected: [], value: onDisk.row(String(args.centerId)) };
      },
    });
    screen.restoreLists = stillLists();
    selectedAgentId.value = 'codex';
    screen.root = await mount(h(AgentsArea, {}));
    const detail = () => byTestId('agent-detail', screen.root!)!;
    const codexRow = () => screen.root!.querySelector('[data-testid="agent-row"][data-agent="codex"]')!;

    expect(allByTestId('agent-conflict', detail()).map((entry) => entry.getAttribute('data-skill'))).toEqual(['api-tests']);
    expect(codexRow().textContent).toContain(tn('agents.conflictCount', 1));
    expect(byTestId('agent-repair-count', codexRow())!.textContent).toBe(tn('agents.repairCount', 1));
    expect(byTestId('agent-repairs-text', detail())!.textContent).toBe(tn('agents.repairsText', 1, { agent: 'codex' }));
    const gone = detail().querySelector('[data-testid="agent-applied-skill"][data-skill="api-docs"]')!;
    expect(gone.textContent).toContain(t('application.needs_attention'));
    expect(gone.textContent).not.toContain(t('agents.decide'));

    await act_(() => click(byTestId('agent-repair', gone)!));
    expect(shell.named('command_skill_application').map((call) => call.args)).toEqual([{ centerId: 'api-docs', agentId: 'codex', command: 'enable' }]);
    expect(byTestId('agent-repair', detail())).toBeNull();
    expect(byTestId('agent-repairs-text', detail())).toBeNull();
    expect(byTestId('agent-repair-count', codexRow())).toBeNull();
    expect(codexRow().textContent).toContain(tn('agents.appliedCount', 1));
    // Nothing was offered to compare with a folder that is not there.
    expect(shell.named('preview_agent_conflict')).toHaveLength(0);
  });
});

describe('a missing link in Skills', () => {
  it('is applied again from its toggle, while an own folder\'s toggle opens the comparison', async () => {
    const onDisk = disk({ 'api-docs': { claude: free('claude'), codex: linkGone('codex') }, 'api-tests': { claude: free('claude'), codex: occupied('codex') } });
    const shell = agentsShell({
      skills_snapshot: () => onDisk.view(),
      command_skill_application: (args) => {
        onDisk.apply(String(args.centerId), args.agentId as 'codex');
        return { operationId: 'op', affected: [], value: onDisk.row(String(args.centerId)) };
      },
      preview_agent_conflict: () => new Promise(() => {}),
    });
    screen.restoreLists = stillLists();
    skillsView.data.value = onDisk.view();
    screen.root = await mount(h(SkillsArea, {}));
    const toggle = (name: string) => codexToggle(screen.root!, name)!;

    await act_(() => click(toggle('api-docs')));
    expect(shell.named('command_skill_application').map((call) => call.args)).toEqual([{ centerId: 'api-docs', agentId: 'codex', command: 'enable' }]);
    expect(byTestId('agent-conflict-dialog')).toBeNull();
    expect(toggle('api-docs').getAttribute('data-state')).toBe('enabled');

    await act_(() => click(toggle('api-tests')));
    expect(byTestId('agent-conflict-dialog')).not.toBeNull();
    expect(shell.named('command_skill_application')).toHaveLength(1);
  });

  it('offers in the detail Apply and Withdraw for a missing link, and Decide only for an own folder', async () => {
    const detailOf = (codex: Line) => ({
      id: 'pdf', name: 'pdf', artifactHash: 'h', contentHealth: 'ready', originalContents: [], document: null,
      versions: { state: 'available', versions: [] },
      source: {
        state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
        observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
      },
      applications: [{ agent: { ...claude, id: 'codex', displayName: 'Codex', displayNameKey: 'agent.codex.none' }, application: codex.application, revision: 'r1' }],
    });
    for (const [codex, decide] of [
      [linkGone('codex'), false],
      [occupied('codex'), true],
    ] as const) {
      const shown = await openSkillDetail({ skill_detail: () => detailOf(codex) }, () => snapshot([]), h(SkillDetailPanel, { onAttention: () => {} }));
      const card = byTestId('application-codex', shown.root)!;
      if (decide) {
        expect(byTestId('resolve-codex', card)!.textContent).toBe(t('conflict.decide'));
      } else {
        expect(byTestId('resolve-codex', card)).toBeNull();
        expect(byTestId('apply-codex', card)).not.toBeNull();
        expect(byTestId('withdraw-codex', card)).not.toBeNull();
        expect(byTestId('application-reason', card)!.textContent).toContain(t('error.entry_missing'));
      }
      await unmount(shown.root);
      stopShell();
    }
  });
});

describe('a batch applied to every agent', () => {
  it('repairs missing links and leaves out only the agents\' own folders as decisions', async () => {
    const onDisk = disk({
      // Only a link to repair: one request for every agent.
      'api-docs': { claude: free('claude'), codex: linkGone('codex') },
      // Codex's own folder: Claude Code alone gets it, Codex is a decision.
      'api-tests': { claude: free('claude'), codex: occupied('codex') },
      // Claude Code's own folder and Codex's link gone: Codex's link is put back.
      notes: { claude: occupied('claude'), codex: linkGone('codex') },
    });
    const shell = agentsShell({
      skills_snapshot: () => onDisk.view(),
      set_skill_applications: (args) => {
        const request = args.request as { centerId: string; target: { kind: string; agentId?: string } };
        for (const agentId of request.target.agentId ? [request.target.agentId] : ['claude', 'codex']) onDisk.apply(request.centerId, agentId as 'claude');
        return { operationId: 'op', affected: [], value: onDisk.row(request.centerId) };
      },
    });
    screen.restoreLists = stillLists();
    skillsView.data.value = onDisk.view();
    setChecked(['api-docs', 'api-tests', 'notes']);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(10);

    const sent = shell.named('set_skill_applications').map((call) => {
      const request = call.args.request as { centerId: string; target: { kind: string; agentId?: string }; revision: string };
      return [request.centerId, request.target.agentId ?? request.target.kind, request.revision];
    });
    expect(sent.sort()).toEqual([
      ['api-docs', 'all_detected', 'rev-api-docs'],
      ['api-tests', 'claude', 'rev-claude'],
      ['notes', 'codex', 'rev-codex'],
    ]);
    const decisions = allByTestId('batch-decision', screen.root!).map((entry) => entry.getAttribute('data-agent'));
    expect(decisions.sort()).toEqual(['claude', 'codex']);
    expect(allByTestId('batch-decision', screen.root!).map((entry) => entry.textContent).join(' ')).not.toContain('api-docs');
    expect(byTestId('batch-decisions', screen.root!)!.textContent).toContain(tn('skills.batchApplied', 3));
    const codexStates = ['api-docs', 'notes'].map((name) => codexToggle(screen.root!, name)!.getAttribute('data-state'));
    expect(codexStates).toEqual(['enabled', 'enabled']);
  });
});
