// An agent's skill folder on a disk with no room left (no space, or no file entries) cannot take
// the skill's link: the back end answers "link_creation_failed", and a request for every agent
// is refused whole for it. Applying to all agents then goes agent by agent, so the agent with
// room gets every skill, and the full one is named once with its folder and what to do. A single
// toggle refused so names the agent and its folder too, and the other agent's toggle still works.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, SkillsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { checked, setChecked, skillsView } from '../../src/state/skills';
import { formatList, language, t, tn } from '../../src/i18n';
import { fakeShell } from './fake_shell';
import { allByTestId, byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists } from './screen';
import { skillsScreens } from './skills_fixtures';

const screen = skillsScreens();

const described = (id: string, displayName: string, order: number, userSkillsPath: string): AgentDescriptor => ({
  id, displayName, displayNameKey: `test.${id}`, order, availability: { state: 'available' }, userSkillsPath, canCreateRoot: true,
});
const claude = described('claude', 'Claude Code', 0, '/home/u/.claude/skills');
const codex = described('codex', 'Codex', 1, '/home/u/.codex/skills');
type AgentId = 'claude' | 'codex';
const byId: Record<AgentId, AgentDescriptor> = { claude, codex };

// The agents' folders as the back end keeps them: Claude Code's is full, so every link made there
// fails, and a request for every agent makes no link in either while one fails.
function folders(names: string[]) {
  const linked: Record<AgentId, Set<string>> = { claude: new Set(), codex: new Set() };
  const line = (agentId: AgentId, name: string) => {
    const on = linked[agentId].has(name);
    return {
      agent: byId[agentId],
      application: { state: on ? 'enabled' : 'disabled', relationExists: on, reasonCode: null, actions: [on ? 'disable' : 'enable'], entryPath: `${byId[agentId].userSkillsPath}/${name}` },
      revision: `rev-${agentId}-${name}-${on}`,
    };
  };
  const row = (name: string) => ({ id: name, name, artifactHash: 'h', master: { revision: `rev-${name}` }, applications: [line('claude', name), line('codex', name)] });
  const view = (): SkillsView => ({ agents: [claude, codex], total: names.length, skills: names.map(row), storageIssues: [] }) as unknown as SkillsView;
  const link = (name: string, agentId: AgentId) => {
    if (agentId === 'claude') {
      throw { code: 'link_creation_failed', message: 'The link to the skill could not be made in the agent\'s folder.', retryable: false };
    }
    linked[agentId].add(name);
  };
  const shell = fakeShell({
    skills_snapshot: () => view(),
    discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
    extension_snapshot: () => ({ records: [], relationshipCounts: {} }),
    set_skill_applications: (args) => {
      const request = args.request as { centerId: string; target: { kind: string; agentId?: AgentId } };
      if (request.target.kind === 'all_detected') {
        // All or nothing: Claude Code's link fails, so Codex's is taken back.
        link(request.centerId, 'claude');
      } else {
        link(request.centerId, request.target.agentId!);
      }
      return { operationId: 'op', affected: [request.centerId], value: row(request.centerId) };
    },
    command_skill_application: (args) => {
      link(args.centerId as string, args.agentId as AgentId);
      return { operationId: 'op', affected: [args.centerId], value: row(args.centerId as string) };
    },
  });
  return { shell, view, linked: (agentId: AgentId) => [...linked[agentId]].sort() };
}

const skills = ['changelog-2', 'code-review-2', 'frontend-design', 'release-notes', 'spreadsheet'];

describe.each(['en', 'zh-CN'] as const)('applying to every agent while Claude Code\'s folder is full, in %s', (shown) => {
  it('gives Codex every skill and names Claude Code with its folder once', async () => {
    language.value = shown;
    const disk = folders(skills);
    screen.restoreLists = stillLists();
    skillsView.data.value = disk.view();
    setChecked(skills);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(12);

    expect(disk.linked('codex')).toEqual(skills);
    expect(disk.linked('claude')).toEqual([]);
    const refused = allByTestId('batch-refused', screen.root!);
    expect(refused.map((notice) => [notice.getAttribute('data-agent'), notice.getAttribute('data-code')])).toEqual([['claude', 'link_creation_failed']]);
    const paragraphs = refused[0].querySelectorAll('p').map((paragraph) => paragraph.textContent);
    expect(paragraphs[0]).toBe(tn('skills.batchRefused', skills.length, { agent: 'Claude Code', names: formatList(skills) }));
    expect(paragraphs[1]).toBe(t('application.linkCreationFailed', { agent: 'Claude Code', path: '/home/u/.claude/skills' }));
    // Not a failure of every skill for every agent, in words that name no agent.
    const failures = byTestId('batch-failures', screen.root!)!.textContent;
    expect(failures).not.toContain(tn('skills.batchFailed', skills.length, { names: formatList(skills) }));
    expect(failures).not.toContain(t('error.link_creation_failed'));
    expect(byTestId('error-notice', screen.root!)).toBeNull();
    // The skills stay chosen, to apply to Claude Code again once its disk has room.
    expect([...checked.value].sort()).toEqual(skills);
  });

  it('from a toggle, names Claude Code and its folder; Codex\'s toggle still links', async () => {
    language.value = shown;
    const disk = folders(['pdf']);
    screen.restoreLists = stillLists();
    skillsView.data.value = disk.view();
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('toggle-claude', screen.root!)!));
    await settle(8);
    const notice = byTestId('error-notice', screen.root!)!;
    expect([notice.getAttribute('data-code'), notice.getAttribute('data-agent')]).toEqual(['link_creation_failed', 'claude']);
    expect(notice.querySelector('p')!.textContent).toBe(t('application.linkCreationFailed', { agent: 'Claude Code', path: '/home/u/.claude/skills' }));
    await act_(() => click(byTestId('toggle-codex', screen.root!)!));
    await settle(8);
    expect(disk.linked('codex')).toEqual(['pdf']);
  });
});
