// A backup refused for skills whose content a backup cannot carry names every such skill in one
// refusal (the first ten, and how many more), each with its first such path, and for each the
// advice that fits: a skill holding .git leaves the library, its source folder left as it is;
// a name other systems cannot keep is renamed in the source and the skill updated from there; a
// skill's own name too long for a backup leaves the library or is shortened in its source.
// The back end lists them in `field`, a line each of name, path and reason split by tabs; a
// field of one plain name, as once sent, keeps its sentence. Both languages.
import { afterEach, describe, expect, it } from 'vitest';
import { CallError } from '../../src/client';
import { formatList, language, t, tn } from '../../src/i18n';
import { describeError, unsafeSkills } from '../../src/ui/errors';
import { apiError, view } from './account_fixtures';
import { leaveBackupCard, need, showAccount } from './account_screen';
import { click, type MiniElement } from './mini_dom';
import { act_ } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  await leaveBackupCard(root);
  root = null;
  language.value = 'en';
});

const k_message = 'Resolve invalid account objects or references before exporting the account snapshot.';
const listed = (...lines: [string, string, string][]) => lines.map((line) => line.join('\t')).join('\n');
const refusal = (field: string) =>
  new CallError('export_account_backup', { kind: 'api', error: { code: 'snapshot_invalid', message: k_message, retryable: false, field } });
const shown = (field: string) => describeError(refusal(field)).message;

async function refusedBackup(field: string) {
  const opened = await showAccount('backup', {
    account_view: () => view(),
    account_sync_status: () => null,
    show_open_dialog: () => ['/home/me/backups'],
    export_account_backup: () => {
      throw apiError('snapshot_invalid', k_message, false, { field });
    },
  });
  root = opened.root;
  await act_(() => click(need('backup-folder-choose')));
  await act_(() => click(need('backup-export')));
  return need('backup-export-error');
}

