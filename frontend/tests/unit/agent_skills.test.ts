// What an agent's page shows of the skills in its folder (the library's links, with where
// each is; the agent's own folders, taken in from there), and how a skill's toggle tells an
// agent's own folder of the skill's name apart: identical content, or other content.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentApplicationState, SkillApplication, SkillSummary, StoredItem } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { discoveryView } from '../../src/state/discovery';
import { selectedAgentId } from '../../src/state/agents';
import { skillsView } from '../../src/state/skills';
import { AgentToggles } from '../../src/ui/AgentToggles';
import { t } from '../../src/i18n';
import { allByTestId, byTestId, click, dispatch, isDisabled } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { stopShell } from './fake_shell';
import { agentsShell as shell, claude, ownItem as item, showLibrary } from './skills_fixtures';

const notApplied: AgentApplicationState = { state: 'disabled', relationExists: false, reasonCode: null, actions: ['enable'], entryPath: null };
const applied = (name: string): AgentApplicationState => ({
  state: 'enabled',
  relationExists: true,
  reasonCode: null,
  actions: ['disable'],
  entryPath: `/home/u/.claude/skills/${name}`,
});
const sameCopy = (name: string): AgentApplicationState => ({
  state: 'disabled',
  relationExists: false,
  reasonCode: null,
  actions: ['enable', 'reveal'],
  entryPath: `/home/u/.claude/skills/${name}`,
  contentRelation: 'same',
});
const otherContent = (name: string): AgentApplicationState => ({
  state: 'unavailable',
  relationExists: false,
  reasonCode: 'target_occupied',
  actions: ['reveal'],
  entryPath: `/home/u/.claude/skills/${name}`,
  contentRelation: 'different',
});

const skill = (name: string, application: AgentApplicationState): SkillSummary => ({
  id: `c-${name}`,
  name,
  artifactHash: `h-${name}`,
  master: null,
  applications: [{ agent: claude, application, revision: `r-${name}` }],
});

afterEach(() => {
  stopShell();
  skillsView.data.value = null;
  discoveryView.data.value = null;
  selectedAgentId.value = null;
});

describe("a skill's toggle for an agent", () => {
  const cases: { what: string; application: AgentApplicationState; label: string; content: string | null; decision: string | null; click: string }[] = [
    {
      what: 'not applied, nothing in its place',
      application: notApplied,
      label: t('skills.toggleLabel', { agent: 'Claude Code', state: t('application.disabled') }),
      content: null,
      decision: null,
      click: 'enable',
    },
    {
      what: 'an own copy with the same content, which applying adopts',
      application: sameCopy('notes'),
      label: t('application.sameContentLabel', { agent: 'Claude Code', state: t('application.sameContent') }),
      content: 'same',
      decision: null,
      click: 'enable',
    },
    {
      what: 'an own folder with other content, to compare',
      application: otherContent('notes'),
      label: t('application.ownFolderLabel', { agent: 'Claude Code' }),
      content: null,
      decision: 'own-folder',
      click: 'attention',
    },
  ];

  for (const entry of cases) {
    it(`says what it is and what a click does: ${entry.what}`, async () => {
      const clicks: string[] = [];
      const applications: SkillApplication[] = [{ agent: claude, application: entry.application, revision: 'r' }];
      const root = await mount(
        h(AgentToggles, {
          applications,
          busy: () => false,
          onToggle: (_agent: string, command: string) => clicks.push(command),
          onAttention: () => clicks.push('attention'),
        }),
      );
      const toggle = byTestId('toggle-claude', root)!;
      expect(toggle.getAttribute('aria-label')).toBe(entry.label);
      expect(toggle.getAttribute('title')).toBe(entry.label);
      expect(toggle.getAttribute('data-content')).toBe(entry.content);
      expect(toggle.getAttribute('data-decision')).toBe(entry.decision);
      expect(isDisabled(toggle)).toBe(false);
      await act_(() => click(toggle));
      expect(clicks).toEqual([entry.click]);
      await unmount(root);
    });
  }

  it('keeps offering the comparison of a folder left as it is, without asking for attention', async () => {
    const clicks: string[] = [];
    const root = await mount(
      h(AgentToggles, {
        applications: [{ agent: claude, application: otherContent('notes'), revision: 'r' }],
        busy: () => false,
        onToggle: () => {},
        onAttention: () => clicks.push('attention'),
        leftAsItIs: (agentId: string) => agentId === 'claude',
      }),
    );
    const toggle = byTestId('toggle-claude', root)!;
    expect(toggle.getAttribute('class')).toBe('toggle toggle-left');
    expect(toggle.getAttribute('aria-label')).toBe(t('application.ownFolderLabel', { agent: 'Claude Code' }));
    await act_(() => click(toggle));
    expect(clicks).toEqual(['attention']);
    await unmount(root);
  });

  it('never calls an own copy of the same content "Not applied"', async () => {
    const root = await mount(
      h(AgentToggles, { applications: [{ agent: claude, application: sameCopy('x'), revision: 'r' }], busy: () => false, onToggle: () => {}, onAttention: () => {} }),
    );
    expect(byTestId('toggle-claude', root)!.getAttribute('aria-label')).not.toContain(t('application.disabled'));
    await unmount(root);
  });
});

