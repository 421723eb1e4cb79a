// What the agents area puts together from the other views, and how it finds the saved
// originals without reading every skill's detail again.
import { afterEach, describe, expect, it } from 'vitest';
import type { AgentDescriptor, ApplicationStateName, ExtensionRecord, SkillSummary } from '../../src/client/types';
import { conflictsOf, originalCandidates, originals, originalsOf, scanOriginals, summarizeAgent } from '../../src/state/agents';
import { skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';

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

const extension = (id: string, agentId: string, change: Partial<ExtensionRecord> = {}): ExtensionRecord => ({
  id,
  agentId,
  name: id,
  publisher: 'p',
  version: '1',
  packageHash: 'h',
  wasmHash: 'w',
  bundled: false,
  enabled: true,
  removed: false,
  permissions: [],
  requestedPermissions: [],
  lastGoodVersion: null,
  lastGoodHash: null,
  lastGoodPackageHash: null,
  diagnostic: null,
  ...change,
});

afterEach(() => {
  stopShell();
  skillsView.data.value = null;
});

describe('an agent summary', () => {
  const skills = [
    skill('a', { claude: ['enabled', 'r1'], codex: ['needs_attention', 'r2'] }),
    skill('b', { claude: ['needs_attention', 'r3'], codex: ['disabled', 'r4'] }),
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
  });
});
