// The words for what the account records name by key: the place of a conflict, a change an
// import makes, where a saved source lived and how the library was kept.
import { afterEach, describe, expect, it } from 'vitest';
import type * as W from '../../src/client/types';
import { language, t } from '../../src/i18n';
import { describeChange, describeLocator, describePlace, describeReceipt, describeSettingValue, fieldName, problemText, sourceName } from '../../src/areas/account/describe';

afterEach(() => (language.value = 'en'));

describe('the place of a conflict', () => {
  const place = (path: string, pointer = '', kind: W.SnapshotConflict['kind'] = 'file') => describePlace({ path, pointer, kind });
  it.each<[string, string, W.SnapshotConflict['kind'], string]>([
    ['settings/preferences.json', '/theme', 'field', 'Settings: Theme'],
    ['settings/preferences.json', '/sourceScanConcurrency', 'field', 'Settings: Sources scanned at once'],
    ['settings/preferences.json', '/agentArgumentsConfigured', 'field', 'Settings: agentArgumentsConfigured'],
    ['settings/agents/codex/invocation.json', '/arguments/0/value', 'field', 'Program arguments of codex: arguments › 0 › value'],
    ['settings/agents/agent%2Eclaude/skill-intents.json', '', 'file', 'The skills agent.claude gets'],
    ['library/skills/pdf-review/content/scripts/run.sh', '', 'file', 'scripts/run.sh of skill pdf-review'],
    ['library/skills/my%20skill/object.json', '', 'file', 'Skill my skill'],
    ['library/skills/release-notes', '', 'object_deleted_and_edited', 'Skill release-notes'],
    ['library/subagents/reviewer/prompt.md', '', 'file', 'Role prompt of subagent reviewer'],
    ['library/subagents/reviewer/object.json', '/description', 'field', 'Subagent reviewer: description'],
    ['sources/abc/source.json', '', 'file', 'Source abc'],
    ['', '', 'invalid_references', 'References between skills, subagents and agents'],
    ['somewhere/else.json', '', 'file', 'somewhere/else.json'],
  ])('%s %s reads "%s"', (path, pointer, kind, words) => {
    expect(place(path, pointer, kind)).toBe(words);
  });

  it('names the field of a pointer with its escapes undone', () => {
    expect(fieldName('/a~1b/c~0d')).toBe('a/b › c~d');
    expect(fieldName('')).toBe('');
  });

  it('speaks Chinese too', () => {
    language.value = 'zh-CN';
    expect(place('library/skills/pdf-review/content/SKILL.md')).toBe('技能 pdf-review 的 SKILL.md');
    expect(place('settings/preferences.json', '/theme', 'field')).toBe('设置：主题');
  });
});

describe("a setting's value in a conflict", () => {
  const setting = (pointer: string, value: W.Json) =>
    describeSettingValue({ path: 'settings/preferences.json', pointer, kind: 'field' }, value);
  it.each<[string, W.Json, string | null]>([
    ['/theme', 'dark', 'Dark'],
    ['/theme', 'system', 'As the system'],
    ['/theme', 'sepia', null],
    ['/language', 'zh-CN', '简体中文'],
    ['/language', 'en', 'English'],
    ['/sourceScanConcurrency', 4, '4'],
    ['/agentInvocationConcurrency', 1.5, null],
    ['/defaultInvocationAgentId', null, 'None chosen'],
    ['/agentArgumentsConfigured', true, null],
  ])('%s %j reads %j', (pointer, value, words) => {
    expect(setting(pointer, value)).toBe(words);
  });

  it('is no setting elsewhere', () => {
    expect(describeSettingValue({ path: 'library/subagents/r/object.json', pointer: '/theme', kind: 'field' }, 'dark')).toBeNull();
    expect(describeSettingValue({ path: 'settings/preferences.json', pointer: '', kind: 'file' }, 'dark')).toBeNull();
  });

  it('speaks Chinese too', () => {
    language.value = 'zh-CN';
    expect(setting('/theme', 'light')).toBe(t('settings.themeLight'));
    expect(setting('/theme', 'light')).not.toBe('Light');
  });
});

