// After a library taken from a backup or the cloud, every source is written again and waits for
// a refresh, listing nothing meanwhile. An agent's page does not take that for an empty folder:
// it says the folder has not been read, and looking at the agents again reads the agents'
// folders, after which their own skills are listed. An agent left out until now is read again
// once it is managed.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { deliverEvent } from '../../src/client/transport';
import type { DiscoverySnapshot, SkillsView, SourceRecord, StoredItem } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { discoveryView, listenToDiscovery } from '../../src/state/discovery';
import { ownFolderRead, selectedAgentId } from '../../src/state/agents';
import { skillsView } from '../../src/state/skills';
import { formatNumber, t } from '../../src/i18n';
import { allByTestId, byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { stopShell } from './fake_shell';
import { agentsShell, claude, ownItem, showLibrary } from './skills_fixtures';

listenToDiscovery();

const k_waiting: Partial<SourceRecord> = { status: 'failed', last_error_code: 'source_restore_scan_required', last_error_message: 'restored' };

// An agent's own-folder source as the snapshot lists it.
const ownSource = (agentId: string, change: Partial<SourceRecord>, items: StoredItem[] = []): SourceRecord =>
  ({
    id: `s-${agentId}`,
    provider_id: 'agent-filesystem',
    metadata: { agentId, agentSourceKind: 'user' },
    status: 'ready',
    last_error_code: null,
    items,
    ...change,
  }) as unknown as SourceRecord;

const snapshotOf = (sources: SourceRecord[]) => ({ providers: [], operations: [], sources }) as unknown as DiscoverySnapshot;

afterEach(() => {
  stopShell();
  skillsView.data.value = null;
  discoveryView.data.value = null;
  selectedAgentId.value = null;
});

describe("whether an agent's own folder was read", () => {
  it.each<[string, SourceRecord[], boolean]>([
    ['no source of it at all', [], false],
    ['its source read, even when empty', [ownSource('claude', {})], true],
    ['its source waiting for a refresh after a restore', [ownSource('claude', k_waiting)], false],
    ["only another agent's source read", [ownSource('codex', {})], false],
  ])('%s', (_, sources, read) => {
    expect(ownFolderRead(sources, 'claude')).toBe(read);
  });
});

describe("an agent's page after the library was replaced", () => {
  it('does not say the folder holds nothing, and reads it again when the user looks again', async () => {
    const held = [ownItem('my-claude-notes'), ownItem('claude-reviewer')];
    showLibrary([], []);
    let now = snapshotOf([ownSource('claude', k_waiting), ownSource('codex', k_waiting)]);
    discoveryView.data.value = now;
    const shell = agentsShell({
      discovery_snapshot: () => now,
      refresh_sources: (args) => {
        const ids = args.sourceIds as string[];
        now = snapshotOf(now.sources.map((source) => (ids.includes(source.id) ? ownSource(source.id.slice(2), {}, source.id === 's-claude' ? held : []) : source)));
        deliverEvent('discovery://invalidated', { query: 'discovery_snapshot' });
        return { succeeded: ids, failed: [] };
      },
    });
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    const own = () => byTestId('agent-own-skills', root)!;

    expect(byTestId('agent-own-none', own())).toBeNull();
    expect(byTestId('agent-own-unread', own())!.textContent).toBe(t('agents.ownNotRead', { agent: 'Claude Code' }));
    expect(own().textContent).not.toContain(t('agents.ownFoldersNone', { agent: 'Claude Code' }));
    // Nothing is read behind the user's back by opening the page.
    expect(shell.named('refresh_sources')).toHaveLength(0);

    await act_(() => click(byTestId('agents-header-look-again', root)!));
    await settle();
    // Both agents' folders that waited are read, in one request.
    expect(shell.named('refresh_sources').map((call) => call.args.sourceIds)).toEqual([['s-claude', 's-codex']]);
    expect(byTestId('agent-own-unread', own())).toBeNull();
    expect(allByTestId('agent-own-skill', own()).map((row) => row.getAttribute('data-skill'))).toEqual(['claude-reviewer', 'my-claude-notes']);
    expect(own().querySelector('h3')!.textContent).toContain(formatNumber(2));

    // Looking again reads the folders again, for what the user changed in them since.
    await act_(() => click(byTestId('agents-header-look-again', root)!));
    await settle();
    expect(shell.named('refresh_sources').map((call) => call.args.sourceIds)).toEqual([
      ['s-claude', 's-codex'],
      ['s-claude', 's-codex'],
    ]);
    await unmount(root);
    restore();
  });

  it('says so when the folder could not be read again, and keeps saying it is not read', async () => {
    showLibrary([], []);
    const now = snapshotOf([ownSource('claude', k_waiting)]);
    discoveryView.data.value = now;
    agentsShell({
      discovery_snapshot: () => now,
      refresh_sources: () => {
        throw { code: 'busy', message: 'busy', retryable: true };
      },
    });
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    await act_(() => click(byTestId('agents-header-look-again', root)!));
    await settle();
    const notice = byTestId('agents-header-look-again-error', root)!;
    expect(notice.getAttribute('data-code')).toBe('busy');
    expect(byTestId('agent-own-unread', root)).not.toBeNull();
    expect(byTestId('agent-own-none', root)).toBeNull();
    await unmount(root);
    restore();
  });
});

describe('an agent left out until its folder was put right', () => {
  it('has its own folder read again, and its subagents asked, once looking again finds it managed', async () => {
    const codex = { ...claude, id: 'codex', displayName: 'Codex', displayNameKey: 'codex', userSkillsPath: '/home/u/.codex/skills' };
    const left = { ...codex, availability: { state: 'unavailable' as const, code: 'unsafe_root', message: '' } };
    skillsView.data.value = { agents: [claude], leftOutAgents: [left], total: 0, skills: [], storageIssues: [] } as unknown as SkillsView;
    // Read while it was left out: nothing.
    const now = snapshotOf([ownSource('claude', {}), ownSource('codex', {})]);
    discoveryView.data.value = now;
    let managed = false;
    const shell = agentsShell({
      discovery_snapshot: () => now,
      skills_snapshot: () =>
        managed ? { agents: [claude, codex], total: 0, skills: [], storageIssues: [] } : skillsView.data.value,
      refresh_sources: (args) => ({ succeeded: args.sourceIds, failed: [] }),
    });
    const restore = stillLists();
    const root = await mount(h(AgentsArea, {}));
    const asked = shell.named('subagents_snapshot').length;
    await act_(() => click(byTestId('agents-header-look-again', root)!));
    await settle();
    // Still left out: its folder is not read, the managed agent's is.
    expect(shell.named('refresh_sources').map((call) => call.args.sourceIds)).toEqual([['s-claude']]);

    managed = true;
    await act_(() => click(byTestId('agents-header-look-again', root)!));
    await settle();
    expect(shell.named('refresh_sources').map((call) => call.args.sourceIds)).toEqual([['s-claude'], ['s-claude'], ['s-codex']]);
    expect(shell.named('subagents_snapshot').length).toBe(asked + 1);
    await unmount(root);
    restore();
  });

  it('has its subagents asked once looking again finds an agent whose program was not found', async () => {
    const codex = { ...claude, id: 'codex', displayName: 'Codex', displayNameKey: 'codex', userSkillsPath: '/home/u/.codex/skills' };
    skillsView.data.value = { agents: [claude], total: 0, skills: [], storageIssues: [] } as unknown as SkillsView;
    const now = snapshotOf([ownSource('claude', {}), ownSource('codex', {})]);
    discoveryView.data.value = now;
    let found = false;
    const shell = agentsShell({
      discovery_snapshot: () => now,
      skills_snapshot: () => ({ agents: found ? [claude, codex] : [claude], total: 0, skills: [], storageIssues: [] }),
      refresh_sources: (args) => ({ succeeded: args.sourceIds, failed: [] }),
    });
    const restore = stillLists();
    const root = await mount(h(AgentsArea, {}));
    await settle();
    const asked = shell.named('subagents_snapshot').length;
    // Its program is back on the PATH.
    found = true;
    await act_(() => click(byTestId('agents-header-look-again', root)!));
    await settle();
    expect(shell.named('subagents_snapshot').length).toBe(asked + 1);
    // Every agent's folder is read again, with the one whose program was back.
    expect(shell.named('refresh_sources').map((call) => call.args.sourceIds)).toEqual([['s-claude', 's-codex']]);
    await unmount(root);
    restore();
  });
});
