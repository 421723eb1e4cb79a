// A stand-in for the shell that speaks its message protocol: each command is answered by a
// handler (a value, or a thrown error value), and every call is recorded in order.
import { setTransport } from '../../src/client/transport';

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>) => unknown;

export function fakeShell(handlers: Record<string, Handler>) {
  const calls: Call[] = [];
  setTransport({
    async post(message) {
      const { command, args } = JSON.parse(message) as Call;
      calls.push({ command, args });
      const handler = handlers[command];
      if (!handler) return JSON.stringify({ ok: false, error: { code: 'internal', message: `no ${command}` } });
      try {
        return JSON.stringify({ ok: true, value: (await handler(args)) ?? null });
      } catch (error) {
        return JSON.stringify({ ok: false, error });
      }
    },
  });
  return {
    calls,
    named: (command: string) => calls.filter((call) => call.command === command),
  };
}

export function stopShell() {
  setTransport({ post: () => Promise.reject(new Error('no transport')) });
}
