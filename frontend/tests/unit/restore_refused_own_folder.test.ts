// A restore onto a computer whose agent already has a folder of its own named as a skill the
// backup applies there: the review says which folder before the restore, the refusal says what
// is in the way and what to do, and a refused restore with no copy kept says that nothing here
// was changed rather than that the library was kept or replaced.
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { discoveryView } from '../../src/state/discovery';
import { backupImport } from '../../src/state/snapshotReview';
import { skillsView } from '../../src/state/skills';
import { language, t, tn } from '../../src/i18n';
import { apiError, hex, homeAgents as k_agents, reviewPreview, view } from './account_fixtures';
import { need, showAccount } from './account_screen';
import { stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, choose, click, typeInto, type MiniElement } from './mini_dom';
import { act_, unmount } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  backupImport.value = null;
  skillsView.data.value = null;
  discoveryView.data.value = null;
  language.value = 'en';
});


const ownItem = (agentId: string, name: string): W.StoredItem =>
  ({
    id: `i-${agentId}-${name}`,
    name,
    kind: 'skill',
    relative_path: name,
    decision: 'pending',
    source_id: `s-${agentId}`,
    source_provider_id: 'agent-filesystem',
    source_name: agentId,
    source_locator: `/home/me/.${agentId}/skills`,
    name_conflict: false,
    content_hash: `own-${name}`,
    read_token: {},
  }) as unknown as W.StoredItem;

// The agents' own folders as the agents' kind of source last read them.
function discovery(own: Record<string, string[]>): W.DiscoverySnapshot {
  return {
    providers: [],
    operations: [],
    sources: Object.entries(own).map(([agentId, names]) => ({
      id: `s-${agentId}`,
      provider_id: 'agent-filesystem',
      metadata: { agentId, agentSourceKind: 'user' },
      items: names.map((name) => ownItem(agentId, name)),
    })),
  } as unknown as W.DiscoverySnapshot;
}

const skill = (name: string, action: W.SnapshotImportAction = 'add'): W.SnapshotImportChange => ({
  kind: 'skill',
  key: name,
  action,
  beforeName: action === 'add' ? null : name,
  afterName: action === 'remove' ? null : name,
});

const settings = (agentId: string, action: W.SnapshotImportAction = 'add'): W.SnapshotImportChange => ({
  kind: 'agent_configuration',
  key: agentId,
  action,
  beforeName: action === 'add' ? null : agentId,
  afterName: action === 'remove' ? null : agentId,
});

// The walk's backup: deploy and fancy come in, with the skill settings of both agents.
const k_walk = [skill('deploy'), skill('fancy'), settings('claude-code'), settings('codex')];

// The library here is empty, and its first screen has read the found skills, as on the
// computer a backup is brought to; `library` names the skills of one that is not.
async function restore(changes: W.SnapshotImportChange[], own: Record<string, string[]>, extra: Record<string, Handler> = {}, library: string[] = []) {
  let opened = 0;
  const skills = library.map((name) => ({ id: `c-${name}`, name, artifactHash: 'h', applications: [], master: null }));
  if (library.length === 0) discoveryView.data.value = discovery(own);
  else skillsView.data.value = { agents: k_agents, total: skills.length, skills, storageIssues: [] };
  const shown = await showAccount('backup', {
    account_view: () => view(),
    account_sync_status: () => null,
    skills_snapshot: () => ({ agents: k_agents, total: skills.length, skills, storageIssues: [] }),
    discovery_snapshot: () => discovery(own),
    show_open_dialog: () => (++opened === 1 ? ['/media/usb/bk1'] : ['/home/me']),
    preview_account_backup: () => ({ ...reviewPreview(hex('10'), true), changes }),
    ...extra,
  });
  root = shown.root;
  await act_(() => click(need('backup-choose-import')));
  return shown.shell;
}

async function replaceWithoutCopy() {
  await act_(() => choose(need('protection-directOverwrite')));
  await act_(() => choose(need('overwrite-understood')));
  await act_(() => click(need('review-apply')));
}

async function keepCopyFirst() {
  await act_(() => click(need('protection-folder-choose')));
  await act_(() => typeInto(need('protection-folder-name'), 'keep'));
  await act_(() => click(need('review-apply')));
}

const folders = (id: string) => allByTestId('own-folder', need(id)).map((line) => line.textContent);
const claudeDeploy = () => t('review.ownFolder', { agent: 'Claude Code', name: 'deploy', path: '/home/me/.claude/skills/deploy' });

const refused = (protection: W.SnapshotImportProtectionReceipt, code = 'snapshot_import_device_conflict') =>
  apiError(code, 'An Agent entry changed or is occupied. Resolve the local conflict before importing.', false, { protection });

