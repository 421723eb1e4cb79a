// What the agents area puts together from the other views, and how it finds the saved
// originals without reading every skill's detail again; an agent left out, or whose program
// went missing, keeps its row.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, ApplicationStateName, DiscoverySnapshot, ExtensionRecord, SkillSummary, SkillsView } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { discoveryView } from '../../src/state/discovery';
import { language, t, tn } from '../../src/i18n';
import { allByTestId, byTestId, click, MiniElement } from './mini_dom';
import { area } from '../../src/state/app';
import { extensionsView, selectedExtensionId } from '../../src/state/extensions';
import { act_, mount, unmount } from './screen';
import { conflictsOf, originalCandidates, originals, originalsOf, programs, scanOriginals, selectedAgentId, agentSummaries, summarizeAgent, unreadForOriginals } from '../../src/state/agents';
import { leaveAsItIs, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { extensionRecord } from './extension_fixtures';

const agent = (id: string): AgentDescriptor => ({
  id,
  displayName: id,
  displayNameKey: id,
  order: 0,
  availability: { state: 'available' },
  userSkillsPath: `/home/.${id}/skills`,
  canCreateRoot: true,
});

function skill(id: string, states: Record<string, [ApplicationStateName, string]>, linked = false): SkillSummary {
  return {
    id,
    name: `skill-${id}`,
    artifactHash: `hash-${id}`,
    master: null,
    applications: Object.entries(states).map(([agentId, [state, revision]]) => ({
      agent: agent(agentId),
      application: { state, relationExists: linked || state === 'enabled', reasonCode: null, actions: [], entryPath: `/e/${id}` },
      revision,
    })),
  };
}

const extension = (id: string, agentId: string, change: Partial<ExtensionRecord> = {}) =>
  extensionRecord(id, { agentId, publisher: 'p', version: '1', packageHash: 'h', bundled: false, ...change });

afterEach(() => {
  stopShell();
  skillsView.data.value = null;
});

// The agents area over the library and found skills as set, with the given agent chosen; `close`
// takes it down again.
async function openAgents(agentId: string) {
  fakeShell({
    extension_snapshot: () => ({ records: [], relationshipCounts: {} }),
    subagents_snapshot: () => ({ agents: [], subagents: [] }),
    description_translation_agents: () => [],
    skills_snapshot: () => skillsView.data.value,
    skill_detail: () => ({ originalContents: [] }),
  });
  const measuring = globalThis.ResizeObserver;
  globalThis.ResizeObserver = class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;
  selectedAgentId.value = agentId;
  const root = await mount(h(AgentsArea, {}));
  const close = async () => {
    await unmount(root);
    globalThis.ResizeObserver = measuring;
  };
  return { root, close };
}

describe('an agent summary', () => {
  // An agent's own folder of other content where the skill would go.
  const ownFolder = (entry: SkillSummary, agentId: string) => {
    const line = entry.applications.find((application) => application.agent.id === agentId)!;
    line.application = { ...line.application, reasonCode: 'target_occupied', contentRelation: 'different', actions: ['reveal'] };
    return entry;
  };
  const skills = [
    ownFolder(skill('a', { claude: ['enabled', 'r1'], codex: ['unavailable', 'r2'] }), 'codex'),
    ownFolder(skill('b', { claude: ['unavailable', 'r3'], codex: ['disabled', 'r4'] }), 'claude'),
    skill('c', { claude: ['enabled', 'r5'] }),
  ];

  it('counts the applied skills and lists the conflicts of that agent only', () => {
    const summary = summarizeAgent(agent('claude'), skills, [], [], [], null);
    expect(summary.applied).toBe(2);
    expect(summary.conflicts.map((conflict) => conflict.skill.id)).toEqual(['b']);
    expect(conflictsOf(skills, 'codex').map((conflict) => conflict.skill.id)).toEqual(['a']);
    expect(summary.references).toBeNull();
  });

  it("counts the agent's own folder of other content in the skill's place as a conflict", () => {
    const occupied = (relation?: 'same' | 'different') => {
      const entry = skill(relation ?? 'file', { claude: ['unavailable', 'r6'] });
      entry.applications[0].application = {
        ...entry.applications[0].application,
        reasonCode: 'target_occupied',
        actions: ['reveal'],
        contentRelation: relation,
      };
      return entry;
    };
    const found = conflictsOf([occupied('different'), occupied(), skill('d', { claude: ['unavailable', 'r7'] })], 'claude');
    expect(found.map((conflict) => conflict.skill.id)).toEqual(['different']);
  });

  it('names the enabled agent extension of the agent, not a source provider or a removed one', () => {
    const records = [
      extension('source.x', 'claude', { capability: 'source-provider.v1' }),
      extension('agent.old', 'claude', { removed: true, enabled: false }),
      extension('agent.claude', 'claude'),
    ];
    const summary = summarizeAgent(agent('claude'), skills, records, [], [], { claude: 4 });
    expect(summary.extension?.id).toBe('agent.claude');
    expect(summary.references).toBe(4);
    expect(summarizeAgent(agent('codex'), skills, records, [], [], {}).references).toBe(0);
  });
});

describe('saved originals', () => {
  it('looks only at skills applied to the agent or still linked there', () => {
    const skills = [
      skill('a', { claude: ['enabled', 'r1'] }),
      skill('b', { claude: ['disabled', 'r2'] }),
      skill('c', { claude: ['needs_attention', 'r3'] }, true),
      skill('d', { codex: ['enabled', 'r4'] }),
    ];
    expect(originalCandidates(skills, 'claude').map((entry) => entry.id)).toEqual(['a', 'c']);
  });

  it('reads a detail again only when the application changed or it listed an original', async () => {
    const original = { id: 'o-1', centerId: 'a', agentId: 'claude', entryPath: '/e/a', createdAt: 1 };
    const shell = fakeShell({
      skill_detail: (args) => ({ originalContents: args.centerId === 'a' ? [original] : [] }),
    });
    skillsView.data.value = {
      agents: [agent('claude')],
      total: 2,
      skills: [skill('a', { claude: ['enabled', 'r1'] }), skill('b', { claude: ['enabled', 'r2'] })],
      storageIssues: [],
    };
    await scanOriginals('claude');
    expect(originalsOf('claude', originals.value)).toEqual([original]);
    expect(originalsOf('codex', originals.value)).toEqual([]);
    await scanOriginals('claude');
    const read = shell.named('skill_detail').map((call) => call.args.centerId);
    expect(read).toEqual(['a', 'b', 'a']);

    skillsView.data.value = { ...skillsView.data.value, skills: [skill('a', { claude: ['enabled', 'r1'] }), skill('b', { claude: ['enabled', 'r9'] })] };
    await scanOriginals('claude');
    expect(shell.named('skill_detail').map((call) => call.args.centerId).slice(3)).toEqual(['a', 'b']);

    // Withdrawn, the skill keeps its original: the agent still lists it, as read again.
    skillsView.data.value = { ...skillsView.data.value, skills: [skill('a', { claude: ['disabled', 'r10'] }), skill('b', { claude: ['disabled', 'r11'] })] };
    await scanOriginals('claude');
    expect(originalsOf('claude', originals.value)).toEqual([original]);
    expect(shell.named('skill_detail').map((call) => call.args.centerId).slice(5)).toEqual(['a']);
  });
});

describe('saved originals of skills withdrawn before the page read them', () => {
  it('are found by looking through the skills not applied, on asking', async () => {
    const kept = { id: 'o-wb', centerId: 'wb', agentId: 'claude', entryPath: '/e/b', createdAt: 2 };
    const shell = fakeShell({ skill_detail: (args) => ({ originalContents: args.centerId === 'wb' ? [kept] : [] }) });
    skillsView.data.value = {
      agents: [agent('claude')],
      total: 2,
      skills: [skill('wa', { claude: ['enabled', 'r1'] }), skill('wb', { claude: ['disabled', 'r2'] })],
      storageIssues: [],
    };
    await scanOriginals('claude');
    expect(originalsOf('claude', originals.value)).toEqual([]);
    expect(unreadForOriginals('claude')).toEqual(['wb']);
    await scanOriginals('claude', 4, true);
    expect(originalsOf('claude', originals.value)).toEqual([kept]);
    expect(unreadForOriginals('claude')).toEqual([]);
    // The scan the page makes on its own keeps it.
    await scanOriginals('claude');
    expect(originalsOf('claude', originals.value)).toEqual([kept]);
    expect(shell.named('skill_detail').map((call) => call.args.centerId).slice(0, 2)).toEqual(['wa', 'wb']);
  });
});

describe('saved originals of several agents', () => {
  it('are read once for all the agents a skill is applied to', async () => {
    const shell = fakeShell({ skill_detail: () => ({ originalContents: [] }) });
    skillsView.data.value = {
      agents: [agent('claude'), agent('codex')],
      total: 2,
      skills: [skill('x1', { claude: ['enabled', 'r1'], codex: ['enabled', 'r2'] }), skill('x2', { claude: ['enabled', 'r3'], codex: ['disabled', 'r4'] })],
      storageIssues: [],
    };
    await scanOriginals('claude');
    await scanOriginals('codex');
    expect(shell.named('skill_detail').map((call) => call.args.centerId)).toEqual(['x1', 'x2']);
  });
});

describe('an agent left out through a link', () => {
  it('keeps its row, says why and shows its own skills without a way to change them', async () => {
    const left: AgentDescriptor = { ...agent('codex'), displayName: 'Codex', availability: { state: 'unavailable', code: 'unsafe_root' } as AgentDescriptor['availability'] };
    skillsView.data.value = { agents: [agent('claude')], total: 0, skills: [], storageIssues: [], leftOutAgents: [left] } as SkillsView;
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [],
      sources: [{
        id: 's-codex', provider_id: 'agent-filesystem', metadata: { agentId: 'codex', agentSourceKind: 'user' },
        items: [{ id: 'i-notes', name: 'notes', decision: 'pending', kind: 'skill', relative_path: 'notes', source_id: 's-codex', source_provider_id: 'agent-filesystem', source_name: 'Codex', name_conflict: false, content_hash: 'h', read_token: {} }],
      }],
    } as unknown as DiscoverySnapshot;
    const { root, close } = await openAgents('codex');
    expect(agentSummaries.value.map((summary) => [summary.agent.id, summary.leftOut])).toEqual([['claude', false], ['codex', true]]);
    expect(root.textContent).toContain(t('agents.leftOutCount', { count: '1' }));
    const detail = byTestId('agent-detail', root)!;
    expect(byTestId('agent-state', detail)!.textContent).toContain(t('leftOut.unsafe_root', { agent: 'Codex' }));
    expect(allByTestId('agent-own-skill', detail).map((item) => item.getAttribute('data-skill'))).toEqual(['notes']);
    expect(detail.querySelectorAll('button').length).toBe(0);
    expect(byTestId('agent-conflicts', detail)).toBeNull();
    const intro = t('agents.ownSkillsReadOnly', { agent: 'Codex' });
    expect(byTestId('agent-own-skills', detail)!.textContent).toContain(intro);
    // With none read, it says so, and not that it shows them.
    await act_(() => (discoveryView.data.value = { ...discoveryView.data.value!, sources: [{ ...discoveryView.data.value!.sources[0], items: [] }] }));
    expect(byTestId('agent-own-skills', detail)!.textContent).not.toContain(intro);
    expect(byTestId('agent-own-none', detail)).not.toBeNull();
    await close();
    selectedAgentId.value = null;
    discoveryView.data.value = null;
  });
});

