// The conflicts dialog names what each conflict is about as the user knows it: the skill, the
// subagent, the source and the skill found in it by name, a skill's files by their path inside
// the skill, Corvane's own records by what they hold, and references by what they point at;
// paths, keys and stored text stay behind a closed disclosure. Beside the apply button it says
// what applying still waits for.
import { allByTestId, byTestId, choose, click, isDisabled, testDocument, type MiniElement } from './mini_dom';
import { act_ } from './screen';
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { syncConflicts } from '../../src/state/syncConflicts';
import { language } from '../../src/i18n';
import { activity, conflictPreview, hex, json, missing, remote, signedIn, text, view } from './account_fixtures';
import { leaveAccount, need, showAccount } from './account_screen';

let root: MiniElement | null = null;

afterEach(async () => {
  await leaveAccount(root);
  root = null;
  syncConflicts.value = null;
  language.value = 'en';
});

const sourceKey = hex('bb');
const candidateKey = hex('f8');
const record = (value: W.Json) => text(`${JSON.stringify(value, null, 2)}\n`);

// A skill removed on one side and changed on the other: its whole folder, its files named by
// their snapshot paths.
const deletedSkill: W.SnapshotConflictDetail = {
  conflict: { path: 'library/skills/slide-deck/', pointer: '', kind: 'object_deleted_and_edited' },
  base: {
    type: 'object',
    files: [
      { path: 'library/skills/slide-deck/content-layout.json', value: record({ emptyDirectories: [] }) },
      { path: 'library/skills/slide-deck/content/SKILL.md', value: text('# Slides\n') },
      { path: 'library/skills/slide-deck/object.json', value: record({ name: 'slide-deck', origins: [] }) },
    ],
  },
  local: {
    type: 'object',
    files: [
      { path: 'library/skills/slide-deck/content-layout.json', value: record({ emptyDirectories: [] }) },
      { path: 'library/skills/slide-deck/content/SKILL.md', value: text('# Slides, edited here\n') },
      { path: 'library/skills/slide-deck/object.json', value: record({ name: 'slide-deck', origins: [] }) },
    ],
  },
  remote: missing,
  related: [],
};

// A source changed on both sides, whose records carry its name and the name of a skill in it.
const changedSource: W.SnapshotConflictDetail = {
  conflict: { path: `sources/${sourceKey}/`, pointer: '', kind: 'object_deleted_and_edited' },
  base: missing,
  local: {
    type: 'object',
    files: [
      { path: `sources/${sourceKey}/source.json`, value: record({ name: 'team-skills', providerId: 'local-directory' }) },
      { path: `sources/${sourceKey}/candidates/${candidateKey}.json`, value: record({ kind: 'skill', name: 'slide-deck', relativePath: 'slide-deck', decision: 'managed' }) },
    ],
  },
  remote: missing,
  related: [],
};

const candidateDescription: W.SnapshotConflictDetail = {
  conflict: { path: `sources/${sourceKey}/candidates/${candidateKey}.json`, pointer: '/description', kind: 'field' },
  base: json('Slides'),
  local: json('Slides from notes'),
  remote: json('Slides from an outline'),
  related: [],
};

const origins: W.SnapshotConflictDetail = {
  conflict: { path: 'library/skills/slide-deck/object.json', pointer: '/origins', kind: 'invalid_references' },
  base: missing,
  local: json([{ kind: 'skill', relativePath: 'slide-deck', sourceKey }]),
  remote: json([]),
  related: [],
};

const all = [deletedSkill, changedSource, candidateDescription, origins];

async function open(details: W.SnapshotConflictDetail[], handlers: Parameters<typeof showAccount>[1] = {}) {
  const shown = await showAccount('sync', {
    account_view: () => view(signedIn()),
    account_sync_status: () => activity({ report: { state: 'conflicts', localRevision: 'a'.repeat(40), remote, conflicts: details.map((detail) => detail.conflict) } }),
    recheck_account: () => signedIn(),
    preview_account_sync_conflicts: () => conflictPreview(details),
    ...handlers,
  });
  root = shown.root;
  await act_(() => click(need('open-conflicts')));
  return shown.shell;
}

