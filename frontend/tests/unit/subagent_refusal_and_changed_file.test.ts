// A subagent on an agent that refuses it, and one whose file was changed outside Corvane: no
// install is offered that can only fail the same way, a failed click always answers, the
// changed file is named with the way out that exists for each action, and neither a missing
// nor a changed file is called installed, in the detail or in the list.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { signal } from '@preact/signals';
import type { AgentDescriptor, SubagentEntry, SubagentInstallationState, SubagentsView } from '../../src/client/types';
import { SubagentDetail } from '../../src/areas/subagents/SubagentDetail';
import { SubagentsArea } from '../../src/areas/subagents/SubagentsArea';
import { SubagentFailure } from '../../src/areas/subagents/ChangedFile';
import { selectedSubagentId, subagentsView } from '../../src/state/subagents';
import { t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';

const agent = (id: string, displayName = id): AgentDescriptor => ({
  id, displayName, displayNameKey: `agent.${id}.none`, order: 0, availability: { state: 'available' }, userSkillsPath: `/h/.${id}/skills`, canCreateRoot: true,
});
const capability = { supported: true, mechanism: 'file', reload: 'restart', emptyPromptMinimumVersion: null };

const installed = (agentId: string, configurationState: string): SubagentInstallationState => ({
  agentId, installed: configurationState !== 'not_installed', revision: configurationState === 'not_installed' ? null : 1,
  configurationState, dependencyIssues: [], loadState: configurationState === 'not_installed' ? 'not_installed' : 'unverified', diagnostics: [],
});

const entryOn = (installations: SubagentInstallationState[], name = 'code-reviewer'): SubagentEntry => ({
  subagent: { id: 's-1', name, description: 'x', rolePrompt: 'y', revision: 1, members: [] },
  members: [], agentIds: installations.filter((row) => row.installed).map((row) => row.agentId), reasonCode: null, installations,
});

const view = (ids: string[], subagents: SubagentEntry[] = []): SubagentsView => ({
  subagents, agents: ids.map((id) => ({ agent: agent(id, id === 'codex' ? 'Codex' : id), capability })), agentReferences: [], members: [], storageIssues: [],
});

// The list's height, which the small document does not measure.
Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 480, configurable: true });

const refusal = (code: string, retryable = false) => ({ code, message: code, retryable });
const changedError = refusal('subagent_configuration_changed');

function detail(entry: SubagentEntry, shown: SubagentsView, error: unknown = null) {
  return h(SubagentDetail, { entry, view: shown, onEdit: () => {}, onDelete: () => {}, onOutcome: () => {}, deleting: false, error });
}

const alerts = (root: ReturnType<typeof byTestId>) => allByTestId('error-notice', root!);

afterEach(() => {
  stopShell();
  subagentsView.data.value = null;
  selectedSubagentId.value = null;
});

describe('an install the agent refused in its preview', () => {
  it.each([
    ['a file of its own in the place', 'subagent_configuration_occupied'],
    ['an empty role prompt it does not take', 'subagent_empty_prompt_version_unsupported'],
  ])('is not offered for %s; the reason is said once and looking again plans it anew', async (_name, code) => {
    let refusing = true;
    const shell = fakeShell({
      subagents_snapshot: () => view(['claude']),
      preview_subagent: () => {
        if (refusing) throw refusal(code);
        return { confirmation: 'c', unchanged: false, agents: [{ agent: agent('claude'), subagentId: 's-1', action: 'install', paths: ['/h/.claude/agents/code-reviewer.md'], diagnostics: [] }] };
      },
    });
    const root = await mount(detail(entryOn([installed('claude', 'not_installed')]), view(['claude'])));
    expect(byTestId('install-claude', root)).toBeNull();
    expect(alerts(root)).toHaveLength(1);
    expect(alerts(root)[0].getAttribute('data-code')).toBe(code);
    // The user settled it (moved their file away), then looks again.
    refusing = false;
    await act_(() => click(byTestId('look-again-claude', root)!));
    expect(shell.named('preview_subagent')).toHaveLength(2);
    expect(byTestId('install-claude', root)).not.toBeNull();
    expect(byTestId('install-refusal', root)).toBeNull();
    await unmount(root);
  });

  it('where it is still offered, says every failed click, in place of the refusal it repeats', async () => {
    const busy = refusal('subagent_io', true);
    const shell = fakeShell({
      preview_subagent: () => {
        throw busy;
      },
      command_subagent: () => {
        throw busy;
      },
    });
    const root = await mount(detail(entryOn([installed('claude', 'not_installed')]), view(['claude'])));
    expect(alerts(root)).toHaveLength(1);
    for (const attempt of [1, 2]) {
      await act_(() => click(byTestId('install-claude', root)!));
      expect(shell.named('command_subagent')).toHaveLength(attempt);
      // One sentence, the click's, and no other.
      expect(alerts(root)).toHaveLength(1);
      expect(alerts(root)[0].getAttribute('data-code')).toBe('subagent_io');
    }
    await unmount(root);
  });
});