describe('what an import changes', () => {
  const change = (change: Partial<W.SnapshotImportChange>): W.SnapshotImportChange => ({
    kind: 'skill',
    key: 'k',
    action: 'add',
    beforeName: null,
    afterName: 'pdf-review',
    ...change,
  });
  it.each<[Partial<W.SnapshotImportChange>, string]>([
    [{}, 'the skill pdf-review'],
    [{ action: 'remove', beforeName: 'old', afterName: null }, 'the skill old'],
    [{ action: 'replace', beforeName: 'reviewer', afterName: 'code-reviewer', kind: 'subagent' }, 'the subagent code-reviewer (was reviewer)'],
    [{ action: 'replace', kind: 'preferences', afterName: null, key: 'preferences' }, 'the settings'],
    [{ kind: 'agent_configuration', afterName: 'agent.none', key: 'agent.none' }, 'the skills and program arguments set for agent.none'],
    [{ kind: 'source', afterName: null, beforeName: null, key: 'abc' }, 'the saved record of the source abc (its place, settings, found skills and your choices)'],
  ])('%j is "%s"', (shown, words) => {
    expect(describeChange(change(shown))).toBe(words);
  });

  it.each(['en', 'zh-CN'] as const)('names the folder all agents share as every other screen does (%s)', (shown) => {
    language.value = shown;
    const shared = { name: 'Shared skills directory', locator: { type: 'homeRelative' as const, path: '.agents/skills' } };
    expect(sourceName(shared)).toBe(t('discovery.sharedSkillsDirectory'));
    expect(describeChange(change({ kind: 'source', afterName: shared.name }))).toContain(t('discovery.sharedSkillsDirectory'));
    // A folder the user named so elsewhere keeps the name it was saved with.
    expect(sourceName({ ...shared, locator: { type: 'homeRelative', path: 'team/skills' } })).toBe('Shared skills directory');
  });
});

describe('where a source lived and how the library was kept', () => {
  it.each<[W.PortableLocator, string]>([
    [{ type: 'homeRelative', path: 'work/skills' }, '~/work/skills'],
    [{ type: 'homeRelative', path: '' }, 'your home folder'],
    [{ type: 'originalAbsolute', platform: 'macos', path: '/Users/mei/skills' }, '/Users/mei/skills (on macOS)'],
    [{ type: 'remote', address: 'https://example.invalid/s.git' }, 'https://example.invalid/s.git'],
  ])('%j is "%s"', (locator, words) => {
    expect(describeLocator(locator)).toBe(words);
  });

  it.each<[W.SnapshotImportProtectionReceipt, RegExp]>([
    [{ type: 'localBackup', destination: '/home/me/before', backup: { files: 1200, bytes: 3_400_000, treeSha256: 'a' } }, /backed up to \/home\/me\/before \(1,200 files, 3\.4 MB\)/],
    [{ type: 'cloudVersion', protectedRevision: '0123456789abcdef0123456789abcdef01234567', accepted: { revision: 'r', snapshotDigest: 'd' } }, /version 0123456789ab;/],
    [{ type: 'directOverwrite' }, /without a copy/],
  ])('a receipt %j says where the earlier library is', (receipt, words) => {
    expect(describeReceipt(receipt)).toMatch(words);
  });

  it('speaks a problem code inside a record in its own words, or in the words of the error of that code', () => {
    expect(problemText('source_path_mapping_required')).toMatch(/another computer/);
    // Also a service that answers that it is down: not only one out of reach.
    expect(problemText('snapshot_remote_unavailable')).toMatch(/not available right now: it could not be reached, or it is busy or down/);
    expect(problemText('a_code_nobody_knows')).toBe(t('error.default'));
  });
});
