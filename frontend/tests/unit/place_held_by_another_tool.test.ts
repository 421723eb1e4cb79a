// A skill not applied to an agent whose place there holds something Corvane did not make and
// does not replace (another tool's link, a dotfiles link, a file): there is nothing to decide on
// in the page, so the skill's detail says what is there and what to do instead of sending the
// user to a decision; the Agents area lists such places with where they are; a batch names the
// place. An agent's own folder with other content stays a decision.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { selectedAgentId } from '../../src/state/agents';
import { setChecked, skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { allByTestId, byTestId, click } from './mini_dom';
import { act_, settle, mount, stillLists } from './screen';
import { agentsShell, claude, library, line, openSkillDetail, skillsScreens, snapshot } from './skills_fixtures';

const screen = skillsScreens();

type Line = { state: string; relationExists: boolean; reasonCode: string | null; actions: string[]; contentRelation?: string };

// Never applied; the installer's link (or a file) stands where the skill would go.
const k_other_link: Line = { state: 'unavailable', relationExists: false, reasonCode: 'target_occupied', actions: ['reveal'] };
// Never applied; a folder of the agent's own with other content.
const k_own_folder: Line = { ...k_other_link, contentRelation: 'different' };
// Applied, and the link replaced since.
const k_replaced: Line = { ...k_other_link, relationExists: true, actions: ['disable', 'reveal'] };

const skillWith = (entry: Line) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'h', contentHealth: 'ready', originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: {
    state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
  },
  applications: [{ agent: claude, application: { entryPath: '/home/u/.claude/skills/pdf', ...entry }, revision: 'r1' }],
});

describe.each(['en', 'zh-CN'] as const)("the skill's detail, in %s", (shown) => {
  it.each([
    ['another tool\'s link or a file', k_other_link, () => t('application.heldByOther', { agent: 'Claude Code' }), false],
    ['a folder of the agent\'s own', k_own_folder, () => t('conflict.ownFolderText', { agent: 'Claude Code', name: 'pdf' }), true],
    ['the skill\'s link replaced', k_replaced, () => t('application.occupiedRecorded', { agent: 'Claude Code' }), false],
  ] as const)('%s: says what is there and what to do', async (_, entry, words, decision) => {
    language.value = shown;
    ({ root: screen.root } = await openSkillDetail({ skill_detail: () => skillWith(entry) }, () => snapshot([]), h(SkillDetailPanel, { onAttention: () => {} })));
    const reason = byTestId('application-reason', screen.root!)!;
    expect(reason.textContent).toContain(words());
    // Never the words that send the user to a decision that is not offered.
    expect(reason.textContent).not.toContain(t('error.target_occupied'));
    expect(byTestId('resolve-claude', screen.root!) !== null).toBe(decision);
    // The place is named above the sentence.
    expect(screen.root!.textContent).toContain('/home/u/.claude/skills/pdf');
  });
});

// Claude Code: the installer's link where frontend-design would go, a file where notes would
// go, its own folder pdf with other content, and docs applied. Codex has none of these.
const held = (agentId: string, name: string) =>
  line(agentId, 'unavailable', { reasonCode: 'target_occupied', actions: ['reveal'], entryPath: `/h/.${agentId}/skills/${name}` });
const view = (): SkillsView =>
  library([
    { id: 'frontend-design', applications: [held('claude', 'frontend-design'), line('codex', 'disabled')] },
    { id: 'notes', applications: [held('claude', 'notes'), line('codex', 'disabled')] },
    { id: 'pdf', applications: [line('claude', 'unavailable', { reasonCode: 'target_occupied', contentRelation: 'different', actions: ['reveal'], entryPath: '/h/.claude/skills/pdf' }), line('codex', 'disabled')] },
    { id: 'docs', applications: [line('claude', 'enabled', { relationExists: true, actions: ['disable'], entryPath: '/h/.claude/skills/docs' }), line('codex', 'disabled')] },
  ]);

describe.each(['en', 'zh-CN'] as const)('the Agents area, in %s', (shown) => {
  it('lists the places another tool holds, with where each is and what to do, apart from the conflicts', async () => {
    language.value = shown;
    const library = view();
    agentsShell({ skills_snapshot: () => library });
    screen.restoreLists = stillLists();
    skillsView.data.value = library;
    selectedAgentId.value = 'claude';
    screen.root = await mount(h(AgentsArea, {}));
    await settle(8);
    const section = byTestId('agent-held', screen.root!)!;
    expect(section.querySelector('h3')!.textContent).toContain(t('agents.held'));
    expect(byTestId('agent-held-text', section)!.textContent).toBe(t('agents.heldText', { agent: 'claude' }));
    expect(allByTestId('agent-held-place', section).map((place) => [place.getAttribute('data-skill'), place.querySelector('.mono')!.textContent])).toEqual([
      ['frontend-design', '/h/.claude/skills/frontend-design'],
      ['notes', '/h/.claude/skills/notes'],
    ]);
    // Read-only: nothing there to press.
    expect(section.querySelectorAll('button')).toHaveLength(0);
    // The own folder stays the one conflict to decide on.
    expect(allByTestId('agent-conflict', screen.root!).map((entry) => entry.getAttribute('data-skill'))).toEqual(['pdf']);

    // An agent with no such place shows no such section.
    await act_(() => (selectedAgentId.value = 'codex'));
    expect(byTestId('agent-held', screen.root!)).toBeNull();
  });
});

describe.each(['en', 'zh-CN'] as const)('a batch applied to every agent, in %s', (shown) => {
  it('names the place another tool holds and says what to do, while the other agent gets the skill', async () => {
    language.value = shown;
    const library = view();
    const shell = agentsShell({
      skills_snapshot: () => library,
      set_skill_applications: () => ({ operationId: 'op', affected: [] }),
    });
    screen.restoreLists = stillLists();
    skillsView.data.value = library;
    setChecked(['frontend-design']);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(10);
    const sent = shell.named('set_skill_applications').map((call) => (call.args.request as { target: { agentId?: string; kind: string } }).target);
    expect(sent).toEqual([{ kind: 'agent', agentId: 'codex' }]);
    const places = allByTestId('batch-held-place', byTestId('batch-held', screen.root!)!).map((entry) => entry.textContent);
    expect(places).toEqual([
      t('skills.batchHeldPlace', {
        name: 'frontend-design',
        reason: t('application.heldByOtherAt', { agent: 'claude', path: '/h/.claude/skills/frontend-design' }),
      }),
    ]);
  });
});