describe('a subagent file changed outside Corvane', () => {
  const tomlPath = '/h/.codex/agents/code-reviewer.toml';
  const keptIn = (paths: string[]) => ({
    confirmation: 'c', unchanged: false, agents: [{ agent: agent('codex', 'Codex'), subagentId: 's-1', action: 'uninstall', paths, diagnostics: [] }],
  });

  it('names the file it was seen kept in, says the way out, and does not call it installed', async () => {
    let changed = false;
    const shell = fakeShell({
      preview_subagent: () => {
        if (changed) throw changedError;
        return keptIn([tomlPath]);
      },
      command_subagent: () => {
        throw changedError;
      },
    });
    const shown = view(['codex']);
    subagentsView.data.value = shown;
    const root = await mount(detail(entryOn([installed('codex', 'installed')]), shown));
    expect(byTestId('installation-codex', root)!.textContent).toContain(t('subagents.unverified', { agent: 'Codex' }));
    // The user edits the file by hand; the page reads the subagent again.
    changed = true;
    await unmount(root);
    const again = await mount(detail(entryOn([installed('codex', 'changed')]), shown));
    const row = byTestId('installation-codex', again)!;
    expect(row.textContent).not.toContain(t('subagents.unverified', { agent: 'Codex' }));
    expect(byTestId('native-files', row)!.textContent).toContain(tomlPath);
    const notice = byTestId('installation-changed', row)!.textContent;
    expect(notice).toContain(t('subagents.changed.here', { agent: 'Codex' }));
    expect(notice).toContain(t('subagents.changed.undoFile', { file: tomlPath, then: t('subagents.changed.thenLook') }));
    // An uninstall could only be refused there: it is not offered, and Look again is the way out.
    expect(byTestId('uninstall-codex', row)).toBeNull();
    expect(byTestId('look-again-codex', row)).not.toBeNull();
    expect(shell.named('command_subagent')).toHaveLength(0);
    await unmount(again);
  });

  it.each<[string, string, string[], string]>([
    ['a delete, of a file holding the subagent alone', 'delete', ['/h/.opencode/agents/critic.md'], 'undoFile'],
    ['a delete, of an agent settings file holding more', 'delete', ['/h/.openclaw/openclaw.json'], 'undoEntry'],
    ['a delete, of a file the page never saw', 'delete', [], 'undoUnknown'],
  ])('%s is said for that action with its way out', async (_name, _action, paths, way) => {
    fakeShell({
      preview_subagent: (args) => {
        const action = (args.request as { action: { kind: string } }).action;
        if (action.kind === 'uninstall' && paths.length > 0 && !seen) {
          seen = true;
          return keptIn(paths);
        }
        throw changedError;
      },
    });
    let seen = false;
    const shown = view(['codex']);
    subagentsView.data.value = shown;
    // Seen kept in its files first, at the same recorded revision, under another subagent id
    // per case so that no case sees another's files.
    const id = `s-${way}`;
    const first = { ...entryOn([installed('codex', 'installed')], 'critic'), subagent: { ...entryOn([], 'critic').subagent, id } };
    const root = await mount(detail(first, shown));
    await unmount(root);
    const changedEntry = { ...first, installations: [installed('codex', 'changed')] };
    const again = await mount(detail(changedEntry, shown, { code: 'subagent_configuration_changed', message: 'x', retryable: false }));
    const header = alerts(again).find((notice) => notice.textContent.includes(t('subagents.changed.delete', { agent: 'Codex' })));
    expect(header).toBeDefined();
    const then = t('subagents.changed.thenDelete');
    const expected =
      way === 'undoUnknown'
        ? t('subagents.changed.undoUnknown', { agent: 'Codex', then })
        : t(`subagents.changed.${way}` as 'subagents.changed.undoFile', { file: paths[0], then });
    expect(header!.textContent).toContain(expected);
    await unmount(again);
  });
});

describe('a refusal for a changed file whose change was undone', () => {
  it('says that the change is gone and the action can be done again, not the general sentence', async () => {
    fakeShell({ preview_subagent: () => ({ confirmation: 'c', unchanged: false, agents: [] }) });
    const shown = view(['codex']);
    subagentsView.data.value = shown;
    const state = signal(entryOn([installed('codex', 'changed')], 'critic'));
    const error = { code: 'subagent_configuration_changed', message: 'x', retryable: false };
    const root = await mount(h(() => detail(state.value, shown, error), {}));
    expect(alerts(root).some((notice) => notice.textContent.includes(t('subagents.changed.delete', { agent: 'Codex' })))).toBe(true);
    // The user undid the edit and looked again: the file is as Corvane wrote it.
    await act_(() => {
      state.value = entryOn([installed('codex', 'installed')], 'critic');
    });
    const settled = alerts(root).find((notice) => notice.getAttribute('data-code') === 'settled');
    expect(settled?.textContent).toBe(t('subagents.changed.gone', { then: t('subagents.changed.thenDelete') }));
    expect(root.textContent).not.toContain(t('error.subagent_configuration_changed'));
    await unmount(root);
  });
});

