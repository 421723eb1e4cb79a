// Both catalogues hold every key, with the same placeholders, and every text the page asks
// for by name is in them.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { en } from '../../src/i18n/en';
import { zhCN } from '../../src/i18n/zh-CN';
import { format } from '../../src/i18n';

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) ? [path] : [];
  });
}

describe('catalogues', () => {
  it('have the same keys', () => {
    expect(Object.keys(zhCN).sort()).toEqual(Object.keys(en).sort());
  });

  it('fill every key in both languages with the same placeholders', () => {
    for (const key of Object.keys(en) as (keyof typeof en)[]) {
      expect(en[key].trim(), key).not.toBe('');
      expect(zhCN[key].trim(), key).not.toBe('');
      expect(placeholders(zhCN[key]), key).toEqual(placeholders(en[key]));
    }
  });

  it('hold every literal key the page asks for', () => {
    const root = fileURLToPath(new URL('../../src', import.meta.url));
    const missing: string[] = [];
    for (const file of sources(root)) {
      const text = readFileSync(file, 'utf8');
      for (const match of text.matchAll(/\bt\('([\w.-]+)'/g)) {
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
