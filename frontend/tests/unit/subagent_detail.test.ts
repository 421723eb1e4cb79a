// A subagent on each agent: an agent that refuses its name says so once and offers no install
// that could only fail the same way; the editor warns of names agents may refuse.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, SkillsView, SubagentEntry, SubagentsView } from '../../src/client/types';
import { SubagentDetail } from '../../src/areas/subagents/SubagentDetail';
import { agentsMayRefuseName } from '../../src/areas/subagents/names';
import { t } from '../../src/i18n';
import { skillsView } from '../../src/state/skills';
import { memberLacking } from './skills_fixtures';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';

const agent = (id: string): AgentDescriptor => ({
  id, displayName: id, displayNameKey: id, order: 0, availability: { state: 'available' }, userSkillsPath: `/h/.${id}/skills`, canCreateRoot: true,
});
const capability = { supported: true, mechanism: 'file', reload: 'restart', emptyPromptMinimumVersion: null };

function entryWith(diagnostics: Record<string, string[]>): SubagentEntry {
  return {
    subagent: { id: 's-1', name: 'Bad Name!', description: 'x', rolePrompt: 'y', revision: 1, members: [] },
    members: [],
    agentIds: [],
    reasonCode: null,
    installations: Object.entries(diagnostics).map(([agentId, codes]) => ({
      agentId, installed: false, revision: null, configurationState: 'not_installed', dependencyIssues: [], loadState: 'unknown', diagnostics: codes,
    })),
  };
}

const view = (ids: string[]): SubagentsView => ({
  subagents: [], agents: ids.map((id) => ({ agent: agent(id), capability })), agentReferences: [], members: [], storageIssues: [],
});

afterEach(stopShell);

describe('a subagent an agent refuses', () => {
  it('says the refusal once on that agent and offers no install there', async () => {
    fakeShell({
      preview_subagent: (args) => {
        const action = (args.request as { action: { agentId: string } }).action;
        if (action.agentId === 'claude') throw { code: 'subagent_native_name_invalid', message: 'invalid', retryable: false };
        return { confirmation: 'c', unchanged: false, agents: [{ agent: agent('codex'), subagentId: 's-1', action: 'install', paths: ['/h/.codex/agents/x.toml'], diagnostics: [] }] };
      },
    });
    const entry = entryWith({ claude: ['subagent_native_name_invalid'], codex: [] });
    const root = await mount(h(SubagentDetail, { entry, view: view(['claude', 'codex']), onEdit: () => {}, onDelete: () => {}, onOutcome: () => {}, deleting: false, error: null }));
    const claude = byTestId('installation-claude', root)!;
    const said = claude.textContent.split(t('error.subagent_native_name_invalid')).length - 1;
    expect(said).toBe(1);
    expect(allByTestId('install-refusal', claude)).toHaveLength(1);
    expect(byTestId('install-claude', claude)).toBeNull();
    // The agent that takes the name still offers its install.
    expect(byTestId('install-codex', root)).not.toBeNull();
    await unmount(root);
  });

  it('keeps the install of a refusal the agent gave only to its preview, which may pass another time', async () => {
    fakeShell({
      preview_subagent: () => {
        throw { code: 'subagent_io', message: 'io', retryable: true };
      },
    });
    const entry = entryWith({ claude: [] });
    const root = await mount(h(SubagentDetail, { entry, view: view(['claude']), onEdit: () => {}, onDelete: () => {}, onOutcome: () => {}, deleting: false, error: null }));
    expect(allByTestId('install-refusal', root)).toHaveLength(1);
    expect(byTestId('install-claude', root)).not.toBeNull();
    await unmount(root);
  });
});

describe('a name agents may refuse', () => {
  it.each<[string, boolean]>([
    ['code-reviewer', false],
    ['Reviewer_2', false],
    ['  reviewer  ', false],
    ['', false],
    ['Bad Name!', true],
    ['-x', true],
    ['_x', true],
    ['../evil', true],
    ['代码审查', true],
    ['a'.repeat(64), false],
    ['a'.repeat(65), true],
  ])('%j: %s', (name, refused) => {
    expect(agentsMayRefuseName(name)).toBe(refused);
  });
});

describe('an installed subagent whose skill was withdrawn from its agent since', () => {
  afterEach(() => {
    skillsView.data.value = null;
  });

  it.each(['installed', 'not installed'] as const)('when %s, says what mends it and offers to apply the skill there', async (state) => {
    const installed = state === 'installed';
    const codex = agent('codex');
    skillsView.data.value = { agents: [codex], total: 1, skills: [{ id: 'c-team', name: 'team-review', artifactHash: 'a', applications: [], master: null }], storageIssues: [] } as unknown as SkillsView;
    fakeShell({ preview_subagent: () => new Promise(() => {}) });
    const entry = {
      ...memberLacking,
      installations: [{ ...memberLacking.installations[0]!, installed, revision: installed ? 1 : null, configurationState: installed ? 'current' : 'not_installed' }],
    } as SubagentEntry;
    const root = await mount(h(SubagentDetail, { entry, view: view(['codex']), onEdit: () => {}, onDelete: () => {}, onOutcome: () => {}, deleting: false, error: null }));
    const card = byTestId('installation-codex', root)!;
    const reason = installed ? t('subagents.memberWithdrawn') : t('error.subagent_dependencies_not_enabled');
    expect(card.textContent).toContain(t('subagents.memberIssue', { skill: 'team-review', reason }));
    expect(byTestId('apply-member-codex', card)).not.toBeNull();
    await unmount(root);
  });
});

describe('the cards of one subagent after another', () => {
  it('show the files of the subagent shown, not of the one shown before in the same state', async () => {
    const { signal } = await import('@preact/signals');
    fakeShell({
      preview_subagent: (args) => {
        const { subagentId } = (args.request as { action: { subagentId: string } }).action;
        return {
          confirmation: 'c', unchanged: false,
          agents: [{ agent: agent('claude'), subagentId, action: 'install', paths: [`/h/.claude/agents/${subagentId}.md`], diagnostics: [] }],
        };
      },
    });
    const named = (id: string) => {
      const entry = entryWith({ claude: [] });
      return { ...entry, subagent: { ...entry.subagent, id, name: id } };
    };
    const shown = signal(named('first'));
    const Shown = () => h(SubagentDetail, { entry: shown.value, view: view(['claude']), onEdit: () => {}, onDelete: () => {}, onOutcome: () => {}, deleting: false, error: null });
    const root = await mount(h(Shown, {}));
    await settle(5);
    expect(byTestId('native-files', root)!.textContent).toContain('/h/.claude/agents/first.md');
    await act_(() => (shown.value = named('second')));
    await settle(5);
    expect(byTestId('native-files', root)!.textContent).toContain('/h/.claude/agents/second.md');
    expect(byTestId('native-files', root)!.textContent).not.toContain('first.md');
    await unmount(root);
  });
});
