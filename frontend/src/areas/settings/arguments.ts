// The extra command-line arguments of an agent's program as the settings form edits them:
// one row per argument, a flag and an optional value. Rows left empty are left out; an empty
// value field means the argument has no value. The back end checks the arguments again.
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

// Why the back end would refuse a row, so that the row is marked before anything is saved.
// A flag begins with "-", is more than "-" and holds neither "=" nor NUL; a value holds no NUL.
// A value typed without its flag would be dropped unseen, so it is marked too. The flags an
// agent keeps for itself are its extension's to say: only the back end's refusal tells them.
export type ArgumentProblem = 'no_flag' | 'nul' | 'no_dash' | 'dash_only' | 'equals';

export function argumentProblem(row: ArgumentRow): ArgumentProblem | null {
  const flag = row.flag.trim();
  if (flag === '') return row.value === '' ? null : 'no_flag';
  if (flag.includes('\0') || row.value.includes('\0')) return 'nul';
  if (!flag.startsWith('-')) return 'no_dash';
  if (flag === '-') return 'dash_only';
  if (flag.includes('=')) return 'equals';
  return null;
}
