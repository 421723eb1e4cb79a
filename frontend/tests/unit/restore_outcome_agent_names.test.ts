// A backup restored on a computer without the agents' programs: the review and the outcome
// name the agents as the page does elsewhere, and the skills one agent did not get for one
// reason are told in one line with their count and names, not in a line each.
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { programs } from '../../src/state/agents';
import { backupImport } from '../../src/state/snapshotReview';
import { skillsView } from '../../src/state/skills';
import { formatList, language, t, tn } from '../../src/i18n';
import { applyOutcome, hex, reviewPreview, view } from './account_fixtures';
import { need, showAccount } from './account_screen';
import { stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, click, typeInto, type MiniElement } from './mini_dom';
import { act_, unmount } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  backupImport.value = null;
  skillsView.data.value = null;
  programs.value = [];
  language.value = 'en';
});

const k_known: W.AgentChoice[] = [
  { agentId: 'claude-code', displayName: 'Claude Code', available: false, unavailableReason: 'agent_unavailable', supportedOutputFormats: ['text'] },
  { agentId: 'codex', displayName: 'Codex', available: false, unavailableReason: 'agent_unavailable', supportedOutputFormats: ['text'] },
];

const skills = (count: number) => Array.from({ length: count }, (_, index) => (index === 0 ? 'api-docs' : `api-docs-${index + 1}`));

const problem = (agentId: string, objectKey: string, code = 'agent_unavailable', objectKind: W.SnapshotImportKind = 'skill'): W.SnapshotDeviceProblem => ({
  agentId,
  objectKind,
  objectKey,
  code,
});

// A restore of a backup whose changes and device problems are given, on a computer whose
// library shows no agent.
async function restore(changes: W.SnapshotImportChange[], deviceProblems: W.SnapshotDeviceProblem[], extra: Record<string, Handler> = {}) {
  let opened = 0;
  const shown = await showAccount('backup', {
    account_view: () => view(),
    account_sync_status: () => null,
    skills_snapshot: () => ({ agents: [], total: 0, skills: [], storageIssues: [] }),
    description_translation_agents: () => k_known,
    show_open_dialog: () => (++opened === 1 ? ['/media/usb/corvane-backup'] : ['/home/me']),
    preview_account_backup: () => ({ ...reviewPreview(hex('10'), true), changes }),
    import_account_backup: () => ({
      ...applyOutcome().imported,
      deviceProblems,
      protection: { type: 'localBackup', destination: '/home/me/keep', backup: { files: 1, bytes: 2, treeSha256: 'x' } },
      sourceProblems: [],
      presentationProblem: null,
    }),
    ...extra,
  });
  root = shown.root;
  await act_(() => click(need('backup-choose-import')));
  return shown.shell;
}

async function apply() {
  await act_(() => click(need('protection-folder-choose')));
  await act_(() => typeInto(need('protection-folder-name'), 'keep'));
  await act_(() => click(need('review-apply')));
}

const lines = () => allByTestId('problem', need('device-problems'));

describe('the review of a backup restored where the agents are not installed', () => {
  it('names the agent whose settings it brings', async () => {
    await restore([{ kind: 'agent_configuration', key: 'claude-code', action: 'add', beforeName: null, afterName: 'claude-code' }], []);
    const change = allByTestId('import-change').find((entry) => entry.getAttribute('data-kind') === 'agent_configuration')!;
    expect(change.textContent).toContain(t('changeKind.agent_configuration', { name: 'Claude Code' }));
    expect(change.textContent).not.toContain('claude-code');
  });
});

describe('what the restore could not put in place', () => {
  it('is one line per agent and reason, with the count and the skills folded away under it', async () => {
    const names = skills(27);
    const shell = await restore([], [
      ...names.map((name) => problem('claude-code', name)),
      ...names.map((name) => problem('codex', name)),
      problem('codex', 'reviewer', 'agent_unavailable', 'subagent'),
      problem('claude-code', 'pdf', 'agent_target_unavailable'),
    ]);
    await apply();
    expect(need('device-problems').textContent).toContain(tn('review.deviceProblems', 56));
    const shown = lines();
    expect(shown.map((line) => line.firstChild!.textContent)).toEqual([
      tn('review.deviceProblemSkills', 27, { agent: 'Claude Code', reason: t('error.agent_unavailable') }),
      tn('review.deviceProblemSkills', 27, { agent: 'Codex', reason: t('error.agent_unavailable') }),
      t('review.deviceProblem', { agent: 'Codex', what: t('changeKind.subagent', { name: 'reviewer' }), reason: t('error.agent_unavailable') }),
      t('review.deviceProblem', { agent: 'Claude Code', what: t('changeKind.skill', { name: 'pdf' }), reason: t('problem.agent_target_unavailable') }),
    ]);
    // Twenty-seven names are a list to open, not a wall of text.
    const folded = byTestId('problem-names-folded', shown[0])!;
    expect(folded.querySelector('summary')!.textContent).toBe(tn('review.showSkills', 27));
    expect(byTestId('problem-names', folded)!.textContent).toBe(formatList([...names].sort((a, b) => a.localeCompare(b))));
    expect(need('device-problems').textContent).not.toContain('claude-code');
    expect(shell.named('description_translation_agents').length).toBeGreaterThan(0);
  });

  it('says a few skills in the line itself', async () => {
    await restore([], [problem('claude-code', 'sql'), problem('claude-code', 'api-docs')]);
    await apply();
    const [line] = lines();
    expect(lines()).toHaveLength(1);
    expect(byTestId('problem-names-folded', line)).toBeNull();
    expect(byTestId('problem-names', line)!.textContent).toBe(formatList(['api-docs', 'sql']));
  });

  it('speaks Chinese too', async () => {
    language.value = 'zh-CN';
    await restore([], skills(3).map((name) => problem('codex', name)));
    await apply();
    expect(lines().map((line) => line.firstChild!.textContent)).toEqual([
      tn('review.deviceProblemSkills', 3, { agent: 'Codex', reason: t('error.agent_unavailable') }),
    ]);
    expect(lines()[0].firstChild!.textContent).toContain('Codex 的 3 个技能');
  });
});
