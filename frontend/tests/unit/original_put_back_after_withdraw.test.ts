// An agent's saved own folder goes back only in place of the skill's link. After the skill was
// withdrawn from that agent (its place left empty), putting the folder back applies the skill
// there first and then puts the folder in its place, as where the skill's link is gone from its
// place; a place held by something of the agent's own is named, with what to do about it.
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

// The page over a back end where Claude Code's line is what `listed` says when the list is read
// (the list read once before the dialog opens, as `first` says when given); the folder goes
// back only where the skill's link stands, and applying the skill there makes one.
async function show(listed: () => ReturnType<typeof line>, first = listed) {
  // A link listed as missing is not there to put the folder back in place of.
  let linked = listed().application.relationExists && listed().application.reasonCode !== 'entry_missing';
  let reading = first;
  const shell = fakeShell({
    skills_snapshot: () => library([{ id: 'notes', applications: [reading(), line('codex', 'disabled')] }]),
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
  reading = listed;
  root = await mount(h(OriginalsList, { originals: [original], skillName: () => 'notes', agentName: () => 'Claude Code', label: 'agent' }));
  await act_(() => click(byTestId('restore-original', root!)!));
  await settle(10);
  return shell;
}

describe('putting an agent\'s own folder back', () => {
  it.each(['en', 'zh-CN'] as const)('after a withdrawal applies the skill there first, then puts the folder back (%s)', async (lang) => {
    language.value = lang;
    const shell = await show(() => free);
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
      // The place is asked again before the skill is applied there: nothing of the agent's own.
      'skill_detail',
      'command_skill_application',
      'preview_agent_original_restore',
      'restore_agent_original',
      'refresh_sources',
    ]);
    expect(shell.named('command_skill_application')[0].args).toEqual({ centerId: 'notes', agentId: 'claude', command: 'enable' });
    expect((shell.named('restore_agent_original')[0].args.request as { confirmation: string }).confirmation).toBe('c'.repeat(64));
    expect(byTestId('restore-original-dialog')).toBeNull();
  });

  it('says that a folder of the very same content standing there is kept as a saved original too', async () => {
    const sameThere = line('claude', 'disabled', { actions: ['enable'], contentRelation: 'same' });
    await show(() => sameThere);
    const dialog = byTestId('restore-original-dialog')!;
    expect(byTestId('restore-original-withdrawn', dialog)!.textContent).toBe(
      t('originals.restoreWithdrawnSameThere', { agent: 'Claude Code', skill: 'notes' }),
    );
  });

  it.each(['en', 'zh-CN'] as const)('where the skill\'s link is gone makes it again first, then puts the folder back (%s)', async (lang) => {
    language.value = lang;
    const missing = line('claude', 'needs_attention', { relationExists: true, reasonCode: 'entry_missing', actions: ['enable', 'disable'] });
    const shell = await show(() => missing);
    const dialog = byTestId('restore-original-dialog')!;
    expect(byTestId('restore-original-withdrawn', dialog)!.textContent).toBe(t('originals.restoreLinkMissing', { agent: 'Claude Code', skill: 'notes' }));
    expect(byTestId('error-notice', dialog)).toBeNull();
    await act_(() => click(byTestId('confirm-restore-original', dialog)!));
    await settle(10);
    expect(shell.named('command_skill_application')[0].args).toEqual({ centerId: 'notes', agentId: 'claude', command: 'enable' });
    expect(shell.named('restore_agent_original')).toHaveLength(1);
    expect(byTestId('restore-original-dialog')).toBeNull();
  });

  it('in place of the skill\'s link goes back at once', async () => {
    const shell = await show(() => applied);
    expect(byTestId('restore-original-withdrawn')).toBeNull();
    expect(byTestId('restore-original-dialog')!.textContent.includes(t('originals.restoreKeeps', { skill: 'notes' }))).toBe(true);
    await act_(() => click(byTestId('confirm-restore-original')!));
    await settle(10);
    expect(shell.named('command_skill_application')).toHaveLength(0);
    expect(shell.named('restore_agent_original')).toHaveLength(1);
  });

  it.each(['en', 'zh-CN'] as const)('where something of the agent\'s own holds the place says so with the place, and nothing is applied (%s)', async (lang) => {
    language.value = lang;
    const shell = await show(() => heldByFile);
    const dialog = byTestId('restore-original-dialog')!;
    expect(byTestId('restore-original-withdrawn', dialog)).toBeNull();
    const taken = byTestId('restore-original-taken', dialog)!;
    expect(taken.textContent.includes(t('originals.restorePlaceTaken', { agent: 'Claude Code', skill: 'notes' }))).toBe(true);
    expect(taken.textContent.includes('/h/.claude/skills/notes')).toBe(true);
    expect(byTestId('confirm-restore-original', dialog)!.hasAttribute('disabled')).toBe(true);
    expect(shell.named('command_skill_application')).toHaveLength(0);
  });

  it('reads the agent\'s folder again when the list is older than it: taken since, then moved away', async () => {
    // Listed as applied, but the agent's own folder took the link's place since the list was read.
    let now = heldByFile;
    const shell = await show(() => now, () => applied);
    const dialog = byTestId('restore-original-dialog')!;
    expect(byTestId('restore-original-taken', dialog)).not.toBeNull();
    // The user moves the folder away; looking again finds the place empty and offers to put it back.
    now = free;
    await act_(() => click(dialog.querySelectorAll('button').find((button) => button.textContent === t('action.lookAgain'))!));
    await settle(10);
    expect(byTestId('restore-original-taken', dialog)).toBeNull();
    expect(byTestId('restore-original-withdrawn', dialog)).not.toBeNull();
    expect(byTestId('confirm-restore-original', dialog)!.hasAttribute('disabled')).toBe(false);
    expect(shell.named('command_skill_application')).toHaveLength(0);
  });
});
