// Putting an agent's saved folder back makes it the agent's own folder again, where the library's
// link stood. The agent's sources still list what they read while the link was there, so the page
// reads that agent's folder again once the put-back has succeeded: the folder is back among the
// agent's own skills without a refresh by hand. That reading neither holds up nor undoes the
// put-back, and nothing is read after a put-back that failed or after an export.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { deliverEvent } from '../../src/client/transport';
import type { AgentOriginal, DiscoverySnapshot, SkillsView, SourceRecord, StoredItem } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { ExportedNotice, exportFolderName, exportNotice, OriginalsList } from '../../src/areas/shared/Originals';
import { discoveryView, listenToDiscovery } from '../../src/state/discovery';
import { selectedAgentId } from '../../src/state/agents';
import { detail, listenToSkills, selectSkill, skillsView } from '../../src/state/skills';
import { apiError } from './account_fixtures';
import { fakeShell, stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, click, type MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { agentsShell, claude, library, line, ownItem, resetSkillsPage } from './skills_fixtures';

listenToDiscovery();
listenToSkills();

const original: AgentOriginal = {
  id: 'orig-1', centerId: 'exec-tool', agentId: 'claude', entryPath: '/home/u/.claude/skills/exec-tool', createdAt: 1_700_000_000,
} as AgentOriginal;

const agentSource = (agentId: string, items: StoredItem[]): SourceRecord =>
  ({
    id: `s-${agentId}`, provider_id: 'agent-filesystem', metadata: { agentId, agentSourceKind: 'user' }, status: 'ready',
    last_error_code: null, items: items.map((item) => ({ ...item, source_id: `s-${agentId}` })),
  }) as unknown as SourceRecord;

const teamSource = { id: 's-team', provider_id: 'local-directory', metadata: {}, status: 'ready', items: [] } as unknown as SourceRecord;

const snapshotOf = (sources: SourceRecord[]) =>
  ({ providers: [], operations: [], descriptionTranslations: [], sources }) as unknown as DiscoverySnapshot;

const libraryWith = (linked: boolean): SkillsView =>
  ({
    agents: [claude],
    total: 1,
    storageIssues: [],
    skills: [{
      id: 'exec-tool', name: 'exec-tool', artifactHash: 'h', master: { revision: 'rev-exec-tool' },
      applications: [
        linked
          ? line('claude', 'enabled', { relationExists: true, actions: ['disable'], entryPath: original.entryPath })
          : line('claude', 'disabled', { actions: ['enable'] }),
      ].map((application) => ({ ...application, agent: claude })),
    }],
  }) as unknown as SkillsView;

let root: MiniElement | null = null;
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restoreLists();
  restoreLists = () => {};
  stopShell();
  resetSkillsPage();
});

const own = (screen: MiniElement) => allByTestId('agent-own-skill', byTestId('agent-own-skills', screen)!).map((row) => row.getAttribute('data-skill'));

describe("Claude Code's page after its own exec-tool folder was put back", () => {
  it('lists exec-tool among its own skills again, read from the folder after the put-back', async () => {
    // The disk as the back end sees it: exec-tool's place holds the library's link, and Claude
    // Code's source was read while it did, so it lists only notes.
    let linked = true;
    let onDisk = ['notes'];
    let read = snapshotOf([agentSource('claude', [ownItem('notes')]), teamSource]);
    const shell = agentsShell({
      skills_snapshot: () => libraryWith(linked),
      discovery_snapshot: () => read,
      skill_detail: () => ({ originalContents: linked ? [original] : [] }),
      preview_agent_original_restore: () => ({ original, confirmation: 'c'.repeat(64) }),
      restore_agent_original: () => {
        linked = false;
        onDisk = ['exec-tool', 'notes'];
        deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
        return { operationId: 'op', affected: ['exec-tool'], value: null };
      },
      refresh_sources: (args) => {
        const ids = (args.sourceIds as string[] | null) ?? [];
        if (ids.includes('s-claude')) read = snapshotOf([agentSource('claude', onDisk.map((name) => ownItem(name))), teamSource]);
        deliverEvent('discovery://invalidated', { query: 'discovery_snapshot' });
        return { succeeded: ids, failed: [] };
      },
    });
    skillsView.data.value = libraryWith(true);
    discoveryView.data.value = read;
    restoreLists = stillLists();
    selectedAgentId.value = 'claude';
    root = await mount(h(AgentsArea, {}));
    await settle(10);
    expect(own(root)).toEqual(['notes']);

    await act_(() => click(byTestId('restore-original', byTestId('agent-originals', root!)!)!));
    await settle(10);
    await act_(() => click(byTestId('confirm-restore-original', byTestId('restore-original-dialog')!)!));
    await settle(12);

    expect(byTestId('restore-original-dialog')).toBeNull();
    // Claude Code's own folder is read, after the put-back and not before, and no other source.
    const sent = shell.calls.map((call) => call.command);
    expect(sent.indexOf('refresh_sources')).toBeGreaterThan(sent.indexOf('restore_agent_original'));
    expect(shell.named('refresh_sources').map((call) => call.args.sourceIds)).toEqual([['s-claude']]);
    expect(own(root)).toEqual(['exec-tool', 'notes']);
  });
});