describe('a backup refused for skills whose content it cannot carry', () => {
  it('names both skills with their paths, each with its own advice, in one refusal', async () => {
    const notice = await refusedBackup(listed(['with-git', '.git', 'git'], ['odd-names', 'time 10:30.txt', 'name']));
    expect(notice.getAttribute('data-code')).toBe('snapshot_invalid');
    expect(notice.querySelector('p')!.textContent).toBe(
      '2 skills cannot be put in a backup or the cloud library. ' +
        '“with-git” (.git) holds a .git folder, which a backup does not carry: remove that skill from the library (its folder in the source stays as it is, .git and all). ' +
        '“odd-names” (time 10:30.txt) has a file or folder name a backup cannot carry (with one of < > : " | ? *, ending in a dot or a space, or a name such as CON): ' +
        'rename it, and any other such name, in the source\'s folder, then use “Check for updates” and “Update from the source” in the skill\'s detail; or, where the source is not yours to change, remove the skill from the library. Then try again.',
    );
  });

  it('never advises deleting .git, nor renaming it, for a skill that holds one', () => {
    const text = shown(listed(['cloned', 'vendor/.git', 'git'], ['worktree', '.git', 'git']));
    expect(text).toContain(tn('error.snapshot_invalid.gitFolder', 2, { skills: formatList(['“cloned” (vendor/.git)', '“worktree” (.git)']) }));
    expect(text).not.toMatch(/delete|rename/i);
    expect(text).not.toContain(t('skills.syncSource'));
  });

  it('names the ten the back end lists and counts the rest it numbers, under the advice of each kind', () => {
    const lines: [string, string, string][] = Array.from({ length: 10 }, (_, index) => {
      const name = `skill-${String(index).padStart(2, '0')}`;
      return index % 4 === 0 ? [name, 'vendor/.git', 'git'] : [name, `notes/${index}:00.txt`, 'name'];
    });
    // Of the four not listed, one holds .git and three a name a backup cannot carry.
    const text = shown(listed(...lines, ['', '1', '3']));
    expect(text).toMatch(/^14 skills cannot be put in a backup or the cloud library\. /);
    for (const [name] of lines) expect(text).toContain(`“${name}”`);
    expect(text).toContain(`${tn('error.snapshot_invalid.more', 1)} hold a .git folder`);
    expect(text).toContain(`and ${tn('error.snapshot_invalid.more', 3)} have file or folder names`);
    expect(unsafeSkills(listed(...lines, ['', '1', '3']))).toHaveLength(10);
  });

  it('names the first ten of a longer list and counts the rest, under the advice of each kind', () => {
    const lines: [string, string, string][] = Array.from({ length: 13 }, (_, index) => {
      const name = `skill-${String(index).padStart(2, '0')}`;
      return index % 4 === 0 ? [name, '.git', 'git'] : [name, `notes/${index}:00.txt`, 'name'];
    });
    const text = shown(listed(...lines));
    expect(text).toMatch(/^13 skills cannot be put in a backup or the cloud library\. /);
    for (const [name] of lines.slice(0, 10)) expect(text).toContain(`“${name}”`);
    for (const [name] of lines.slice(10)) expect(text).not.toContain(`“${name}”`);
    // Of the three not named, skill-12 holds .git, skill-10 and skill-11 a bad name.
    expect(text).toContain(`${tn('error.snapshot_invalid.more', 1)} hold a .git folder`);
    expect(text).toContain(`and ${tn('error.snapshot_invalid.more', 2)} have file or folder names`);
  });

  it('names the skills whose own names are too long for a backup, and counts those it numbers', () => {
    const long = '数'.repeat(27);
    const field = [`${long}\t\tlong`, 'odd-names\ttime 10:30.txt\tname', '\t0\t0\t2'].join('\n');
    const text = shown(field);
    expect(text).toMatch(/^4 skills cannot be put in a backup or the cloud library\. /);
    expect(text).toContain(tn('error.snapshot_invalid.longName', 3, { skills: formatList([`“${long}”`, tn('error.snapshot_invalid.more', 2)]) }));
    expect(text).toContain('“odd-names” (time 10:30.txt)');
    expect(text).not.toContain(`“${long}” (`);
    expect(unsafeSkills(field)).toEqual([
      { name: long, path: '', git: false, long: true },
      { name: 'odd-names', path: 'time 10:30.txt', git: false },
    ]);
    language.value = 'zh-CN';
    expect(shown(field)).toContain(tn('error.snapshot_invalid.longName', 3, { skills: formatList([`“${long}”`, tn('error.snapshot_invalid.more', 2)]) }));
  });

  it('names skills whose own names a backup cannot carry and subagents apart, each with its advice', () => {
    const field = ['con\t\town', 'odd-names\ttime 10:30.txt\tname', 'Review: PR\t\tsubagent', '\t0\t0\t0\t1\t2'].join('\n');
    expect(unsafeSkills(field)).toEqual([
      { name: 'con', path: '', git: false, own: true },
      { name: 'odd-names', path: 'time 10:30.txt', git: false },
      { name: 'Review: PR', path: '', git: false, subagent: true },
    ]);
    const text = shown(field);
    // Three skills: two listed, one counted; the subagents are not counted among them.
    expect(text).toMatch(/^3 skills cannot be put in a backup or the cloud library\. /);
    expect(text).toContain(tn('error.snapshot_invalid.ownName', 2, { skills: formatList(['“con”', tn('error.snapshot_invalid.more', 1)]) }));
    expect(text).toContain(tn('error.snapshot_invalid.subagentName', 3, { skills: formatList(['“Review: PR”', tn('error.snapshot_invalid.moreSubagents', 2)]) }));
    expect(text).not.toContain('“con” (');
    // Subagents alone are counted as subagents.
    const only = shown('Review: PR\t\tsubagent');
    expect(only).toBe(tn('error.snapshot_invalid.subagentsOnly', 1, { reasons: tn('error.snapshot_invalid.subagentName', 1, { skills: '“Review: PR”' }) }));
    language.value = 'zh-CN';
    expect(shown('Review: PR\t\tsubagent')).toContain('子智能体 “Review: PR”');
    language.value = 'en';
    // One skill listed for a file and for its own name is counted once.
    expect(shown(['con\tnotes/a:b\tname', 'con\t\town'].join('\n'))).toMatch(/^1 skill cannot be put in a backup/);
  });

  it('says the same in Chinese, without a placeholder left or an English word of its own', async () => {
    language.value = 'zh-CN';
    const notice = await refusedBackup(listed(['with-git', '.git', 'git'], ['odd-names', 'time 10:30.txt', 'name']));
    const text = notice.querySelector('p')!.textContent!;
    expect(text).toBe(
      '有 2 个技能无法放入备份或云端技能库。' +
        '“with-git”（.git）含有 .git 文件夹，备份无法携带它：请从技能库中移除相应技能（来源中的文件夹保持不变，包括其中的 .git）。' +
        '“odd-names”（time 10:30.txt）含有备份无法携带的文件或文件夹名称（含有 < > : " | ? * 之一、以句点或空格结尾，或是 CON 这类名称）：' +
        '请在来源的文件夹中重命名它以及其他同类名称，然后在相应技能的详情中点击“检查更新”和“从来源更新”；如果来源不归你修改，请把相应技能从技能库中移除。然后重试。',
    );
    expect(shown(listed(...Array.from({ length: 12 }, (_, i) => [`s${i}`, 'a:b', 'name'] as [string, string, string])))).toContain('另外 2 个技能');
  });

  it('keeps the sentence of one plain name, as the field was once sent, and the general one without a field', () => {
    for (const lang of ['en', 'zh-CN'] as const) {
      language.value = lang;
      expect(shown('cloned-skill')).toBe(t('error.snapshot_invalid.named', { name: 'cloned-skill' }));
      expect(describeError(new CallError('export_account_backup', { kind: 'api', error: { code: 'snapshot_invalid', message: k_message, retryable: false } })).message).toBe(
        t('error.snapshot_invalid'),
      );
    }
  });

  it('reads a line without a known reason by its path, and a line short of columns without failing', () => {
    expect(unsafeSkills('plain-name')).toBeNull();
    expect(unsafeSkills(listed(['a', 'x/.GIT ', 'later-kind'], ['b', 'x/y?', 'later-kind']))).toEqual([
      { name: 'a', path: 'x/.GIT ', git: true },
      { name: 'b', path: 'x/y?', git: false },
    ]);
    expect(unsafeSkills('odd\t\n')).toEqual([{ name: 'odd', path: '', git: false }]);
    expect(shown('odd\t')).not.toMatch(/\{\w+\}/);
  });
});
