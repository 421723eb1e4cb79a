// The one road to the desktop shell. Calls go out as JSON text through the page's message
// handler and come back as an envelope {ok, value} or {ok: false, error}; events come in
// through `window.__corvaneEvent`. A development page may install another transport.
import type { ApiError } from './types';

export interface Transport {
  // Resolves with the envelope text the shell answered; rejects when the shell refused the
  // message itself (not allowed, unanswered).
  post(message: string): Promise<string>;
}

// The window's side of the bridge, given to the page before its scripts run: it answers with
// the shell's text, which a long answer reaches in pieces that it puts together.
interface DesktopBridge {
  post(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    corvaneBridge?: DesktopBridge;
    __corvaneEvent?: (name: string, payload: unknown) => void;
  }
}

function windowTransport(): Transport | null {
  const bridge = typeof window === 'undefined' ? undefined : window.corvaneBridge;
  if (!bridge) return null;
  return { post: (message) => bridge.post(message).then((reply) => String(reply)) };
}

let transport: Transport | null = windowTransport();

export function setTransport(next: Transport): void {
  transport = next;
}

// Why a call failed, as far as the page can act on it.
export type CallFailure =
  // The command ran and failed: its public code and message.
  | { kind: 'api'; error: ApiError }
  // The shell refused the call before running it (an argument it could not read, a name it
  // does not know): a fault of the page, shown as such.
  | { kind: 'refused'; text: string }
  // The message never reached a command.
  | { kind: 'transport'; text: string };

export class CallError extends Error {
  constructor(
    readonly command: string,
    readonly failure: CallFailure,
  ) {
    super(`${command}: ${failure.kind === 'api' ? failure.error.code : failure.text}`);
    this.name = 'CallError';
  }

  // The public error value, for failures of the command itself.
  get api(): ApiError | null {
    return this.failure.kind === 'api' ? this.failure.error : null;
  }

  get code(): string {
    return this.failure.kind === 'api' ? this.failure.error.code : this.failure.kind;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A failed command whose error value held a path that is not valid text (the folder a backup
// was kept in) is answered with this text alone, in place of its error value.
const k_path_not_text = 'path contains invalid UTF-8 characters';

// The error value of a rejected call; anything that is not one is not trusted as one.
export function decodeRejection(error: unknown): CallFailure {
  if (error === k_path_not_text) {
    return { kind: 'api', error: { code: 'path_not_unicode', message: error, retryable: false } };
  }
  if (typeof error === 'string') return { kind: 'refused', text: error };
  if (isRecord(error) && typeof error.code === 'string' && typeof error.message === 'string') {
    const api = { ...error, retryable: error.retryable === true } as unknown as ApiError;
    return { kind: 'api', error: api };
  }
  return { kind: 'transport', text: JSON.stringify(error) ?? 'unknown answer' };
}

// Reads the shell's answer envelope: the value, or the failure.
export function decodeEnvelope(
  text: string,
): { ok: true; value: unknown } | { ok: false; failure: CallFailure } {
  let envelope: unknown;
  try {
    envelope = JSON.parse(text);
  } catch {
    return { ok: false, failure: { kind: 'transport', text: 'the answer is not JSON' } };
  }
  if (!isRecord(envelope) || typeof envelope.ok !== 'boolean') {
    return { ok: false, failure: { kind: 'transport', text: 'the answer has no envelope' } };
  }
  if (envelope.ok) return { ok: true, value: 'value' in envelope ? envelope.value : null };
  return { ok: false, failure: decodeRejection(envelope.error) };
}

export async function invoke(command: string, args: object): Promise<unknown> {
  if (!transport) {
    throw new CallError(command, { kind: 'transport', text: 'no desktop bridge' });
  }
  let reply: string;
  try {
    reply = await transport.post(JSON.stringify({ command, args }));
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    throw new CallError(command, { kind: 'transport', text });
  }
  const decoded = decodeEnvelope(reply);
  if (!decoded.ok) throw new CallError(command, decoded.failure);
  return decoded.value;
}

// ---------------------------------------------------------------------------------------
// Events

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

export function listen(name: string, listener: Listener): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(listener);
  return () => set.delete(listener);
}

export function deliverEvent(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const listener of [...set]) {
    try {
      listener(payload);
    } catch (error) {
      console.error(`listener of ${name} failed`, error);
    }
  }
}

if (typeof window !== 'undefined') window.__corvaneEvent = deliverEvent;
