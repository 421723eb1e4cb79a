// The agents' own folders Corvane keeps as saved originals are not part of a backup: the backup
// card says so, names each with its agent and place, and leads to the skill's detail, where
// it is put back or exported.
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { area } from '../../src/state/app';
import { selectedId } from '../../src/state/skills';
import { formatSecondsExactly, language, t, tn } from '../../src/i18n';
import { homeAgents as k_agents, view } from './account_fixtures';
import { leaveBackupCard, need, showAccount } from './account_screen';
import { allByTestId, byTestId, click, type MiniElement } from './mini_dom';
import { act_ } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  await leaveBackupCard(root);
  root = null;
});


const application = (agentId: string, state: W.ApplicationStateName, relationExists = state === 'enabled'): W.SkillApplication => ({
  agent: k_agents.find((entry) => entry.id === agentId)!,
  application: { state, relationExists, reasonCode: null, actions: [], entryPath: null },
  revision: `rev-${agentId}`,
});

const original = (skill: string, agentId: string, createdAt = 1): W.AgentOriginal => ({
  id: `o-${skill}-${agentId}-${createdAt}`,
  centerId: `c-${skill}`,
  agentId,
  entryPath: `/home/me/.${agentId === 'claude-code' ? 'claude' : agentId}/skills/${skill}`,
  createdAt,
});

// The library: each skill with where it is applied, and the originals its detail lists.
// An original is its agent, or its agent and the time it was saved.
async function show(skills: { name: string; applied: W.SkillApplication[]; originals?: (string | [string, number])[] }[]) {
  const shown = await showAccount('backup', {
    account_view: () => view(),
    account_sync_status: () => null,
    skills_snapshot: () => ({
      agents: k_agents,
      total: skills.length,
      storageIssues: [],
      skills: skills.map(({ name, applied }) => ({ id: `c-${name}`, name, artifactHash: 'h', applications: applied, master: null })),
    }),
    skill_detail: (args) => {
      const name = String(args.centerId).slice(2);
      const entry = skills.find((skill) => skill.name === name)!;
      return {
        id: args.centerId,
        name,
        artifactHash: 'h',
        contentHealth: 'ready',
        applications: entry.applied,
        originalContents: (entry.originals ?? []).map((held) => (typeof held === 'string' ? original(name, held) : original(name, ...held))),
        versions: { state: 'available', versions: [] },
        document: null,
      };
    },
  });
  root = shown.root;
  return shown.shell;
}

const lines = () => allByTestId('backup-original').map((line) => line.querySelector('span')!.textContent);

describe('the backup card while saved originals exist', () => {
  it('says the backup leaves them out, names each, and opens its skill', async () => {
    const shell = await show([
      { name: 'runner', applied: [application('claude-code', 'enabled'), application('codex', 'enabled')], originals: ['claude-code', 'codex'] },
      { name: 'deploy', applied: [application('claude-code', 'enabled')] },
      { name: 'fancy', applied: [application('codex', 'needs_attention', true)], originals: ['codex'] },
      // Applied nowhere: it cannot have an original, and its detail is not read.
      { name: 'notes', applied: [application('claude-code', 'disabled')] },
    ]);
    const card = need('backup-export-card');
    const notice = need('backup-originals', card);
    expect(notice.textContent).toContain(tn('backup.originals', 3));
    expect(lines()).toEqual([
      t('backup.original', { agent: 'Codex', skill: 'fancy', path: '/home/me/.codex/skills/fancy' }),
      t('backup.original', { agent: 'Claude Code', skill: 'runner', path: '/home/me/.claude/skills/runner' }),
      t('backup.original', { agent: 'Codex', skill: 'runner', path: '/home/me/.codex/skills/runner' }),
    ]);
    expect(shell.named('skill_detail').map((call) => call.args.centerId).sort()).toEqual(['c-deploy', 'c-fancy', 'c-runner']);
    // Backing up stays possible: the notice only says what the backup leaves on this computer.
    expect(byTestId('backup-export')).not.toBeNull();
    const open = byTestId('backup-original-open', allByTestId('backup-original')[1])!;
    expect(open.textContent).toBe(t('backup.openSkill', { name: 'runner' }));
    await act_(() => click(open));
    expect(area.value).toBe('skills');
    expect(selectedId.value).toBe('c-runner');
  });

  it('tells two folders saved from one place apart by when each was saved, to the second', async () => {
    await show([{ name: 'runner', applied: [application('codex', 'enabled')], originals: [['codex', 1_700_000_005], ['codex', 1_700_000_000]] }]);
    const said = allByTestId('backup-original').map((line) => line.querySelectorAll('span').map((part) => part.textContent));
    const place = t('backup.original', { agent: 'Codex', skill: 'runner', path: '/home/me/.codex/skills/runner' });
    expect(said).toEqual([
      [place, t('originals.savedOn', { time: formatSecondsExactly(1_700_000_000) })],
      [place, t('originals.savedOn', { time: formatSecondsExactly(1_700_000_005) })],
    ]);
    // Five seconds apart, within one minute: still two readings.
    expect(said[0][1]).not.toBe(said[1][1]);
  });

  it('says nothing when none is kept', async () => {
    await show([
      { name: 'runner', applied: [application('claude-code', 'enabled')] },
      { name: 'notes', applied: [] },
    ]);
    expect(byTestId('backup-export-card')).not.toBeNull();
    expect(byTestId('backup-originals')).toBeNull();
    expect(byTestId('backup-originals-finding')).toBeNull();
  });

  it('in Chinese, says the same', async () => {
    language.value = 'zh-CN';
    await show([{ name: 'tidy', applied: [application('claude-code', 'enabled')], originals: ['claude-code'] }]);
    expect(need('backup-originals').textContent).toContain('备份不包含 Corvane 作为原件保存的 1 份智能体自己的副本');
    expect(lines()).toEqual(['Claude Code 自己的 tidy（原先位于 /home/me/.claude/skills/tidy）']);
    expect(need('backup-original-open').textContent).toBe('在“技能”中打开 tidy');
  });
});
