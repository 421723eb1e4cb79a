// An agent whose skill folder refused a whole batch (its disk out of room for links) is named once
// with the sentence that says what to do; the skills it did not get are named only up to a few,
// and the rest counted, so that a batch of 75 does not put lines of names above that sentence.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, SkillsView } from '../../src/client/types';
import { SkillsArea, k_refused_named } from '../../src/areas/skills/SkillsArea';
import { setChecked, skillsView } from '../../src/state/skills';
import { formatList, language, t, tn } from '../../src/i18n';
import { fakeShell } from './fake_shell';
import { allByTestId, byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists } from './screen';
import { skillsScreens } from './skills_fixtures';

const screen = skillsScreens();

const claude: AgentDescriptor = {
  id: 'claude', displayName: 'Claude Code', displayNameKey: 'test.claude', order: 0, availability: { state: 'available' },
  userSkillsPath: '/home/u/.claude/skills', canCreateRoot: true,
};

// A library whose every skill Claude Code's full folder refuses.
function fullFolder(names: string[]) {
  const row = (name: string) => ({
    id: name, name, artifactHash: 'h', master: { revision: `rev-${name}` },
    applications: [{
      agent: claude,
      application: { state: 'disabled', relationExists: false, reasonCode: null, actions: ['enable'], entryPath: `/home/u/.claude/skills/${name}` },
      revision: `rev-claude-${name}`,
    }],
  });
  const view = (): SkillsView => ({ agents: [claude], total: names.length, skills: names.map(row), storageIssues: [] }) as unknown as SkillsView;
  const refuse = () => {
    throw { code: 'link_creation_failed', message: 'The link to the skill could not be made in the agent\'s folder.', retryable: false };
  };
  fakeShell({
    skills_snapshot: () => view(),
    discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
    extension_snapshot: () => ({ records: [], relationshipCounts: {} }),
    set_skill_applications: refuse,
    command_skill_application: refuse,
  });
  return view;
}

const skillNames = (count: number) => Array.from({ length: count }, (_, index) => `skill-${String(index + 1).padStart(2, '0')}`);

async function applyAll(names: string[]) {
  const view = fullFolder(names);
  screen.restoreLists = stillLists();
  skillsView.data.value = view();
  setChecked(names);
  screen.root = await mount(h(SkillsArea, {}));
  await act_(() => click(byTestId('batch-apply', screen.root!)!));
  await settle(40);
  const refused = allByTestId('batch-refused', screen.root!);
  expect(refused.map((notice) => notice.getAttribute('data-code'))).toEqual(['link_creation_failed']);
  return refused[0].querySelectorAll('p').map((paragraph) => paragraph.textContent);
}

describe.each(['en', 'zh-CN'] as const)('an agent that refused a batch, in %s', (shown) => {
  it(`names ${k_refused_named} of 75 skills and counts the 65 more`, async () => {
    language.value = shown;
    const names = skillNames(75);
    const [first, second] = await applyAll(names);
    expect(k_refused_named).toBe(10);
    const listed = formatList([...names.slice(0, 10), tn('skills.moreNames', 65)]);
    expect(first).toBe(tn('skills.batchRefused', 75, { agent: 'Claude Code', names: listed }));
    expect(first).toContain(shown === 'en' ? 'and 65 more' : '另外 65 个');
    for (const name of names.slice(10)) expect(first).not.toContain(name);
    expect(second).toBe(t('application.linkCreationFailed', { agent: 'Claude Code', path: '/home/u/.claude/skills' }));
  });

  it.each([1, 10, 11])('names the skills of a batch of %i up to the limit', async (count) => {
    language.value = shown;
    const names = skillNames(count);
    const [first] = await applyAll(names);
    const listed = count <= 10 ? formatList(names) : formatList([...names.slice(0, 10), tn('skills.moreNames', count - 10)]);
    expect(first).toBe(tn('skills.batchRefused', count, { agent: 'Claude Code', names: listed }));
  });
});