describe('a refusal for a file changed while the page was open', () => {
  it('reads the subagents again at once, so that it names the agent and the card says so', async () => {
    const stale = view(['codex'], [entryOn([installed('codex', 'installed')], 'critic')]);
    const fresh = view(['codex'], [entryOn([installed('codex', 'changed')], 'critic')]);
    const shell = fakeShell({ subagents_snapshot: () => fresh, preview_subagent: () => ({ confirmation: 'c', unchanged: false, agents: [] }) });
    subagentsView.data.value = stale;
    const error = { code: 'subagent_configuration_changed', message: 'x', retryable: false };
    const root = await mount(h(() => detail(subagentsView.data.value!.subagents[0]!, subagentsView.data.value!, error), {}));
    await settle();
    expect(shell.named('subagents_snapshot')).toHaveLength(1);
    expect(alerts(root).some((notice) => notice.textContent.includes(t('subagents.changed.delete', { agent: 'Codex' })))).toBe(true);
    expect(root.textContent).not.toContain(t('error.subagent_configuration_changed'));
    await unmount(root);
  });
});

describe('a save or delete refused because an agent it is installed on cannot be reached', () => {
  it.each(['delete', 'save'] as const)('%s: names that agent and the ways out', async (action) => {
    fakeShell({ preview_subagent: () => ({ confirmation: 'c', unchanged: false, agents: [] }) });
    // Codex's program is gone: it is listed, unavailable.
    const shown = view(['claude']);
    shown.agents.push({ agent: { ...agent('codex', 'Codex'), availability: { state: 'unavailable', code: 'program_not_found', message: 'x' } }, capability });
    subagentsView.data.value = shown;
    const entry = entryOn([installed('claude', 'installed'), installed('codex', 'installed')]);
    const root = await mount(h(SubagentFailure, { error: { code: 'subagent_agent_unavailable', message: 'x', retryable: false }, action, entry, view: shown }));
    const then = t(action === 'save' ? 'subagents.changed.thenSave' : 'subagents.changed.thenDelete');
    expect(byTestId('error-notice', root)!.textContent).toContain(t('subagents.unreachable', { agents: 'Codex', then }));
    await unmount(root);
  });

  it('keeps the general sentence where every agent it is installed on is there', async () => {
    const shown = view(['codex']);
    const entry = entryOn([installed('codex', 'installed')]);
    const root = await mount(h(SubagentFailure, { error: { code: 'subagent_agent_unavailable', message: 'x', retryable: false }, action: 'save', entry, view: shown }));
    expect(byTestId('error-notice', root)!.textContent).toContain(t('error.subagent_agent_unavailable'));
    await unmount(root);
  });
});

describe('the list row of a subagent installed where a file is missing or changed', () => {
  // "withdrawn": installed as Corvane left it, with a skill it uses withdrawn from the agent since.
  const installation = (agentId: string, state: string) =>
    state === 'withdrawn'
      ? { ...installed(agentId, 'installed'), dependencyIssues: [{ nameKey: 'lint', reasonCode: 'subagent_dependencies_not_enabled' }] }
      : installed(agentId, state);
  it.each<[string, string[], boolean]>([
    ['all as Corvane left them', ['installed', 'outdated'], false],
    ['one file missing', ['installed', 'missing'], true],
    ['one file changed', ['changed', 'installed'], true],
    ['one file unreadable', ['unavailable', 'not_installed'], true],
    ['one whose skill was withdrawn from its agent', ['installed', 'withdrawn'], true],
  ])('%s', async (_name, states, warned) => {
    const restore = stillLists();
    const entry = entryOn(states.map((state, index) => installation(['claude', 'codex'][index]!, state)));
    const shown = view(['claude', 'codex'], [entry]);
    fakeShell({ subagents_snapshot: () => shown, preview_subagent: () => ({ confirmation: 'c', unchanged: false, agents: [] }) });
    subagentsView.data.value = shown;
    const root = await mount(h(SubagentsArea, {}));
    const row = byTestId('subagent-row', root)!;
    const count = states.filter((state) => state !== 'not_installed').length;
    expect(row.textContent).toContain(count === 1 ? 'In 1 agent' : `In ${count} agents`);
    expect(byTestId('subagent-row-troubled', row) !== null).toBe(warned);
    if (warned) expect(byTestId('subagent-row-troubled', row)!.getAttribute('class')).toContain('badge-warn');
    await unmount(root);
    restore();
  });
});