// The Agents area over a registry, with the other reads it makes answered empty.
function agentsAreaShell(registry: Record<string, unknown>) {
  return fakeShell({
    extension_snapshot: () => registry,
    subagents_snapshot: () => ({ agents: [], subagents: [] }),
    description_translation_agents: () => [],
    skills_snapshot: () => skillsView.data.value,
    skill_detail: () => ({ originalContents: [] }),
    discovery_snapshot: () => ({ providers: [], operations: [], descriptionTranslations: [], sources: [] }),
  });
}

describe('an agent whose program went missing', () => {
  it.each(['en', 'zh-CN'] as const)('keeps its row while the library knows it, says why and how to bring it back (%s)', async (shown) => {
    language.value = shown;
    const codex = { ...agent('codex'), displayName: 'Codex', displayNameKey: 'codex-name' };
    skillsView.data.value = { agents: [agent('claude'), codex], total: 0, skills: [], storageIssues: [] } as SkillsView;
    agentsAreaShell({
      revision: 1,
      records: [extension('agent.claude', 'claude'), extension('agent.codex', 'codex', { name: 'Codex' }), extension('agent.opencode', 'opencode', { name: 'OpenCode' }), extension('agent.openclaw', 'openclaw', { name: 'OpenClaw' })],
      activeIds: ['agent.claude', 'agent.codex', 'agent.opencode', 'agent.openclaw'],
      pendingIds: [],
      // OpenCode was never used here; OpenClaw's folder was read as a source at an earlier start.
      relationshipCounts: { codex: 2, openclaw: 1 },
      sourceRelationshipCounts: {},
    });
    const measuring = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;
    const root = await mount(h(AgentsArea, {}));
    expect(agentSummaries.value.map((summary) => [summary.agent.id, summary.missing])).toEqual([['claude', false], ['codex', false], ['openclaw', true]]);

    // Codex's program leaves the PATH: the skills view lists it no more.
    await act_(() => (skillsView.data.value = { ...skillsView.data.value!, agents: [agent('claude')] }));
    expect(agentSummaries.value.map((summary) => [summary.agent.id, summary.missing])).toEqual([['claude', false], ['codex', true], ['openclaw', true]]);
    expect(root.textContent).toContain(t('agents.detectedCount', { count: '1' }));

    await act_(() => (selectedAgentId.value = 'codex'));
    let detail = byTestId('agent-detail', root)!;
    expect(byTestId('agent-name', detail)!.textContent).toBe('Codex');
    expect(detail.textContent).toContain(t('agents.missingRow'));
    expect(byTestId('agent-state', detail)!.textContent).toContain(t('agentState.agent_not_found'));
    expect(byTestId('agent-skill-folder', detail)!.textContent).toBe('/home/.codex/skills');
    expect(byTestId('agent-program-missing', detail)!.textContent).toContain(t('agents.missingText', { agent: 'Codex' }));
    expect(byTestId('agent-missing-look-again', detail)).not.toBeNull();
    expect(byTestId('agent-conflicts', detail)).toBeNull();

    // One whose extension is refused the check of its program is out of use for that, not for a
    // program gone: the way back is the permission, not a new installation.
    await act_(() => {
      const view = extensionsView.data.value!;
      extensionsView.data.value = {
        ...view,
        records: view.records.map((record) =>
          record.id === 'agent.codex' ? { ...record, requestedPermissions: ['file_sources', 'cli_probe'], permissions: ['file_sources'] } : record,
        ),
      };
    });
    detail = byTestId('agent-detail', root)!;
    expect(detail.textContent).toContain(t('agents.probeWithheldRow'));
    expect(byTestId('agent-state', detail)!.textContent).toContain(t('agents.probeWithheldState'));
    expect(byTestId('agent-program-missing', detail)).toBeNull();
    await act_(() => (programs.value = [{ agentId: 'codex', displayName: 'Codex', available: false, unavailableReason: 'agent_unavailable', supportedOutputFormats: [] }]));
    expect(byTestId('agent-program', detail)!.textContent).toContain(t('agents.programNotChecked'));
    expect(byTestId('agent-program', detail)!.textContent).not.toContain(t('agents.programReason.agent_unavailable'));
    await act_(() => (programs.value = []));
    expect(byTestId('agent-probe-withheld', detail)!.textContent).toContain(t('agents.probeWithheldText', { agent: 'Codex', permission: t('permission.cli_probe') }));
    await act_(() => click(byTestId('agent-probe-open-extensions', detail)!));
    expect(area.value).toBe('extensions');
    expect(selectedExtensionId.value).toBe('agent.codex');
    area.value = 'agents';

    // One not listed since the page started is named by its extension; its folder is not known.
    await act_(() => (selectedAgentId.value = 'openclaw'));
    detail = byTestId('agent-detail', root)!;
    expect(byTestId('agent-name', detail)!.textContent).toBe('OpenClaw');
    expect(byTestId('agent-skill-folder', detail)!.textContent).toBe(t('agents.folderNotKnown'));
    await unmount(root);
    globalThis.ResizeObserver = measuring;
    selectedAgentId.value = null;
    discoveryView.data.value = null;
    language.value = 'en';
  });
});

