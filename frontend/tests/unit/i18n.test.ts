// Both catalogues hold every key, with the same placeholders, and every text the page asks
// for by name is in them.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { en } from '../../src/i18n/en';
import { catalogues, format, formatBytes, formatList, language, t, tn, type MessageKey, type PluralForms } from '../../src/i18n';

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();

const formsOf = (entry: string | PluralForms): PluralForms => (typeof entry === 'string' ? { other: entry } : entry);

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) ? [path] : [];
  });
}

describe('catalogues', () => {
  it('have the same keys', () => {
    expect(Object.keys(catalogues['zh-CN']).sort()).toEqual(Object.keys(en).sort());
  });

  it('fill every key in both languages with the same placeholders', () => {
    for (const key of Object.keys(en) as MessageKey[]) {
      const wanted = placeholders(formsOf(en[key]).other);
      for (const [name, catalogue] of Object.entries(catalogues)) {
        for (const [form, text] of Object.entries(formsOf(catalogue[key]))) {
          expect(text.trim(), `${name} ${key} ${form}`).not.toBe('');
          expect(placeholders(text), `${name} ${key} ${form}`).toEqual(wanted);
        }
      }
    }
  });

  it('give a counted text exactly the plural forms of each language, and the same keys are counted in both', () => {
    for (const [name, catalogue] of Object.entries(catalogues)) {
      const categories = [...new Intl.PluralRules(name).resolvedOptions().pluralCategories].sort();
      for (const key of Object.keys(en) as MessageKey[]) {
        const entry: string | PluralForms = catalogue[key];
        expect(typeof entry, `${name} ${key}`).toBe(typeof en[key]);
        if (typeof entry !== 'string') expect(Object.keys(entry).sort(), `${name} ${key}`).toEqual(categories);
      }
    }
  });

  it('hold every literal key the page asks for', () => {
    const root = fileURLToPath(new URL('../../src', import.meta.url));
    const missing: string[] = [];
    for (const file of sources(root)) {
      const text = readFileSync(file, 'utf8');
      for (const match of text.matchAll(/\btn?\('([\w.-]+)'/g)) {
        if (!(match[1] in en)) missing.push(`${match[1]} (${file})`);
      }
    }
    expect(missing).toEqual([]);
  });

  it('hold a text for every value of the back end that the page names by key', () => {
    const families: Record<string, readonly string[]> = {
      application: ['enabled', 'disabled', 'needs_attention', 'unavailable'],
      health: ['ready', 'modified', 'missing'],
      source: ['no_source', 'unchecked', 'unchanged', 'update_available', 'source_removed', 'failed'],
      sourceStatus: ['ready', 'failed', 'provider_unavailable'],
      operationState: ['running', 'completed', 'partial', 'failed', 'cancelled'],
      operation: ['add_source', 'discover_sources', 'refresh_sources', 'remove_source', 'check_content'],
      scan: ['scanning', 'completed', 'failed', 'cancelled'],
      decision: ['pending', 'managed', 'ignored'],
      versionReason: ['baseline', 'source_sync', 'sync_skill', 'center_changes', 'conflict_resolution', 'version_restore', 'restore_skill'],
      compare: ['added', 'removed', 'modified'],
      subagentState: ['installed', 'not_installed', 'missing', 'changed', 'unavailable', 'outdated'],
      subagentReference: ['not_found', 'probe_failed', 'target_unavailable'],
      gitOperation: ['idle', 'checking', 'installing', 'terminating', 'awaiting_system', 'failed'],
      permission: ['file_sources', 'git_sources', 'history_files', 'history_sqlite', 'cli_probe', 'cli_invoke'],
      permissionText: ['file_sources', 'git_sources', 'history_files', 'history_sqlite', 'cli_probe', 'cli_invoke'],
      extensionKind: ['agent', 'source', 'other'],
      error: [
        'extension_stale_revision',
        'extension_agent_required',
        'extension_not_found',
        'extension_permission_required',
        'extension_package_invalid',
        'extension_id_conflict',
        'extension_preview_expired',
        'extension_io',
        'extension_state_invalid',
        'installer_busy',
        'recommendation_stale',
        'action_unavailable',
        'update_check_failed',
        'maintenance_unavailable',
        'maintenance_open_failed',
        'preview_stale',
        'settings_invalid_value',
      ],
    };
    for (const [family, values] of Object.entries(families)) {
      for (const value of values) expect(`${family}.${value}` in en, `${family}.${value}`).toBe(true);
    }
  });
});

describe('format', () => {
  it('fills named placeholders and leaves unknown ones visible', () => {
    expect(format('{count} of {total}', { count: 2, total: 5 })).toBe('2 of 5');
    expect(format('Hello {name}', {})).toBe('Hello {name}');
  });
});

describe('Chinese texts around a filled-in value', () => {
  afterEach(() => {
    language.value = 'en';
  });

  // A space only between a Chinese character and a Latin word, whatever the template wrote:
  // an agent's name and a translated folder name fill the same texts.
  it.each([
    ['skills.leftSource', { source: 'Claude Code' }, 'Claude Code 中已不再有这个技能。'],
    ['skills.leftSource', { source: '共享技能文件夹' }, '共享技能文件夹中已不再有这个技能。'],
    ['batchClash.take', { source: '共享技能文件夹', path: 'pdf' }, '收入来自共享技能文件夹（pdf）的这一个'],
    ['batchClash.take', { source: 'Codex', path: '/home/u/x' }, '收入来自 Codex（/home/u/x）的这一个'],
    ['conflict.place.candidate', { source: 'Claude Code', name: 'pdf' }, '在 Claude Code 中找到的技能 pdf'],
    ['conflict.place.candidate', { source: '库', name: '技能' }, '在库中找到的技能技能'],
  ] as const)('%s with %j starts %s', (key, params, text) => {
    language.value = 'zh-CN';
    expect(t(key, params).startsWith(text)).toBe(true);
  });

  it('leave English texts as written', () => {
    expect(t('conflict.place.candidate', { source: '共享技能文件夹', name: 'pdf' })).toBe('Skill pdf found in 共享技能文件夹');
  });
});

describe('counted texts', () => {
  afterEach(() => {
    language.value = 'en';
  });

  it.each([
    ['en', 0, '0 skills'],
    ['en', 1, '1 skill'],
    ['en', 2, '2 skills'],
    ['en', 1234, '1,234 skills'],
    ['zh-CN', 1, '共 1 个技能'],
    ['zh-CN', 5000, '共 5,000 个技能'],
  ] as const)('in %s, %d reads %s', (lang, count, text) => {
    language.value = lang;
    expect(tn('skills.total', count)).toBe(text);
  });

  it('keep their other placeholders', () => {
    expect(tn('agents.lookingProgress', 1, { done: '0' })).toBe('Looking through 0 of 1 skill');
  });

  it('find their form when the count comes already written out', () => {
    expect(t('skills.storageIssues', { count: '1' })).toMatch(/^1 change was interrupted/);
    expect(t('skills.storageIssues', { count: '1,200' })).toMatch(/^1,200 changes were interrupted/);
  });
});

describe('sizes and lists', () => {
  afterEach(() => {
    language.value = 'en';
  });

  // Sizes above bytes always carry one decimal, so that two sizes side by side read alike.
  it.each([
    ['en', 0, '0 bytes'],
    ['en', 999, '999 bytes'],
    ['en', 1000, '1.0 kB'],
    ['en', 392_000, '392.0 kB'],
    ['en', 367_140, '367.1 kB'],
    ['en', 6_000_000, '6.0 MB'],
    ['en', 1_299_999_999, '1.3 GB'],
    ['zh-CN', 392_000, '392.0 kB'],
  ] as const)('in %s, %d bytes read %s', (lang, bytes, text) => {
    language.value = lang;
    expect(formatBytes(bytes)).toBe(text);
  });

  // Chinese sets its joining word apart from Latin names, never its list comma.
  it.each([
    ['en', ['git-helper', 'shell-tricks'], 'git-helper and shell-tricks'],
    ['zh-CN', ['git-helper', 'shell-tricks'], 'git-helper 和 shell-tricks'],
    ['zh-CN', ['a', 'b', 'c'], 'a、b 和 c'],
    ['zh-CN', ['技能', 'pdf'], '技能和 pdf'],
    ['zh-CN', ['技能', '工具'], '技能和工具'],
    ['zh-CN', ['pdf'], 'pdf'],
  ] as const)('in %s, %j reads %s', (lang, items, text) => {
    language.value = lang;
    expect(formatList(items)).toBe(text);
  });
});

describe('the formatters of times, numbers and lists', () => {
  it('are made once per language, however many values a drawing formats', async () => {
    const { formatMillis, formatNumber } = await import('../../src/i18n');
    const listOf = formatList;
    const writable = Intl as unknown as Record<'DateTimeFormat' | 'NumberFormat' | 'ListFormat', unknown>;
    const made = { dates: 0, numbers: 0, lists: 0 };
    const { DateTimeFormat, NumberFormat, ListFormat } = Intl;
    const counted = <T extends abstract new (...args: never[]) => unknown>(real: T, key: keyof typeof made) =>
      new Proxy(real, { construct: (target, args) => ((made[key] += 1), Reflect.construct(target, args)) });
    writable.DateTimeFormat = counted(DateTimeFormat, 'dates');
    writable.NumberFormat = counted(NumberFormat, 'numbers');
    writable.ListFormat = counted(ListFormat, 'lists');
    try {
      language.value = 'en';
      language.value = 'zh-CN';
      const first = formatMillis(0);
      for (let i = 0; i < 200; i += 1) {
        formatMillis(i * 60_000);
        formatNumber(i);
        formatBytes(i * 1_000);
        listOf(['a', 'b']);
      }
      expect(made.dates).toBeLessThanOrEqual(1);
      expect(made.lists).toBeLessThanOrEqual(1);
      expect(made.numbers).toBeLessThanOrEqual(1 + 5);
      // Another language gets its own, and says times its way.
      language.value = 'en';
      expect(formatMillis(0)).not.toBe(first);
    } finally {
      writable.DateTimeFormat = DateTimeFormat;
      writable.NumberFormat = NumberFormat;
      writable.ListFormat = ListFormat;
      language.value = 'en';
    }
  });
});