describe('putting a saved folder back', () => {
  // The saved folder's row over a shell whose put-back answers with `restored`, and whose
  // reading of the agents' folders answers with `refreshed`.
  async function putBack(restored: Handler, refreshed: Handler = () => ({ succeeded: [], failed: [] })) {
    const shell = fakeShell({
      skills_snapshot: () => libraryWith(true),
      preview_agent_original_restore: () => ({ original, confirmation: 'c'.repeat(64) }),
      restore_agent_original: restored,
      refresh_sources: refreshed,
    });
    await skillsView.reload();
    root = await mount(h(OriginalsList, { originals: [original], skillName: () => 'exec-tool', agentName: () => 'Claude Code', label: 'agent' }));
    await act_(() => click(byTestId('restore-original', root!)!));
    await settle(10);
    await act_(() => click(byTestId('confirm-restore-original', byTestId('restore-original-dialog')!)!));
    await settle(10);
    return shell;
  }
  const done = () => ({ operationId: 'op', affected: ['exec-tool'], value: null });

  it('reads every agent folder again when the page has not read the agents\' sources', async () => {
    discoveryView.data.value = null;
    const shell = await putBack(done);
    expect(shell.named('refresh_sources').map((call) => call.args.providerId)).toEqual(['agent-filesystem']);
    expect(byTestId('restore-original-dialog')).toBeNull();
  });

  it.each<[string, Handler]>([
    ['is refused', () => {
      throw apiError('source_busy', 'busy', true);
    }],
    ['does not answer', () => new Promise(() => {})],
  ])('has succeeded, and says nothing else, when the reading of the folder afterwards %s', async (_, refreshed) => {
    discoveryView.data.value = snapshotOf([agentSource('claude', []), agentSource('codex', [])]);
    const shell = await putBack(done, refreshed);
    expect(shell.named('restore_agent_original')).toHaveLength(1);
    expect(shell.named('refresh_sources').map((call) => call.args.sourceIds)).toEqual([['s-claude']]);
    expect(byTestId('restore-original-dialog')).toBeNull();
    expect(byTestId('error-notice', root!)).toBeNull();
  });

  it('that failed reads no folder, and says why in its dialog', async () => {
    discoveryView.data.value = snapshotOf([agentSource('claude', [])]);
    const shell = await putBack(() => {
      throw apiError('agent_conflict_stale', 'The target changed');
    });
    expect(shell.named('refresh_sources')).toHaveLength(0);
    const dialog = byTestId('restore-original-dialog')!;
    expect(byTestId('error-notice', dialog)!.getAttribute('data-code')).toBe('agent_conflict_stale');
  });
});