const headings = () => allByTestId('conflict').map((conflict) => conflict.querySelector('h3')!.textContent);
// What shows with every disclosure closed.
function openText(within: MiniElement): string {
  const parts: string[] = [];
  const walk = (node: MiniElement) => {
    if (node.tagName?.toLowerCase() === 'details') {
      const summary = node.querySelector('summary');
      if (summary) parts.push(summary.textContent);
      return;
    }
    for (const child of node.childNodes) {
      if (child instanceof Object && 'tagName' in child) walk(child as MiniElement);
      else parts.push((child as { textContent: string }).textContent);
    }
  };
  walk(within);
  return parts.join(' ');
}

describe('the places of the conflicts, in words', () => {
  it('names each conflict by what it is about, never by a path or a key', async () => {
    await open(all);
    expect(headings()).toEqual([
      'Skill slide-deck',
      'Source team-skills',
      'Skill slide-deck found in the source team-skills: description',
      'Skill slide-deck',
    ]);
    const shown = openText(need('sync-conflicts'));
    expect(shown).not.toMatch(/library\/|sources\/|\.json|[0-9a-f]{16}/);
    // The stored place is there for whoever asks, closed.
    expect(allByTestId('conflict-place')[0].textContent).toContain('library/skills/slide-deck/');
  });

  it('the sync card names them too, a source it cannot name without its key', async () => {
    const shown = await showAccount('sync', {
      account_view: () => view(signedIn()),
      account_sync_status: () => activity({ report: { state: 'conflicts', localRevision: 'a'.repeat(40), remote, conflicts: all.map((detail) => detail.conflict) } }),
      recheck_account: () => signedIn(),
    });
    root = shown.root;
    const card = need('sync-next').textContent;
    expect(card).toContain('Skill slide-deck');
    expect(card).toContain('A source of the library');
    expect(card).toContain('A skill found in a source: description');
    expect(card).not.toMatch(/library\/|[0-9a-f]{16}/);
  });

  it('shows a skill\'s files inside the skill and its records by what they hold, their text closed', async () => {
    await open([deletedSkill]);
    const files = allByTestId('conflict-file');
    const labels = files.map((file) => file.querySelector('h5')!.textContent);
    expect(labels).toEqual(["How the skill's files are laid out", 'SKILL.md', "The skill's details"]);
    const [layout, skillFile, details] = files;
    for (const kept of [layout, details]) {
      expect(kept.getAttribute('data-record')).toBe('yes');
      expect(openText(kept)).not.toMatch(/emptyDirectories|origins/);
      expect(allByTestId('side-raw', kept).length).toBeGreaterThan(0);
    }
    expect(openText(skillFile)).toContain('# Slides, edited here');
  });

  it('says where a skill came from rather than its reference', async () => {
    await open([changedSource, origins]);
    const conflict = allByTestId('conflict')[1];
    expect(need('side-words', need('side-local', conflict)).textContent).toBe('Came from slide-deck in the source team-skills');
    expect(openText(conflict)).not.toContain('sourceKey');
  });

  it('speaks Chinese too', async () => {
    language.value = 'zh-CN';
    await open(all);
    expect(headings()[2]).toBe('在来源 team-skills 中找到的技能 slide-deck：description');
    expect(need('side-words', need('side-local', allByTestId('conflict')[3])).textContent).toBe('来自来源 team-skills 中的 slide-deck');
  });
});

describe('what applying waits for', () => {
  it('says a choice is missing, then that the preview comes first, and nothing once it can apply', async () => {
    const details = [candidateDescription, origins];
    await open(details, {
      preview_account_sync_conflicts: (args) =>
        (args.resolutions as unknown[]).length === details.length ? conflictPreview([], [], hex('0c')) : conflictPreview(details),
    });
    const waits = () => byTestId('conflicts-apply-waits')?.textContent ?? null;
    expect(isDisabled(need('conflicts-apply'))).toBe(true);
    expect(waits()).toBe('Choose what to keep for each conflict first.');
    const conflicts = allByTestId('conflict');
    await act_(() => choose(need('choose-local', conflicts[0])));
    await act_(() => choose(need('choose-local', conflicts[1])));
    expect(isDisabled(need('conflicts-apply'))).toBe(true);
    expect(waits()).toBe('Click "See what this changes" first; then you can apply.');
    await act_(() => click(need('conflicts-preview')));
    expect(isDisabled(need('conflicts-apply'))).toBe(false);
    expect(waits()).toBeNull();
    expect(testDocument.querySelectorAll('[data-testid="conflicts-apply-waits"]')).toHaveLength(0);
  });
});