describe("the skills in an agent's folder", () => {
  it("lists the library's links with their place and the agent's own folders, leaving the links out of those", async () => {
    showLibrary(
      [skill('zeta', applied('zeta')), skill('alpha', applied('alpha')), skill('beta', notApplied), skill('notes', sameCopy('notes'))],
      [item('alpha'), item('mine', { description: 'My own helper' }), item('notes', { decision: 'managed' }), item('zeta')],
    );
    shell();
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    const detail = byTestId('agent-detail', root)!;

    const links = allByTestId('agent-applied-skill', detail);
    expect(links.map((row) => row.getAttribute('data-skill'))).toEqual(['alpha', 'zeta']);
    expect(links[0]!.textContent).toContain('/home/u/.claude/skills/alpha');

    const own = allByTestId('agent-own-skill', detail);
    expect(own.map((row) => row.getAttribute('data-skill'))).toEqual(['mine', 'notes']);
    expect(own[0]!.textContent).toContain('My own helper');
    expect(byTestId('agent-own-take-in', own[0]!)!.textContent).toContain(t('agents.takeIn'));
    // Taken in already, and the folder holds the library skill's very content.
    expect(byTestId('agent-own-take-in', own[1]!)).toBeNull();
    expect(byTestId('agent-own-in-library', own[1]!)!.textContent).toContain(t('agents.inLibrarySame'));
    await unmount(root);
    restore();
  });

  it('draws only the rows in view of a long list of applied skills, and follows its scrolling', async () => {
    const names = Array.from({ length: 600 }, (_, index) => `skill-${String(index).padStart(4, '0')}`);
    showLibrary(names.map((name) => skill(name, applied(name))), []);
    const calls = shell();
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    const list = byTestId('agent-applied-list', root)!;
    expect(list.getAttribute('data-count')).toBe('600');
    const drawn = () => allByTestId('agent-applied-skill', list).map((row) => row.getAttribute('data-skill'));
    expect(drawn().length).toBeLessThan(40);
    expect(drawn()[0]).toBe('skill-0000');

    list.scrollTop = 28 * 300;
    await act_(() => dispatch(list, 'scroll'));
    expect(drawn()).toContain('skill-0300');
    expect(drawn()).not.toContain('skill-0000');
    expect(drawn().length).toBeLessThan(40);
    // Rows are drawn from the list the page holds: no command per row.
    expect(calls.calls.filter((call) => call.command !== 'skill_detail').length).toBeLessThan(8);
    await unmount(root);
    restore();
  });

  it('takes an own skill in as Discovery does, and compares one whose name the library has first', async () => {
    const clash = { itemId: 'i-review', candidateName: 'review', candidateHash: 'own-review', existing: { id: 'c-review' }, relation: 'different' };
    showLibrary([skill('review', otherContent('review'))], [item('mine'), item('review', { conflict: clash } as Partial<StoredItem>)]);
    const calls = shell({
      set_discovery_decisions: (args) => (args.changes as { item_id: string }[]).map((change) => change.item_id),
    });
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    const rows = () => allByTestId('agent-own-skill', root);
    const row = (name: string) => rows().find((entry) => entry.getAttribute('data-skill') === name)!;

    expect(row('review').textContent).toContain(t('agents.ownNameTaken'));
    await act_(() => click(byTestId('agent-own-take-in', row('review'))!));
    expect(calls.named('set_discovery_decisions')).toHaveLength(0);
    expect(byTestId('name-conflict-dialog')).not.toBeNull();
    await act_(() => click(byTestId('name-conflict-dialog')!.querySelector(`[aria-label="${t('action.close')}"]`)!));
    expect(byTestId('name-conflict-dialog')).toBeNull();

    await act_(() => click(byTestId('agent-own-take-in', row('mine'))!));
    const sent = calls.named('set_discovery_decisions');
    expect(sent.map((call) => call.args.changes)).toEqual([[{ item_id: 'i-mine', decision: 'managed' }]]);
    expect(byTestId('agent-own-in-library', row('mine'))!.textContent).toContain(t('agents.inLibrary'));
    await unmount(root);
    restore();
  });

  it('names the skill whose file its refusal names, above the list of all of them', async () => {
    showLibrary([], [item('mine'), item('linked')]);
    shell({
      set_discovery_decisions: () => {
        throw { code: 'unsafe_content', message: 'unsupported entry', retryable: false, field: 'i-linked\tdocs/link.md' };
      },
    });
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    const row = allByTestId('agent-own-skill', root).find((entry) => entry.getAttribute('data-skill') === 'linked')!;
    await act_(() => click(byTestId('agent-own-take-in', row)!));
    expect(byTestId('error-notice', root)!.textContent).toContain(
      t('discovery.leftOutReason', { names: t('discovery.quotedName', { name: 'linked' }), reason: t('error.unsafe_content.named', { path: 'docs/link.md' }) }),
    );
    await unmount(root);
    restore();
  });

  it("says so when the agent's folder was never read, and where to read it", async () => {
    showLibrary([], null);
    shell();
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    expect(byTestId('agent-own-unread', root)!.textContent).toBe(t('agents.ownNotRead', { agent: 'Claude Code' }));
    expect(byTestId('agent-applied-none', root)!.textContent).toBe(t('agents.appliedNone', { agent: 'Claude Code' }));
    expect(byTestId('agent-own-open-sources', root)).not.toBeNull();
    await unmount(root);
    restore();
  });
});
