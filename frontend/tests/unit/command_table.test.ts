// The client's command list is the shell's: same names, kinds and argument keys in reading
// order, read straight from the shell's table so that neither can change alone.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { commandTable, type CommandName } from '../../src/client/commands';
import { client } from '../../src/client';

interface ShellRow {
  name: string;
  kind: 'sync' | 'async';
  args: string[];
}

function shellTable(): ShellRow[] {
  const path = fileURLToPath(new URL('../../../shell/src/command_table.cpp', import.meta.url));
  const text = readFileSync(path, 'utf8');
  const argLists = new Map<string, string[]>();
  for (const match of text.matchAll(/constexpr Args<\d+> (k_\w+)\{([\s\S]*?)\};/g)) {
    argLists.set(match[1], [...match[2].matchAll(/\{"(\w+)",/g)].map((key) => key[1]));
  }
  const rows: ShellRow[] = [];
  for (const match of text.matchAll(/\{"(\w+)", ([SA]), \w+, (k_\w+)\}/g)) {
    const args = argLists.get(match[3]);
    if (!args) throw new Error(`no argument list ${match[3]} for ${match[1]}`);
    rows.push({ name: match[1], kind: match[2] === 'S' ? 'sync' : 'async', args });
  }
  return rows;
}

describe('command table', () => {
  const shell = shellTable();

  it('reads the whole shell table', () => {
    expect(shell).toHaveLength(111);
    expect(shell.filter((row) => row.kind === 'sync')).toHaveLength(24);
  });

  it('names exactly the shell commands', () => {
    expect(Object.keys(commandTable).sort()).toEqual(shell.map((row) => row.name).sort());
  });

  it('gives each command the shell kind and argument keys in reading order', () => {
    for (const row of shell) {
      const entry = commandTable[row.name as CommandName];
      expect({ name: row.name, kind: entry.kind, args: [...entry.args] }).toEqual(row);
    }
  });

  it('has one client function per command', () => {
    for (const row of shell) expect(typeof client[row.name as CommandName]).toBe('function');
  });
});
