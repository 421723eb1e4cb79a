// How the client reads the shell's answers: values, command errors, refusals, and answers it
// cannot trust.
import { afterEach, describe, expect, it } from 'vitest';
import { CallError, client, decodeEnvelope, decodeRejection, setTransport } from '../../src/client';
import { deliverEvent } from '../../src/client/transport';
import { events, invalidationQuery } from '../../src/client/events';

describe('answer envelope', () => {
  it.each([
    ['{"ok":true,"value":null}', { ok: true, value: null }],
    ['{"ok":true,"value":"src-1"}', { ok: true, value: 'src-1' }],
    ['{"ok":true}', { ok: true, value: null }],
  ])('reads the value of %s', (text, expected) => {
    expect(decodeEnvelope(text)).toEqual(expected);
  });

  it('reads a command error with its details and a missing retry flag as false', () => {
    const text =
      '{"ok":false,"error":{"code":"source_busy","message":"The operation could not be completed.","operation_id":"op-7"}}';
    expect(decodeEnvelope(text)).toEqual({
      ok: false,
      failure: {
        kind: 'api',
        error: {
          code: 'source_busy',
          message: 'The operation could not be completed.',
          operation_id: 'op-7',
          retryable: false,
        },
      },
    });
  });

  it('keeps an argument refusal apart from a command error', () => {
    const text =
      '{"ok":false,"error":"invalid args `request` for command `set_skill_applications`: command set_skill_applications missing required key request"}';
    const decoded = decodeEnvelope(text);
    expect(decoded.ok).toBe(false);
    if (!decoded.ok) expect(decoded.failure.kind).toBe('refused');
  });

  it('reads the text that stands in for an error value holding a path that is not valid text as a command error', () => {
    const decoded = decodeEnvelope('{"ok":false,"error":"path contains invalid UTF-8 characters"}');
    expect(decoded.ok).toBe(false);
    if (!decoded.ok) expect(decoded.failure).toEqual({ kind: 'api', error: { code: 'path_not_unicode', message: 'path contains invalid UTF-8 characters', retryable: false } });
  });

  it.each([
    ['not json', 'not json'],
    ['an array', '[1]'],
    ['no ok flag', '{"value":1}'],
  ])('does not trust an answer that is %s', (_what, text) => {
    const decoded = decodeEnvelope(text);
    expect(decoded.ok).toBe(false);
    if (!decoded.ok) expect(decoded.failure.kind).toBe('transport');
  });

  it.each([
    [{ code: 5, message: 'x' }],
    [{ message: 'no code' }],
    [null],
    [42],
  ])('does not take %j for an error value', (value) => {
    expect(decodeRejection(value).kind).toBe('transport');
  });
});

describe('client calls', () => {
  afterEach(() => setTransport({ post: () => Promise.reject(new Error('no transport')) }));

  it('sends the command name and its arguments as one JSON message', async () => {
    const sent: string[] = [];
    setTransport({
      post: (message) => {
        sent.push(message);
        return Promise.resolve('{"ok":true,"value":{"platform":"linux","homeDirectory":"/h"}}');
      },
    });
    const context = await client.desktop_presentation_context();
    expect(context.homeDirectory).toBe('/h');
    await client.remove_source({ sourceId: 's', confirmed: true });
    expect(sent.map((text) => JSON.parse(text))).toEqual([
      { command: 'desktop_presentation_context', args: {} },
      { command: 'remove_source', args: { sourceId: 's', confirmed: true } },
    ]);
  });

  it('rejects with the command error value', async () => {
    setTransport({
      post: () =>
        Promise.resolve('{"ok":false,"error":{"code":"runtime_initializing","message":"Runtime is not ready","retryable":false}}'),
    });
    const failure = await client.skills_snapshot({}).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CallError);
    expect((failure as CallError).code).toBe('runtime_initializing');
    expect((failure as CallError).api?.message).toBe('Runtime is not ready');
  });

  it('turns a refused message into a transport failure', async () => {
    setTransport({ post: () => Promise.reject(new Error('not allowed')) });
    const failure = (await client.discovery_snapshot().catch((error: unknown) => error)) as CallError;
    expect(failure.failure).toEqual({ kind: 'transport', text: 'not allowed' });
  });
});

describe('events', () => {
  it('delivers a payload to its subscribers until they leave', () => {
    const seen: unknown[] = [];
    const stop = events['navigation://leave-requested']((id) => seen.push(id));
    deliverEvent('navigation://leave-requested', 'id-1');
    stop();
    deliverEvent('navigation://leave-requested', 'id-2');
    expect(seen).toEqual(['id-1']);
  });

  it.each([
    [{ query: 'skills_snapshot' }, 'skills_snapshot'],
    ['discovery_snapshot', 'discovery_snapshot'],
    [null, null],
    [{ query: 3 }, null],
  ])('reads the query of %j', (payload, query) => {
    expect(invalidationQuery(payload)).toBe(query);
  });
});
