// The typed client: one function per command of the back end and of the shell, one
// subscription per event. Nothing else in the page talks to the shell.
import { commandTable, type CommandArgs, type CommandName, type CommandResult } from './commands';
import { invoke } from './transport';
import type * as W from './types';

type Call<K extends CommandName> =
  Record<string, never> extends CommandArgs<K>
    ? (args?: CommandArgs<K>) => Promise<CommandResult<K>>
    : (args: CommandArgs<K>) => Promise<CommandResult<K>>;

export type Client = { readonly [K in CommandName]: Call<K> };

export const client = Object.fromEntries(
  (Object.keys(commandTable) as CommandName[]).map((name) => [
    name,
    (args: object = {}) => invoke(name, args),
  ]),
) as unknown as Client;

// The shell's own commands: native file choosers and opening one of the few addresses the
// page may open.
export interface FileFilter {
  name: string;
  patterns: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export const shell = {
  // The chosen paths; an empty list when the user cancelled.
  showOpenDialog: (options: OpenDialogOptions) =>
    invoke('show_open_dialog', options) as Promise<string[]>,
  // The chosen path, or null when the user cancelled.
  showSaveDialog: (options: SaveDialogOptions) =>
    invoke('show_save_dialog', options) as Promise<string | null>,
  openAddress: (address: string) => invoke('open_address', { address }) as Promise<null>,
};

export { CallError, decodeEnvelope, decodeRejection, setTransport } from './transport';
export type { CallFailure, Transport } from './transport';
export { commandTable } from './commands';
export type { CommandArgs, CommandName, CommandResult } from './commands';
export { events, eventNames, invalidationQuery } from './events';
export type { EventMap, EventName } from './events';
export type { W };