describe('an agent whose extension does not run', () => {
  it.each([
    ['disabled', { enabled: false }, [], 'disabled'],
    ['removed', { enabled: false, removed: true }, [], 'removed'],
    ['enabled since the start', {}, ['agent.codex'], 'not_running'],
  ] as const)('keeps its row while the library knows it (%s), with the way to Extensions', async (_what, change, pending, off) => {
    for (const shown of ['en', 'zh-CN'] as const) {
      language.value = shown;
      skillsView.data.value = { agents: [agent('claude')], total: 0, skills: [], storageIssues: [] } as unknown as SkillsView;
      agentsAreaShell({
        revision: 1,
        records: [extension('agent.claude', 'claude'), extension('agent.codex', 'codex', { name: 'Codex', ...change }), extension('agent.opencode', 'opencode', { enabled: false })],
        activeIds: ['agent.claude'],
        pendingIds: [...pending],
        // OpenCode was never used here: it has no row.
        relationshipCounts: { codex: 3 },
        sourceRelationshipCounts: {},
      });
      const measuring = globalThis.ResizeObserver;
      globalThis.ResizeObserver = class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;
      const root = await mount(h(AgentsArea, {}));
      expect(agentSummaries.value.map((summary) => [summary.agent.id, summary.extensionOff])).toEqual([['claude', null], ['codex', off]]);
      await act_(() => (selectedAgentId.value = 'codex'));
      const detail = byTestId('agent-detail', root)!;
      expect(byTestId('agent-name', detail)!.textContent).toBe('Codex');
      expect(detail.textContent).toContain(t(`agents.offRow.${off}`));
      expect(byTestId('agent-availability', detail)!.textContent).toContain(t('agents.notInUseBadge'));
      expect(byTestId('agent-program-missing', detail)).toBeNull();
      expect(byTestId('agent-extension-off', detail)!.textContent).toContain(t(`agents.offText.${off}`, { agent: 'Codex' }));
      await act_(() => click(byTestId('agent-off-open-extensions', detail)!));
      expect(area.value).toBe('extensions');
      expect(selectedExtensionId.value).toBe('agent.codex');
      await unmount(root);
      globalThis.ResizeObserver = measuring;
      selectedAgentId.value = null;
      area.value = 'agents';
    }
    language.value = 'en';
  });
});

describe("an agent's own folder the user chose to leave as it is", () => {
  it('asks for no decision any more, and still offers to decide', async () => {
    const entry = skill('b', { claude: ['unavailable', 'r3'] });
    entry.applications[0].application = { ...entry.applications[0].application, reasonCode: 'target_occupied', contentRelation: 'different', actions: ['reveal'] };
    skillsView.data.value = { agents: [agent('claude')], total: 1, skills: [entry], storageIssues: [] } as SkillsView;
    // The list draws the rows that fit its height.
    Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true });
    const { root, close } = await openAgents('claude');
    const row = () => root.querySelector('[data-testid="agent-row"][data-agent="claude"]')!;
    expect(row().textContent).toContain(tn('agents.conflictCount', 1));
    expect(byTestId('conflict-left', root)).toBeNull();
    await act_(() => leaveAsItIs('b', 'claude'));
    expect(row().textContent).not.toContain(tn('agents.conflictCount', 1));
    expect(byTestId('conflict-left', root)!.textContent).toBe(t('agents.conflictLeft', { agent: 'claude' }));
    expect(byTestId('decide-conflict', root)).not.toBeNull();
    await close();
    delete (MiniElement.prototype as { clientHeight?: number }).clientHeight;
  });
});
