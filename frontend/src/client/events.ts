// The events the back end sends, with their payloads, and one subscription per event name.
import { listen } from './transport';
import type * as W from './types';

// The invalidation events name the snapshot command to call again; the shell writes the
// notice {query}, some emitters the bare command name, `change_setting` null.
export type InvalidationPayload = { query: string } | string | null;

export interface EventMap {
  'discovery://progress': W.DiscoveryProgressEvent;
  'discovery://completed': W.OperationProgress;
  'discovery://invalidated': InvalidationPayload;
  'discovery://preview': W.SourcePreviewEvent;
  'discovery://description-translation-invalidated': W.TranslationInvalidatedEvent;
  'skills://invalidated': InvalidationPayload;
  'subagents://invalidated': InvalidationPayload;
  'settings://invalidated': InvalidationPayload;
  'account://invalidated': InvalidationPayload;
  'startup://git': W.GitStartupEvent;
  'settings://runtime-error': string;
  'settings://open': null;
  'desktop://closing': null;
  'navigation://leave-requested': string;
}

export type EventName = keyof EventMap;

export const eventNames = [
  'discovery://progress',
  'discovery://completed',
  'discovery://invalidated',
  'discovery://preview',
  'discovery://description-translation-invalidated',
  'skills://invalidated',
  'subagents://invalidated',
  'settings://invalidated',
  'account://invalidated',
  'startup://git',
  'settings://runtime-error',
  'settings://open',
  'desktop://closing',
  'navigation://leave-requested',
] as const satisfies readonly EventName[];

type Subscriptions = {
  [K in EventName]: (listener: (payload: EventMap[K]) => void) => () => void;
};

// events['skills://invalidated'](fn) subscribes fn and answers the unsubscribe function.
export const events = Object.fromEntries(
  eventNames.map((name) => [name, (listener: (payload: unknown) => void) => listen(name, listener)]),
) as unknown as Subscriptions;

export function invalidationQuery(payload: unknown): string | null {
  if (typeof payload === 'string') return payload;
  if (typeof payload === 'object' && payload !== null && 'query' in payload) {
    const query = (payload as { query: unknown }).query;
    return typeof query === 'string' ? query : null;
  }
  return null;
}
