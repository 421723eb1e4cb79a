// An agent's saved own folder goes back only in place of the skill's link. After the skill was
// withdrawn from that agent (its place left empty), putting the folder back applies the skill
// there first and then puts the folder in its place; a place held by something else is still
// refused as the back end says.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { OriginalsList } from '../../src/areas/shared/Originals';
import { skillsView } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { apiError } from './account_fixtures';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';
import { library, line, resetSkillsPage } from './skills_fixtures';

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  resetSkillsPage();
  language.value = 'en';
});

const original = { id: 'orig-1', centerId: 'notes', agentId: 'claude', entryPath: '/h/.claude/skills/notes', createdAt: 1_700_000_000 };
const free = line('claude', 'disabled', { actions: ['enable'] });
const applied = line('claude', 'enabled', { relationExists: true, actions: ['disable'] });
const heldByFile = line('claude', 'unavailable', { reasonCode: 'target_occupied', actions: ['reveal'] });

async function show(claude: ReturnType<typeof line>) {
  let linked = claude.application.relationExists;
  const shell = fakeShell({
    skills_snapshot: () => library([{ id: 'notes', applications: [claude, line('codex', 'disabled')] }]),
    preview_agent_original_restore: () => {
      if (!linked) throw apiError('agent_conflict_stale', 'The target changed');
      return { original, confirmation: 'c'.repeat(64) };
    },
    command_skill_application: () => {
      linked = true;
      return { operationId: 'op', affected: [], value: null };
    },
    restore_agent_original: () => ({ operationId: 'op2', affected: ['notes'], value: null }),
  });
  await skillsView.reload();
  root = await mount(h(OriginalsList, { originals: [original], skillName: () => 'notes', agentName: () => 'Claude Code', label: 'agent' }));
  await act_(() => click(byTestId('restore-original', root!)!));
  await settle(10);
  return shell;
}

describe('putting an agent\'s own folder back', () => {
  it.each(['en', 'zh-CN'] as const)('after a withdrawal applies the skill there first, then puts the folder back (%s)', async (lang) => {
    language.value = lang;
    const shell = await show(free);
    const dialog = byTestId('restore-original-dialog')!;
    expect(byTestId('restore-original-withdrawn', dialog)!.textContent).toBe(t('originals.restoreWithdrawn', { agent: 'Claude Code', skill: 'notes' }));
    // Said once that it is not applied there now, not again as if putting back withdrew it.
    expect(dialog.textContent.includes(t('originals.restoreKeepsWithdrawn', { skill: 'notes' }))).toBe(true);
    expect(dialog.textContent.includes(t('originals.restoreKeeps', { skill: 'notes' }))).toBe(false);
    expect(byTestId('error-notice', dialog)).toBeNull();
    await act_(() => click(byTestId('confirm-restore-original', dialog)!));
    await settle(10);
    expect(shell.calls.map((call) => call.command).filter((name) => name !== 'skills_snapshot')).toEqual([
      'preview_agent_original_restore',
      'command_skill_application',
      'preview_agent_original_restore',
      'restore_agent_original',
      'refresh_sources',
    ]);
    expect(shell.named('command_skill_application')[0].args).toEqual({ centerId: 'notes', agentId: 'claude', command: 'enable' });
    expect((shell.named('restore_agent_original')[0].args.request as { confirmation: string }).confirmation).toBe('c'.repeat(64));
    expect(byTestId('restore-original-dialog')).toBeNull();
  });

  it('in place of the skill\'s link goes back at once', async () => {
    const shell = await show(applied);
    expect(byTestId('restore-original-withdrawn')).toBeNull();
    expect(byTestId('restore-original-dialog')!.textContent.includes(t('originals.restoreKeeps', { skill: 'notes' }))).toBe(true);
    await act_(() => click(byTestId('confirm-restore-original')!));
    await settle(10);
    expect(shell.named('command_skill_application')).toHaveLength(0);
    expect(shell.named('restore_agent_original')).toHaveLength(1);
  });

  it('where something else holds the place is refused with the back end\'s reason, and nothing is applied', async () => {
    const shell = await show(heldByFile);
    const dialog = byTestId('restore-original-dialog')!;
    expect(byTestId('restore-original-withdrawn', dialog)).toBeNull();
    expect(byTestId('error-notice', dialog)!.getAttribute('data-code')).toBe('agent_conflict_stale');
    expect(byTestId('confirm-restore-original', dialog)!.hasAttribute('disabled')).toBe(true);
    expect(shell.named('command_skill_application')).toHaveLength(0);
  });
});
