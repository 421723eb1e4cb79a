// One agent's skill folder that cannot be written (or leads nowhere) makes the back end refuse a
// request for every agent as a whole. Applying to all agents then goes agent by agent: the
// writable agent gets every skill, and the refused agent is named once, with its skill folder,
// the skills it did not get and what to do. A single change refused so names the agent and the
// folder too, in both languages.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, SkillsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { checked, detail, selectSkill, setChecked, skillsView } from '../../src/state/skills';
import { formatList, language, t, tn } from '../../src/i18n';
import { fakeShell } from './fake_shell';
import { allByTestId, byTestId, click, dispatch, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists } from './screen';
import { skillsScreens } from './skills_fixtures';

const screen = skillsScreens();

const describedAgent = (id: string, displayName: string, order: number, userSkillsPath: string): AgentDescriptor => ({
  id,
  displayName,
  displayNameKey: `test.${id}`,
  order,
  availability: { state: 'available' },
  userSkillsPath,
  canCreateRoot: true,
});
const claude = describedAgent('claude', 'Claude Code', 0, '/h/.claude/skills');
const opencode = describedAgent('opencode', 'OpenCode', 1, '/h/.config/opencode/skills');
const agentsById: Record<string, AgentDescriptor> = { claude, opencode };

type AgentId = 'claude' | 'opencode';
const free = (agentId: AgentId, skill: string) => ({
  agent: agentsById[agentId],
  application: { state: 'disabled', relationExists: false, reasonCode: null, actions: ['enable'], entryPath: `${agentsById[agentId].userSkillsPath}/${skill}` },
  revision: `rev-${agentId}-${skill}`,
});
const applied = (agentId: AgentId, skill: string) => ({
  ...free(agentId, skill),
  application: { ...free(agentId, skill).application, state: 'enabled', relationExists: true, actions: ['disable'] },
});

// The library as the back end keeps it: OpenCode's folder refuses every change with `code`,
// and a request for every agent is refused as a whole while it does.
function backEnd(names: string[], code: string) {
  const now = new Map(names.map((name) => [name, { claude: free('claude', name), opencode: free('opencode', name) }]));
  const row = (name: string) => ({ id: name, name, artifactHash: 'h', master: { revision: `rev-${name}` }, applications: [now.get(name)!.claude, now.get(name)!.opencode] });
  const view = (): SkillsView => ({ agents: [claude, opencode], total: names.length, skills: names.map(row), storageIssues: [] }) as unknown as SkillsView;
  const refuse = () => {
    throw { code, message: 'refused', retryable: false };
  };
  const apply = (name: string, agentId: AgentId) => {
    if (agentId === 'opencode') refuse();
    now.get(name)![agentId] = applied(agentId, name);
    return { operationId: 'op', affected: [name], value: row(name) };
  };
  const shell = fakeShell({
    skills_snapshot: () => view(),
    discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
    extension_snapshot: () => ({ records: [], relationshipCounts: {} }),
    skill_detail: (args) => ({
      ...row(args.centerId as string), contentHealth: 'ready', originalContents: [], document: null,
      versions: { state: 'available', versions: [] },
      source: { state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null, observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null },
    }),
    set_skill_applications: (args) => {
      const request = args.request as { centerId: string; target: { kind: string; agentId?: AgentId } };
      if (request.target.kind === 'all_detected') refuse();
      return apply(request.centerId, request.target.agentId!);
    },
    command_skill_application: (args) => apply(args.centerId as string, args.agentId as AgentId),
  });
  const sent = () =>
    shell.named('set_skill_applications').map((call) => {
      const request = call.args.request as { centerId: string; target: { kind: string; agentId?: string } };
      return `${request.centerId}:${request.target.agentId ?? request.target.kind}`;
    });
  const has = (agentId: AgentId) => names.filter((name) => now.get(name)![agentId].application.state === 'enabled');
  return { shell, view, sent, has };
}

const skills = ['docs', 'pdf', 'review'];

