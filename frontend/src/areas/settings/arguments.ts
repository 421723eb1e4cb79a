// The extra command-line arguments of an agent's program as the settings form edits them:
// one row per argument, a flag and an optional value. Rows without a flag are left out; an
// empty value field means the argument has no value. The back end checks the arguments.
import type { AgentCliArgument } from '../../client/types';

export interface ArgumentRow {
  flag: string;
  value: string;
}

export function argumentRows(saved: readonly AgentCliArgument[]): ArgumentRow[] {
  return saved.map((argument) => ({ flag: argument.flag, value: argument.value ?? '' }));
}

export function argumentsOf(rows: readonly ArgumentRow[]): AgentCliArgument[] {
  return rows
    .map((row) => ({ flag: row.flag.trim(), value: row.value }))
    .filter((row) => row.flag !== '')
    .map((row) => (row.value === '' ? { flag: row.flag } : { flag: row.flag, value: row.value }));
}
