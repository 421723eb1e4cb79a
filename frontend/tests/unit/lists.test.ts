// The library list's filters and the rows a long list draws.
import { describe, expect, it } from 'vitest';
import { filterSkills } from '../../src/state/skills';
import { visibleRange } from '../../src/ui/VirtualList';
import type { AgentDescriptor, ApplicationStateName, SkillSummary } from '../../src/client/types';

const agent = (id: string): AgentDescriptor => ({
  id,
  displayName: id,
  displayNameKey: id,
  order: 0,
  availability: { state: 'available' },
  userSkillsPath: `/home/${id}`,
  canCreateRoot: true,
});

function skill(name: string, states: Record<string, ApplicationStateName>): SkillSummary {
  return {
    id: name,
    name,
    artifactHash: 'h',
    master: null,
    applications: Object.entries(states).map(([id, state]) => ({
      agent: agent(id),
      application: { state, relationExists: state === 'enabled', reasonCode: null, actions: [], entryPath: null },
      revision: '1',
    })),
  };
}

const library = [
  skill('pdf-review', { claude: 'enabled', codex: 'disabled' }),
  skill('Git-helper', { claude: 'disabled', codex: 'needs_attention' }),
  skill('docs', { claude: 'disabled', codex: 'disabled' }),
];

describe('library filters', () => {
  it.each([
    ['', 'all', 'all', ['docs', 'Git-helper', 'pdf-review']],
    ['GIT', 'all', 'all', ['Git-helper']],
    ['', 'claude', 'applied', ['pdf-review']],
    ['', 'codex', 'applied', []],
    ['', 'all', 'needs_attention', ['Git-helper']],
    ['', 'codex', 'not_applied', ['docs', 'pdf-review']],
    ['  pdf ', 'all', 'all', ['pdf-review']],
  ] as const)('search %j, agent %s, state %s', (text, agentId, state, names) => {
    expect(filterSkills(library, text, agentId, state).map((entry) => entry.name)).toEqual(names);
  });

  it('answers a 5,000-skill library by search at once', () => {
    const many = Array.from({ length: 5000 }, (_, index) => skill(`skill-${index}`, { claude: 'disabled' }));
    expect(filterSkills(many, 'skill-4999', 'all', 'all')).toHaveLength(1);
  });
});

describe('virtual list', () => {
  it.each([
    [0, 480, 48, 5000, [0, 16]],
    [48 * 1000, 480, 48, 5000, [994, 1016]],
    [48 * 4990, 480, 48, 5000, [4984, 5000]],
    [0, 480, 48, 3, [0, 3]],
    [0, 480, 48, 0, [0, 0]],
  ])('at %i in a %ipx view of %ipx rows (%i rows) draws %j', (top, view, height, count, range) => {
    expect(visibleRange(top, view, height, count)).toEqual(range);
  });
});