describe('the source of a skill put back', () => {
  // The detail shown says what the check made while the library's link stood there found.
  it.each<[string, boolean]>([
    ['gone from its source (the link stood where it was)', true],
    ['up to date', false],
  ])('is checked again when the detail shown said %s', async (_, removed) => {
    discoveryView.data.value = snapshotOf([agentSource('claude', [])]);
    let state = removed ? 'source_removed' : 'unchanged';
    const shell = fakeShell({
      skills_snapshot: () => libraryWith(true),
      skill_detail: () => ({ id: 'exec-tool', name: 'exec-tool', applications: [], versions: [], originals: [], source: { state, sourceId: 's-claude' } }),
      preview_agent_original_restore: () => ({ original, confirmation: 'c'.repeat(64) }),
      restore_agent_original: () => {
        state = 'unchanged';
        return { operationId: 'op', affected: ['exec-tool'], value: null };
      },
      refresh_sources: () => ({ succeeded: [], failed: [] }),
      check_skill_source: () => ({ operationId: 'check-1', affected: ['exec-tool'], value: null }),
      source_operation_status: () => ({ id: 'check-1', state: 'completed' }),
    });
    await skillsView.reload();
    selectSkill('exec-tool');
    await detail.reload();
    root = await mount(h(OriginalsList, { originals: [original], skillName: () => 'exec-tool', agentName: () => 'Claude Code', label: 'agent' }));
    await act_(() => click(byTestId('restore-original', root!)!));
    await settle(10);
    await act_(() => click(byTestId('confirm-restore-original', byTestId('restore-original-dialog')!)!));
    await settle(20);
    expect(shell.named('check_skill_source').map((call) => call.args.centerId)).toEqual(removed ? ['exec-tool'] : []);
    expect(detail.data.value?.source.state).toBe('unchanged');
  });
});

describe('the notice of an export', () => {
  it("stands in the exported skill's panel and its agent's, not in another skill's", async () => {
    exportNotice.value = { path: '/home/u/exec-tool-claude', skill: 'exec-tool', agent: 'Claude Code', centerId: 'exec-tool', agentId: 'claude' };
    for (const [props, shown] of [
      [{ centerId: 'exec-tool' }, true],
      [{ agentId: 'claude' }, true],
      [{ centerId: 'notes' }, false],
      [{ agentId: 'codex' }, false],
    ] as const) {
      const panel = await mount(h(ExportedNotice, props));
      expect(byTestId('original-exported', panel) !== null).toBe(shown);
      await unmount(panel);
    }
    exportNotice.value = null;
  });
});

describe('exporting a saved folder', () => {
  it('reads no agent folder: nothing went back into it', async () => {
    discoveryView.data.value = snapshotOf([agentSource('claude', [])]);
    const shell = fakeShell({
      show_save_dialog: () => '/home/u/exec-tool-claude',
      export_agent_original: () => ({ operationId: 'op', affected: [], value: '/home/u/exec-tool-claude' }),
      refresh_sources: () => ({ succeeded: [], failed: [] }),
    });
    root = await mount(h(OriginalsList, { originals: [original], skillName: () => 'exec-tool', agentName: () => 'Claude Code', label: 'agent' }));
    await act_(() => click(byTestId('export-original', root!)!));
    await act_(() => click(byTestId('confirm-export-original', byTestId('export-original-dialog')!)!));
    await settle(10);
    expect(shell.named('export_agent_original')).toHaveLength(1);
    expect(shell.named('refresh_sources')).toHaveLength(0);
  });
});

describe('the folder name offered for an export', () => {
  it('fits the 255 bytes a folder name may take, cut at a whole character of the skill name', () => {
    expect(exportFolderName('exec tool', 'Claude Code')).toBe('exec-tool-Claude-Code');
    const long = exportFolderName('长'.repeat(84), 'Codex');
    expect(new TextEncoder().encode(long).length).toBeLessThanOrEqual(255);
    expect(long).toBe(`${'长'.repeat(83)}-Codex`);
    expect(new TextEncoder().encode(exportFolderName('a'.repeat(300), 'Claude Code')).length).toBe(255);
  });
});

describe('the export of a saved folder, asked first', () => {
  it('says the library skill stays applied only where it is applied', async () => {
    const { t } = await import('../../src/i18n');
    for (const [state, key] of [
      ['enabled', 'originals.exportHandsOver'],
      ['disabled', 'originals.exportHandsOverNotApplied'],
    ] as const) {
      fakeShell({ skills_snapshot: () => library([{ id: 'exec-tool', applications: [line('claude', state)] }]) });
      await skillsView.reload();
      root = await mount(h(OriginalsList, { originals: [original], skillName: () => 'exec-tool', agentName: () => 'Claude Code', label: 'agent' }));
      await act_(() => click(byTestId('export-original', root!)!));
      expect(byTestId('export-original-dialog')!.textContent).toContain(t(key, { agent: 'Claude Code' }));
      await unmount(root);
      root = null;
      stopShell();
    }
  });
});
