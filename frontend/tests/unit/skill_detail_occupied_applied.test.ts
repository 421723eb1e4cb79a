// A skill applied to an agent whose place in the agent's folder now holds something of the
// agent's own: the detail says what to do there (withdraw first, then decide), and after the
// withdrawal it offers the decision.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { leaveAsItIs, selectSkill, skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { claude, openSkillDetail, snapshot } from './skills_fixtures';

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
  skillsView.data.value = null;
  selectSkill(null);
  language.value = 'en';
});

type Line = { state: string; relationExists: boolean; reasonCode: string | null; actions: string[]; contentRelation?: string };

// Applied, and the link replaced by a folder of the agent's own.
const k_replaced: Line = { state: 'unavailable', relationExists: true, reasonCode: 'target_occupied', actions: ['disable', 'reveal'] };
// Withdrawn: the agent's own folder stands there, to decide on.
const k_own_folder: Line = { state: 'unavailable', relationExists: false, reasonCode: 'target_occupied', actions: ['reveal'], contentRelation: 'different' };
// Never applied, and a file of the agent's own where the skill would go.
const k_own_file: Line = { state: 'unavailable', relationExists: false, reasonCode: 'target_occupied', actions: ['reveal'] };

const skillWith = (line: Line) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'h', contentHealth: 'ready', originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: {
    state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
  },
  applications: [{ agent: claude, application: { entryPath: '/home/u/.claude/skills/pdf', ...line }, revision: 'r1' }],
});

async function open(first: Line, afterWithdraw: Line = first) {
  let withdrawn = false;
  const shown = await openSkillDetail(
    {
      skill_detail: () => skillWith(withdrawn ? afterWithdraw : first),
      command_skill_application: () => {
        withdrawn = true;
        return { operationId: 'op', affected: ['pdf'], value: null };
      },
    },
    () => snapshot([]),
    h(SkillDetailPanel, { onAttention: () => {} }),
  );
  root = shown.root;
  return shown.shell;
}

const reason = () => byTestId('application-reason', root!)!.textContent;

describe('the place of an applied skill taken by the agent\'s own', () => {
  it.each([
    ['applied, its link replaced', k_replaced, t('application.occupiedRecorded', { agent: 'Claude Code' })],
    ['withdrawn, a folder of the agent\'s own', k_own_folder, t('conflict.ownFolderText', { agent: 'Claude Code', name: 'pdf' })],
    ['never applied, a file of the agent\'s own', k_own_file, t('application.heldByOther', { agent: 'Claude Code' })],
  ])('%s: says what to do with the buttons offered', async (_, line, words) => {
    await open(line);
    expect(reason()).toContain(words);
  });

  it('asks for the withdrawal it offers, then offers the decision', async () => {
    const shell = await open(k_replaced, k_own_folder);
    expect(reason()).not.toContain(t('error.target_occupied'));
    expect(byTestId('resolve-claude', root!)).toBeNull();
    await act_(() => click(byTestId('withdraw-claude', root!)!));
    await settle(10);
    expect(shell.named('command_skill_application').map((call) => call.args)).toEqual([{ centerId: 'pdf', agentId: 'claude', command: 'disable' }]);
    expect(byTestId('resolve-claude', root!)!.textContent).toBe(t('conflict.decide'));
    expect(byTestId('withdraw-claude', root!)).toBeNull();
  });

  it('says the folder was left as it is, where the user chose that, and still offers the decision', async () => {
    await open(k_own_folder);
    expect(byTestId('application-left', root!)).toBeNull();
    expect(byTestId('resolve-claude', root!)!.getAttribute('class')).toContain('button-primary');
    await unmount(root!);
    leaveAsItIs('pdf', 'claude');
    await open(k_own_folder);
    expect(byTestId('application-left', root!)!.textContent).toBe(t('agents.conflictLeft', { agent: 'Claude Code' }));
    expect(byTestId('resolve-claude', root!)!.getAttribute('class')).not.toContain('button-primary');
  });

  it('says it in Chinese too', async () => {
    language.value = 'zh-CN';
    await open(k_replaced);
    expect(reason()).toContain('请先点击“撤回”');
    expect(byTestId('withdraw-claude', root!)!.textContent).toBe('撤回');
  });
});