describe("the review of a backup where an agent has its own folder of a skill's name", () => {
  it('names the folder, with its place, before anything is restored', async () => {
    await restore(k_walk, { 'claude-code': ['deploy', 'notes'], codex: ['codex-own'] });
    const notice = need('own-folders');
    expect(notice.textContent).toContain(tn('review.ownFolders', 1));
    expect(folders('own-folders')).toEqual([claudeDeploy()]);
    // Said inside what the restore changes, under the change it is about.
    expect(byTestId('own-folders', need('import-changes'))).not.toBeNull();
  });

  it('reads the found skills for a library whose screens have not read them yet', async () => {
    const shell = await restore(k_walk, { 'claude-code': ['deploy'] }, {}, ['pdf']);
    expect(shell.named('discovery_snapshot')).toHaveLength(1);
    expect(folders('own-folders')).toEqual([claudeDeploy()]);
  });

  it.each<[string, W.SnapshotImportChange[], Record<string, string[]>]>([
    ["the agent's skill settings do not come in", [skill('deploy'), settings('codex')], { 'claude-code': ['deploy'] }],
    ["the agent's skill settings are removed", [skill('deploy'), settings('claude-code', 'remove')], { 'claude-code': ['deploy'] }],
    ['the skill of that name is removed', [skill('deploy', 'remove'), settings('claude-code')], { 'claude-code': ['deploy'] }],
    ['no own folder has the name', k_walk, { 'claude-code': ['deploy-old', 'notes'] }],
    ['the agent has no folder read', k_walk, {}],
  ])('says nothing when %s', async (_case, changes, own) => {
    await restore(changes, own);
    expect(byTestId('import-changes')).not.toBeNull();
    expect(byTestId('own-folders')).toBeNull();
  });

  it('lists the changes kind by kind within each action, not by name across kinds', async () => {
    const of = (kind: W.SnapshotImportKind, name: string, action: W.SnapshotImportAction = 'add'): W.SnapshotImportChange => ({
      kind,
      key: name,
      action,
      beforeName: action === 'add' ? null : name,
      afterName: action === 'remove' ? null : name,
    });
    await restore([of('skill', 'zeta'), of('agent_configuration', 'claude-code'), of('subagent', 'alpha'), of('source', 'beta'), of('skill', 'alpha'), of('skill', 'old', 'remove')], {});
    expect(allByTestId('import-change').map((row) => `${row.getAttribute('data-action')} ${row.getAttribute('data-kind')}`)).toEqual([
      'remove skill',
      'add skill',
      'add skill',
      'add subagent',
      'add source',
      'add agent_configuration',
    ]);
    // The subagent comes in without the agents it was put into elsewhere: it is said.
    expect(need('subagents-arrive-uninstalled').textContent).toBe(tn('review.subagentsArriveUninstalled', 1));
  });

  it("names every agent's folder in the way, a skill replaced too", async () => {
    await restore([...k_walk, skill('runner', 'replace')], { codex: ['fancy', 'runner'], 'claude-code': ['deploy'] });
    expect(need('own-folders').textContent).toContain(tn('review.ownFolders', 3));
    expect(allByTestId('own-folder').map((line) => `${line.getAttribute('data-agent')}/${line.getAttribute('data-name')}`)).toEqual([
      'claude-code/deploy',
      'codex/fancy',
      'codex/runner',
    ]);
  });
});

