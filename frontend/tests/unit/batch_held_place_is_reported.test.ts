// Something of an agent's own in a skill's place that is no folder to decide on (the skill's
// link replaced while it was applied, or a file): a batch applying to every agent leaves that
// agent out and says so, in the words of the skill's detail, while the other agents get the
// skill. The Agents area's count of the library's links tells the replaced ones apart.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { selectedAgentId } from '../../src/state/agents';
import { checked, setChecked, skillsView } from '../../src/state/skills';
import { formatList, language, t, tn } from '../../src/i18n';
import { allByTestId, byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists } from './screen';
import { agentsShell, library, line, occupied, skillsScreens } from './skills_fixtures';

const screen = skillsScreens();

// Applied to the agent, and its link replaced by a folder of the agent's own.
const replaced = (agentId: string) =>
  line(agentId, 'unavailable', { relationExists: true, reasonCode: 'target_occupied', actions: ['disable', 'reveal'], entryPath: `/h/.${agentId}/skills/x` });
// A file of the agent's own where the skill would go.
const ownFile = (agentId: string) => line(agentId, 'unavailable', { reasonCode: 'target_occupied', actions: ['reveal'] });
const applied = (agentId: string) => line(agentId, 'enabled', { relationExists: true, actions: ['disable'], entryPath: `/h/.${agentId}/skills/x` });
const free = (agentId: string) => line(agentId, 'disabled', { actions: ['enable'] });

type Line = ReturnType<typeof line>;

function disk(initial: Record<string, Record<'claude' | 'codex', Line>>) {
  const now = structuredClone(initial);
  const view = (): SkillsView => library(Object.entries(now).map(([id, lines]) => ({ id, applications: [lines.claude, lines.codex] })));
  const apply = (id: string, agentId: 'claude' | 'codex') => {
    if (now[id][agentId].application.reasonCode !== 'target_occupied') now[id][agentId] = applied(agentId);
  };
  return { view, row: (id: string) => view().skills.find((skill) => skill.id === id), apply };
}

describe.each(['en', 'zh-CN'] as const)('a batch applied to every agent, in %s', (shown) => {
  it("says where something of the agent's own kept the skill out, and what to do", async () => {
    language.value = shown;
    const onDisk = disk({
      // Claude Code has it; Codex's link was replaced by a folder of Codex's own.
      brand: { claude: applied('claude'), codex: replaced('codex') },
      // A file of Codex's own: Claude Code gets the skill all the same.
      notes: { claude: free('claude'), codex: ownFile('codex') },
      // A folder of Codex's own to decide on, as before.
      pdf: { claude: free('claude'), codex: occupied('codex') },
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
    setChecked(['brand', 'notes', 'pdf']);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(10);

    const sent = shell.named('set_skill_applications').map((call) => {
      const request = call.args.request as { centerId: string; target: { agentId?: string; kind: string } };
      return `${request.centerId}:${request.target.agentId ?? request.target.kind}`;
    });
    expect(sent.sort()).toEqual(['notes:claude', 'pdf:claude']);

    const held = byTestId('batch-held', screen.root!)!;
    expect(held.querySelector('p')!.textContent).toBe(tn('skills.batchHeld', 2));
    const places = allByTestId('batch-held-place', held).map((entry) => entry.textContent);
    expect(places).toEqual([
      t('skills.batchHeldPlace', { name: 'brand', reason: t('application.occupiedRecorded', { agent: 'codex' }) }),
      t('skills.batchHeldPlace', { name: 'notes', reason: t('application.heldByOther', { agent: 'codex' }) }),
    ]);
    // The code only under the details; no skill is said to have failed as a whole.
    expect(byTestId('error-code', held)!.textContent).toContain('target_occupied');
    expect(byTestId('batch-failures', screen.root!)!.textContent).not.toContain(tn('skills.batchFailed', 2, { names: formatList(['brand', 'notes']) }));
    expect(byTestId('error-notice', screen.root!)).toBeNull();
    // The own folder stays a decision, and the skills some agent got are counted.
    expect(allByTestId('batch-decision', screen.root!).map((entry) => entry.getAttribute('data-agent'))).toEqual(['codex']);
    expect(byTestId('batch-decisions', screen.root!)!.textContent).toContain(tn('skills.batchApplied', 2));
    // Its two sentences as each language writes two sentences.
    for (const [shown, gap] of [['en', ' '], ['zh-CN', '']] as const) {
      await act_(() => (language.value = shown));
      expect(byTestId('batch-decisions', screen.root!)!.querySelector('p')!.textContent).toBe(`${tn('skills.batchApplied', 2)}${gap}${tn('skills.decisionsLeft', 1)}`);
    }
    language.value = 'en';
    // What is left to do keeps the skills chosen.
    expect([...checked.value].sort()).toEqual(['brand', 'notes', 'pdf']);
  });
});

describe.each(['en', 'zh-CN'] as const)("the Agents area's links of the library, in %s", (shown) => {
  it('counts the replaced link as one and says why it is not applied', async () => {
    language.value = shown;
    const view = library([
      { id: 'a-one', applications: [applied('claude'), applied('codex')] },
      { id: 'b-two', applications: [applied('claude'), replaced('codex')] },
      { id: 'c-three', applications: [applied('claude'), line('codex', 'needs_attention', { relationExists: true, reasonCode: 'entry_missing', actions: ['enable', 'disable'] })] },
    ]);
    agentsShell({ skills_snapshot: () => view });
    screen.restoreLists = stillLists();
    skillsView.data.value = view;
    selectedAgentId.value = 'codex';
    screen.root = await mount(h(AgentsArea, {}));
    const detail = byTestId('agent-detail', screen.root!)!;
    const codexRow = screen.root!.querySelector('[data-testid="agent-row"][data-agent="codex"]')!;

    // One applied, one to repair, one replaced: three links of the library's.
    expect(codexRow.textContent).toContain(tn('agents.appliedCount', 1));
    expect(byTestId('agent-applied', detail)!.querySelector('h3')!.textContent).toContain('3');
    expect(byTestId('agent-repairs-text', detail)!.textContent).toBe(tn('agents.repairsText', 1, { agent: 'codex' }));
    expect(byTestId('agent-replaced-text', detail)!.textContent).toBe(tn('agents.replacedText', 1, { agent: 'codex' }));
    // Claude Code's links are all applied: nothing to explain there.
    await act_(() => (selectedAgentId.value = 'claude'));
    expect(byTestId('agent-replaced-text', screen.root!)).toBeNull();
  });
});
