// The notice of the decisions a batch left: an entry goes once the user chose to leave the
// agent's folder as it is, the notice can be dismissed, and a decision that settles the entry
// whose button opened it leaves the focus on the skills list, not on the page. Beside it, the
// empty library's Git button named as its provider names it, and what a compare list calls a
// file only in an agent's folder in Chinese.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { FirstStart } from '../../src/areas/skills/FirstStart';
import { discoveryView } from '../../src/state/discovery';
import { batchDecisions, setChecked, skillsView } from '../../src/state/skills';
import { catalogues, format, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, testDocument, type MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { library, line, occupied } from './skills_fixtures';

let restore: () => void = () => {};
afterEach(() => {
  restore();
  stopShell();
  setChecked([]);
  batchDecisions.value = [];
  skillsView.data.value = null;
  discoveryView.data.value = null;
  testDocument.activeElement = testDocument.body;
});

// Two skills left out of Claude Code by its own folders, after a batch apply.
async function afterBatch(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  restore = stillLists();
  let resolved = false;
  const shell = fakeShell({
    skills_snapshot: () =>
      library([
        { id: 'api-docs', applications: [resolved ? line('claude', 'enabled') : occupied('claude'), line('codex', 'enabled')] },
        { id: 'code-review', applications: [occupied('claude'), line('codex', 'enabled')] },
      ]),
    preview_agent_conflict: () => ({ entryPath: '/h/.claude/skills/api-docs', relation: 'different', candidateItemId: 'i', useCenterToken: 'tok' }),
    compare_agent_content: () => ({ library: { body: null }, incoming: { body: null }, changes: [], totalChanges: 0 }),
    resolve_agent_conflict: () => {
      resolved = true;
      return null;
    },
    ...handlers,
  });
  await skillsView.reload();
  batchDecisions.value = [
    { centerId: 'api-docs', agentId: 'claude' },
    { centerId: 'code-review', agentId: 'claude' },
  ];
  const root = await mount(h('main', {}, h(SkillsArea, {})));
  return { shell, root };
}

const listed = (root: MiniElement) => allByTestId('batch-decision', root).map((entry) => entry.textContent);

describe('the notice of the decisions a batch left', () => {
  it('drops the entry whose folder the user chose to leave as it is, and keeps the others', async () => {
    const { shell, root } = await afterBatch();
    const decide = allByTestId('batch-decide', root)[0] as MiniElement;
    decide.focus();
    await act_(() => click(decide));
    await settle();
    await act_(() => click(byTestId('keep-agent-folder')!));
    expect(byTestId('agent-conflict-dialog')).toBeNull();
    expect(shell.named('resolve_agent_conflict')).toHaveLength(0);
    expect(listed(root)).toEqual([t('conflict.ownFolder', { agent: 'claude', name: 'code-review' }) + t('conflict.decide')]);
    // The entry and its button went: the focus is on the list rather than on the page.
    expect(testDocument.activeElement).toBe(root.querySelector('.vlist'));
    await unmount(root);
  });

  it('goes as a whole on Dismiss', async () => {
    const { root } = await afterBatch();
    await act_(() => click(byTestId('batch-decisions-dismiss', root)!));
    expect(byTestId('batch-decisions', root)).toBeNull();
    await unmount(root);
  });

  it('after "Use the library skill here" closes the dialog once the list shows it, with the focus on the list', async () => {
    const { shell, root } = await afterBatch();
    const decide = allByTestId('batch-decide', root)[0] as MiniElement;
    decide.focus();
    await act_(() => click(decide));
    await settle();
    await act_(() => click(byTestId('use-library')!));
    await settle(8);
    expect(shell.named('resolve_agent_conflict')).toHaveLength(1);
    expect(byTestId('agent-conflict-dialog')).toBeNull();
    expect(listed(root)).toHaveLength(1);
    expect(testDocument.activeElement).toBe(root.querySelector('.vlist'));
    await unmount(root);
  });
});

describe("the empty library's Git button", () => {
  const git = (presentation: Record<string, string> | undefined) => ({
    id: 'github', displayName: 'GitHub', tabOrder: 1, refreshScopes: ['source'], availability: { state: 'available' },
    addForm: { fields: [{ key: 'url', label: 'Repository address', kind: 'url', required: true, defaultValue: null, options: [] }] },
    presentation,
  });
  it.each<[string, DiscoverySnapshot['providers'], string]>([
    ["the provider's own add label", [git({ addLabelKey: 'discovery.addRepository' })] as never, t('discovery.addRepository')],
    ['what the provider asks for, without a label of its own', [git(undefined)] as never, t('sources.addGit')],
    ['the general words before the providers are read', [], t('sources.addGit')],
  ])('says %s', async (_case, providers, wanted) => {
    fakeShell({ discovery_snapshot: () => ({ providers, operations: [], sources: [] }) });
    discoveryView.data.value = { providers, operations: [], sources: [] } as unknown as DiscoverySnapshot;
    const root = await mount(h(FirstStart, {}));
    expect(byTestId('empty-add-git', root)!.textContent).toBe(wanted);
    await unmount(root);
  });
});

describe("a file only in an agent's folder, in Chinese", () => {
  it('has a space between the Chinese words and a Latin agent name', () => {
    const zh = catalogues['zh-CN'] as unknown as Record<string, string>;
    expect(format(zh['compare.onlyIn'], { side: format(zh['compare.agentFolder'], { agent: 'Codex' }) })).toBe('仅在 Codex 的文件夹中');
  });
});