describe.each(['en', 'zh-CN'] as const)('applying to every agent while one agent\'s skill folder cannot be written, in %s', (shown) => {
  it('gives the writable agent every skill and names the refused agent with its folder', async () => {
    language.value = shown;
    const onDisk = backEnd(skills, 'agent_root_unwritable');
    screen.restoreLists = stillLists();
    skillsView.data.value = onDisk.view();
    setChecked(skills);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(12);

    // Refused for all agents, then asked agent by agent: Claude Code got each skill.
    expect(onDisk.sent().filter((entry) => entry.endsWith(':all_detected')).sort()).toEqual(skills.map((name) => `${name}:all_detected`));
    expect(onDisk.sent().filter((entry) => entry.endsWith(':claude')).sort()).toEqual(skills.map((name) => `${name}:claude`));
    expect(onDisk.has('claude')).toEqual(skills);
    expect(onDisk.has('opencode')).toEqual([]);

    // One notice for OpenCode, with its folder, the skills it did not get and what to do.
    const refused = allByTestId('batch-refused', screen.root!);
    expect(refused.map((notice) => [notice.getAttribute('data-agent'), notice.getAttribute('data-code')])).toEqual([['opencode', 'agent_root_unwritable']]);
    const paragraphs = refused[0].querySelectorAll('p').map((paragraph) => paragraph.textContent);
    expect(paragraphs[0]).toBe(tn('skills.batchRefused', 3, { agent: 'OpenCode', names: formatList(skills) }));
    expect(paragraphs[1]).toBe(t('application.rootUnwritable', { agent: 'OpenCode', path: '/h/.config/opencode/skills' }));
    expect(paragraphs[1]).toContain('/h/.config/opencode/skills');
    expect(byTestId('error-code', refused[0])!.textContent).toContain('agent_root_unwritable');
    // Not said to have failed as a whole, nor in the words that name no agent.
    const failures = byTestId('batch-failures', screen.root!)!.textContent;
    expect(failures).not.toContain(tn('skills.batchFailed', 3, { names: formatList(skills) }));
    expect(failures).not.toContain(t('error.agent_root_unwritable'));
    expect(byTestId('error-notice', screen.root!)).toBeNull();
    // What is left to do keeps the skills chosen, to apply again once the folder is put right.
    expect([...checked.value].sort()).toEqual(skills);
  });
});

describe('one agent chosen whose skill folder refuses the skills', () => {
  it.each([
    ['agent_root_unwritable', 'application.rootUnwritable'],
    ['agent_root_unavailable', 'application.rootUnavailable'],
    ['link_unsupported', 'application.linkUnsupported'],
  ] as const)('%s: the batch names the agent and its folder once, for every skill', async (code, words) => {
    const onDisk = backEnd(skills, code);
    screen.restoreLists = stillLists();
    skillsView.data.value = onDisk.view();
    setChecked(skills);
    screen.root = await mount(h(SkillsArea, {}));
    const target = byTestId('batch-target', screen.root)! as MiniElement & { value: string };
    target.value = 'opencode';
    await act_(() => dispatch(target, 'change'));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(12);
    expect(onDisk.sent().sort()).toEqual(skills.map((name) => `${name}:opencode`));
    const refused = allByTestId('batch-refused', screen.root!);
    expect(refused).toHaveLength(1);
    expect(refused[0].textContent).toContain(tn('skills.batchRefused', 3, { agent: 'OpenCode', names: formatList(skills) }));
    expect(refused[0].textContent).toContain(t(words, { agent: 'OpenCode', path: '/h/.config/opencode/skills' }));
    expect(byTestId('error-notice', screen.root!)).toBeNull();
  });
});

describe.each(['en', 'zh-CN'] as const)('a single change refused by the agent\'s skill folder, in %s', (shown) => {
  it('from the list\'s toggle, names the agent and its folder', async () => {
    language.value = shown;
    const onDisk = backEnd(['pdf'], 'agent_root_unwritable');
    screen.restoreLists = stillLists();
    skillsView.data.value = onDisk.view();
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('toggle-opencode', screen.root!)!));
    await settle(8);
    const notice = byTestId('error-notice', screen.root!)!;
    expect(notice.getAttribute('data-code')).toBe('agent_root_unwritable');
    expect(notice.querySelector('p')!.textContent).toBe(t('application.rootUnwritable', { agent: 'OpenCode', path: '/h/.config/opencode/skills' }));
  });

  it('from the skill\'s detail, names the agent and its folder', async () => {
    language.value = shown;
    const onDisk = backEnd(['pdf'], 'agent_root_unavailable');
    skillsView.data.value = onDisk.view();
    selectSkill('pdf');
    await detail.reload();
    screen.root = await mount(h(SkillDetailPanel, { onAttention: () => {} }));
    await settle(8);
    await act_(() => click(byTestId('apply-opencode', screen.root!)!));
    await settle(8);
    const notice = byTestId('error-notice', screen.root!)!;
    expect(notice.getAttribute('data-code')).toBe('agent_root_unavailable');
    expect(notice.querySelector('p')!.textContent).toBe(t('application.rootUnavailable', { agent: 'OpenCode', path: '/h/.config/opencode/skills' }));
    // Claude Code's Apply still works.
    await act_(() => click(byTestId('apply-claude', screen.root!)!));
    await settle(8);
    expect(onDisk.has('claude')).toEqual(['pdf']);
  });
});
