// The client's command list is the shell's: same names, kinds and argument keys in reading
// order, read straight from the shell's rows so that neither can change alone. Each family of
// commands writes its rows in its own file, `command<k_params, body>("name", access)` or
// `not_in_this_build<k_params>("name")`; the argument lists are `wire::params(...)` constants
// of that file or of the shared rows, and a row's kind is its body's: a body that takes the
// command's context runs as a task, one that takes the shell answers at once.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { commandTable, type CommandName } from '../../src/client/commands';
import { client } from '../../src/client';

interface ShellRow {
  name: string;
  kind: 'sync' | 'async';
  args: string[];
}

const shellFolder = fileURLToPath(new URL('../../../shell/', import.meta.url));
const read = (path: string) => readFileSync(join(shellFolder, path), 'utf8');

// The comma-separated arguments of a call, from just after its "(" to its ")"; the
// expressions hold no comparison, so "<" and ">" are template brackets.
function callArguments(text: string, open: number): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = open + 1;
  for (let index = open + 1; index < text.length; index += 1) {
    const char = text[index];
    if (char === '"') {
      index = text.indexOf('"', index + 1);
      continue;
    }
    // Template arguments hold commas too: wire::decoded<ArgType::x, decoder>("key").
    if (char === '(' || char === '<') depth += 1;
    else if (char === '>') depth -= 1;
    else if (char === ')') {
      if (depth === 0) {
        parts.push(text.slice(start, index).trim());
        return parts.filter(Boolean);
      }
      depth -= 1;
    } else if (char === ',' && depth === 0) {
      parts.push(text.slice(start, index).trim());
      start = index + 1;
    }
  }
  throw new Error('an argument list that does not close');
}

// The argument constants of a file: each `constexpr auto k_name = expression;`.
function constantsOf(text: string): Map<string, string> {
  const constants = new Map<string, string>();
  for (const match of text.matchAll(/constexpr auto (k_\w+)\s*=\s*([\s\S]*?);/g)) constants.set(match[1], match[2]);
  return constants;
}

// The keys an argument constant reads, in reading order: a `wire::params(...)` reads the keys
// of its parts; a part is either a reader named by its key (its first text) or another constant.
function keysOf(expression: string, constants: Map<string, string>): string[] {
  const trimmed = expression.trim();
  if (/^k_\w+$/.test(trimmed)) {
    const named = constants.get(trimmed);
    if (named === undefined) throw new Error(`no argument constant ${trimmed}`);
    return keysOf(named, constants);
  }
  // A reader may name its decoder as a template argument: wire::record<decoder>("request", ...).
  const call = trimmed.match(/^wire::(\w+)\s*(?:<[^()]*>)?\s*\(/);
  if (!call) throw new Error(`an argument list the test does not read: ${trimmed}`);
  const parts = callArguments(trimmed, call[0].length - 1);
  if (call[1] === 'params') return parts.flatMap((part) => keysOf(part, constants));
  const key = parts[0]?.match(/^"(\w+)"$/);
  if (!key) throw new Error(`a reader without its key: ${trimmed}`);
  return [key[1]];
}

function shellTable(): ShellRow[] {
  const shared = constantsOf(read('include/corvane/shell/commands/command_rows.hpp'));
  const families = ['src/sync_commands.cpp', ...readdirSync(join(shellFolder, 'src/commands')).filter((name) => name.endsWith('_commands.cpp')).map((name) => `src/commands/${name}`)];
  const bodyFiles = readdirSync(join(shellFolder, 'src/commands')).filter((name) => name.endsWith('.cpp')).map((name) => `src/commands/${name}`);
  const rows: ShellRow[] = [];
  for (const family of families) {
    const text = read(family);
    const constants = new Map([...shared, ...constantsOf(text)]);
    // A body may be a template of its own (change_extension<&DesktopRuntime::remove_extension>),
    // and a long row breaks before its name.
    const rowPattern = /\b(command|not_in_this_build)<\s*(k_\w+)\s*(?:,\s*(\w+)(?:<[^<>]*>)?\s*)?>\s*\(\s*"(\w+)"/g;
    for (const match of text.matchAll(rowPattern)) {
      const [, form, params, body, name] = match;
      let kind: ShellRow['kind'] = 'async';
      if (form === 'command') {
        // A family may keep its bodies in files of their own beside it.
        const pattern = new RegExp(`\\b(void|SyncAnswer)\\s+${body}\\s*\\(\\s*(const CommandContext|DesktopShell)`);
        const signature = text.match(pattern) ?? bodyFiles.map((file) => read(file).match(pattern)).find((found) => found);
        if (!signature) throw new Error(`no body ${body} of ${name} in ${family}`);
        kind = signature[1] === 'void' ? 'async' : 'sync';
      }
      rows.push({ name, kind, args: keysOf(params, constants) });
    }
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
