// A backup refused because skills have changes not kept as a version names those skills, each
// with the way to its detail; so does a restore whose copy of the current library is refused.
import { afterEach, describe, expect, it } from 'vitest';
import { area } from '../../src/state/app';
import { search, selectedId, skillsView, visibleSkills } from '../../src/state/skills';
import { language, t, tn } from '../../src/i18n';
import { apiError, hex, reviewPreview, view } from './account_fixtures';
import { leaveBackupCard, need, showAccount } from './account_screen';
import { type Handler } from './fake_shell';
import { allByTestId, byTestId, click, typeInto, type MiniElement } from './mini_dom';
import { act_ } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  await leaveBackupCard(root);
  root = null;
});

const k_refused = apiError('snapshot_content_not_saved', 'Save the current Skill content before exporting the account snapshot.');

// The library: `changed` are the skills whose content differs from their kept version.
function library(names: string[], changed: string[]): Record<string, Handler> {
  return {
    skills_snapshot: () => ({
      agents: [],
      total: names.length,
      storageIssues: [],
      skills: names.map((name) => ({ id: `c-${name}`, name, artifactHash: 'h', applications: [], master: null })),
    }),
    skill_detail: (args) => {
      const name = String(args.centerId).slice(2);
      return { id: args.centerId, name, artifactHash: 'h', contentHealth: changed.includes(name) ? 'modified' : 'ready', applications: [], originalContents: [] };
    },
  };
}

async function show(handlers: Record<string, Handler>) {
  const shown = await showAccount('backup', { account_view: () => view(), account_sync_status: () => null, ...handlers });
  root = shown.root;
  return shown.shell;
}

const names = () => allByTestId('unsaved-skill').map((row) => row.querySelector('strong')!.textContent);

describe('a backup refused for changes not kept as a version', () => {
  it('names the changed skills among many, and opens the one chosen in Skills', async () => {
    const all = Array.from({ length: 40 }, (_, index) => `skill-${String(index).padStart(2, '0')}`);
    const shell = await show({
      ...library(all, ['skill-31', 'skill-07']),
      show_open_dialog: () => ['/home/me/backups'],
      export_account_backup: () => {
        throw k_refused;
      },
    });
    await act_(() => click(need('backup-folder-choose')));
    await act_(() => click(need('backup-export')));
    // The refusal's own sentence stays, with the skills it is about under it.
    expect(need('backup-export-error').textContent).toContain(t('error.snapshot_content_not_saved'));
    expect(need('unsaved-skills').textContent).toContain(tn('backup.unsavedSkills', 2));
    expect(names()).toEqual(['skill-07', 'skill-31']);
    expect(shell.named('skill_detail')).toHaveLength(40);
    const open = byTestId('unsaved-skill-open', allByTestId('unsaved-skill')[1])!;
    expect(open.textContent).toBe(t('backup.openSkill', { name: 'skill-31' }));
    // An earlier search in Skills that would hide the skill gives way, so that the list beside
    // its detail shows it.
    search.value = 'skill-0';
    await act_(() => click(open));
    expect(area.value).toBe('skills');
    expect(selectedId.value).toBe('c-skill-31');
    if (skillsView.data.value) expect(visibleSkills.value.some((skill) => skill.id === 'c-skill-31')).toBe(true);
    expect(search.value).toBe('');
  });

  it('names no skill, and reads no detail, for another failure', async () => {
    const shell = await show({
      ...library(['a', 'b'], ['a']),
      show_open_dialog: () => ['/home/me/backups'],
      export_account_backup: () => {
        throw apiError('snapshot_content_unavailable');
      },
    });
    await act_(() => click(need('backup-folder-choose')));
    await act_(() => click(need('backup-export')));
    expect(byTestId('backup-export-error')).not.toBeNull();
    expect(byTestId('unsaved-skills')).toBeNull();
    expect(shell.named('skill_detail')).toHaveLength(0);
  });

  it('in Chinese, names the skill too', async () => {
    language.value = 'zh-CN';
    await show({
      ...library(['pdf-review', 'sql'], ['pdf-review']),
      show_open_dialog: () => ['/home/me/backups'],
      export_account_backup: () => {
        throw k_refused;
      },
    });
    await act_(() => click(need('backup-folder-choose')));
    await act_(() => click(need('backup-export')));
    expect(names()).toEqual(['pdf-review']);
    expect(need('unsaved-skill-open').textContent).toBe('在“技能”中打开 pdf-review');
  });
});

describe('a restore whose backup of the current library is refused', () => {
  it('names the changed skill in the review', async () => {
    let opened = 0;
    await show({
      ...library(['api-docs', 'api-docs-4'], ['api-docs-4']),
      show_open_dialog: () => (++opened === 1 ? ['/media/usb/corvane-backup'] : ['/home/me']),
      preview_account_backup: () => reviewPreview(hex('10'), true),
      import_account_backup: () => {
        throw k_refused;
      },
    });
    await act_(() => click(need('backup-choose-import')));
    await act_(() => click(need('protection-folder-choose')));
    await act_(() => typeInto(need('protection-folder-name'), 'keep'));
    await act_(() => click(need('review-apply')));
    expect(need('review-apply-error').getAttribute('data-code')).toBe('snapshot_content_not_saved');
    expect(names()).toEqual(['api-docs-4']);
  });
});