describe('a restore refused for a place in an agent\'s folder', () => {
  it('says what is in the way and what to do, and that nothing here was changed', async () => {
    await restore(k_walk, { 'claude-code': ['deploy'] }, {
      import_account_backup: () => {
        throw refused({ type: 'directOverwrite' });
      },
    });
    await replaceWithoutCopy();
    const error = need('review-apply-error');
    expect(error.getAttribute('data-code')).toBe('snapshot_import_device_conflict');
    expect(error.textContent).toContain(t('error.snapshot_import_device_conflict'));
    // The sentence sends the user to the folder, not to a list that does not show it.
    expect(t('error.snapshot_import_device_conflict')).toContain('Move that folder or link out of the agent\'s skills folder');
    expect(t('error.snapshot_import_device_conflict')).not.toContain('Skills shows');
    expect(need('own-folders-in-way').textContent).toContain(tn('review.ownFoldersInWay', 1));
    expect(folders('own-folders-in-way')).toEqual([claudeDeploy()]);
    // Nothing was kept and nothing was replaced: it says so, and not the contrary.
    expect(need('import-nothing-changed').textContent).toBe(t('review.nothingChanged'));
    expect(byTestId('kept-before-failure')).toBeNull();
    expect(need('backup-review').textContent).not.toContain(t('receipt.directOverwrite'));
  });

  it("reads the agents' folders again, naming one made since they were last read", async () => {
    const own: Record<string, string[]> = {};
    const shell = await restore(k_walk, own, {
      import_account_backup: () => {
        throw refused({ type: 'directOverwrite' });
      },
      refresh_sources: () => {
        own['claude-code'] = ['deploy'];
        return { operationId: 'op-agents' };
      },
    });
    // The preview saw no folder in the way: Claude Code's was made after the last reading.
    expect(byTestId('own-folders')).toBeNull();
    expect(shell.named('refresh_sources')).toHaveLength(0);
    await replaceWithoutCopy();
    expect(shell.named('refresh_sources').map((call) => call.args)).toEqual([{ providerId: 'agent-filesystem' }]);
    // The refresh's end announces the sources' new view, which the page reads.
    await act_(() => discoveryView.reload());
    expect(folders('own-folders-in-way')).toEqual([claudeDeploy()]);
  });

  it('names what the import found in the way, links copied from another computer among them, instead of a guess', async () => {
    const field = [
      'claude-code\t/home/me/.claude/skills/changelog',
      'claude-code\t/home/me/.claude/skills/review-pr',
      ...Array.from({ length: 6 }, (_, index) => `codex\t/home/me/.codex/skills/s${index}`),
      '\t3',
    ].join('\n');
    // daily-plan has a library skill's name but is not in the way: the import did not name it.
    await restore(k_walk, { 'claude-code': ['deploy'] }, {
      import_account_backup: () => {
        throw apiError('snapshot_import_device_conflict', 'occupied', false, { protection: { type: 'directOverwrite' }, field });
      },
    });
    await replaceWithoutCopy();
    const notice = need('entries-in-way');
    expect(notice.textContent).toContain(tn('review.entriesInWay', 11));
    const lines = allByTestId('entry-in-way', notice).map((line) => line.textContent);
    expect(lines).toHaveLength(8);
    expect(lines[0]).toBe('Claude Code: /home/me/.claude/skills/changelog');
    expect(lines[7]).toBe('Codex: /home/me/.codex/skills/s5');
    expect(need('entries-in-way-more').textContent).toBe(tn('review.entriesInWayMore', 3));
    expect(byTestId('own-folders-in-way')).toBeNull();
    expect(need('import-nothing-changed').textContent).toBe(t('review.nothingChanged'));

    language.value = 'zh-CN';
    await act_(() => undefined);
    expect(allByTestId('entry-in-way', need('entries-in-way'))[0]!.textContent).toBe('Claude Code：/home/me/.claude/skills/changelog');
    expect(need('entries-in-way').textContent).toContain('从另一台电脑复制过来的');
  });

  it('in Chinese, says the same', async () => {
    language.value = 'zh-CN';
    await restore(k_walk, { 'claude-code': ['deploy'] }, {
      import_account_backup: () => {
        throw refused({ type: 'directOverwrite' });
      },
    });
    await replaceWithoutCopy();
    expect(need('review-apply-error').textContent).toContain('请把那个文件夹或链接移出智能体的技能文件夹');
    expect(folders('own-folders-in-way')).toEqual(['Claude Code 自己的文件夹“deploy”：/home/me/.claude/skills/deploy']);
    expect(need('import-nothing-changed').textContent).toBe('这台电脑上没有任何改动。');
    expect(need('backup-review').textContent).not.toContain(t('receipt.directOverwrite'));
  });
});

describe('what a failed restore says of the library it was to replace', () => {
  const backup: W.SnapshotImportProtectionReceipt = { type: 'localBackup', destination: '/home/me/keep', backup: { files: 3, bytes: 2048, treeSha256: 'x' } };
  it.each<[string, W.SnapshotImportProtectionReceipt, string, 'kept' | 'unchanged' | 'nothing']>([
    ['a refusal, replaced without a copy', { type: 'directOverwrite' }, 'snapshot_import_device_conflict', 'unchanged'],
    ['a stale preview, replaced without a copy', { type: 'directOverwrite' }, 'snapshot_import_stale', 'unchanged'],
    // A roll-back that did not finish may have left something: nothing is claimed.
    ['an unfinished roll-back, replaced without a copy', { type: 'directOverwrite' }, 'state_incomplete', 'nothing'],
    ['a refusal after a backup was made', backup, 'snapshot_import_device_conflict', 'kept'],
  ])('%s', async (_case, protection, code, said) => {
    await restore(k_walk, {}, {
      import_account_backup: () => {
        throw refused(protection, code);
      },
    });
    if (protection.type === 'directOverwrite') await replaceWithoutCopy();
    else await keepCopyFirst();
    expect(need('review-apply-error').getAttribute('data-code')).toBe(code);
    expect(byTestId('import-nothing-changed') !== null).toBe(said === 'unchanged');
    expect(byTestId('kept-before-failure') !== null).toBe(said === 'kept');
    if (said === 'kept') {
      expect(need('kept-before-failure').textContent).toContain('/home/me/keep');
    }
    expect(need('backup-review').textContent).not.toContain(t('receipt.directOverwrite'));
  });
});
