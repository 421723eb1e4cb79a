// Found skills and a back end that translates their descriptions, for the tests of the
// Translate dialog: each item stays queued until the test settles it, the operation is read as
// it stands, and a cancel ends every item still open as cancelled, as the real one does.
import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, vi } from 'vitest';
import type {
  AgentChoice,
  ApiError,
  DescriptionTranslationOperation,
  DiscoverySnapshot,
  SourceRecord,
  StoredItem,
  TranslationItemState,
} from '../../src/client/types';
import { TranslationRun, translationRuns } from '../../src/areas/discovery/Translation';
import { translationAgents } from '../../src/areas/shared/agentWork';
import { language } from '../../src/i18n';
import { discoveryView } from '../../src/state/discovery';
import { fakeShell, stopShell, type Handler } from './fake_shell';
import { testDocument, type MiniElement } from './mini_dom';
import { unmount } from './screen';

export const agentChoice = (agentId: string, displayName: string, available = true): AgentChoice =>
  ({
    agentId, displayName, available, supportedOutputFormats: ['text'],
    ...(available ? {} : { unavailableReason: 'agent_invocation_unsupported' }),
  }) as AgentChoice;

export const k_agents = [agentChoice('claude', 'Claude Code'), agentChoice('codex', 'Codex')];

// A found skill of a source; its id names both, as two skills of one name in two sources have.
export function foundSkill(name: string, options: { source?: string; description?: string | null } = {}): StoredItem {
  const source = options.source ?? 'team-skills';
  const description = options.description === undefined ? `What ${name} does.` : options.description;
  return {
    id: `${source}/${name}`, name, decision: 'pending', kind: 'skill', relative_path: name,
    source_id: `s-${source}`, source_provider_id: 'local-directory', source_provider_key: source, source_name: source,
    source_locator: `/home/me/${source}`, source_revision: 'r1', source_provider_state: null, source_metadata: {},
    content_hash: `h-${name}`, read_token: {}, name_conflict: false,
    ...(description === null ? {} : { description }),
  } as StoredItem;
}

// The snapshot Discovery reads, its skills grouped by source; the sources named as not
// available are those whose provider is turned off.
export function snapshotOf(items: readonly StoredItem[], unavailable: readonly string[] = []): DiscoverySnapshot {
  const sources = new Map<string, SourceRecord>();
  for (const item of items) {
    const source = sources.get(item.source_id) ?? ({
      id: item.source_id, provider_id: item.source_provider_id, provider_key: item.source_provider_key, name: item.source_name,
      locator: item.source_locator, revision: 'r1', provider_state: null, metadata: {},
      status: unavailable.includes(item.source_name) ? 'provider_unavailable' : 'ready', last_error_code: null, last_error_message: null, items: [],
    } as SourceRecord);
    source.items.push(item);
    sources.set(item.source_id, source);
  }
  return { providers: [], operations: [], descriptionTranslations: [], sources: [...sources.values()] };
}

export function showFound(items: readonly StoredItem[], unavailable: readonly string[] = []) {
  discoveryView.data.value = snapshotOf(items, unavailable);
}

export interface TranslationBackEnd {
  shell: ReturnType<typeof fakeShell>;
  // The item ids each start asked for, in order.
  sent: () => string[][];
  settle: (itemId: string, state: TranslationItemState, errorCode?: string) => void;
}

// `refuse` answers a start with a refusal instead of an operation.
export function translationBackEnd(
  options: { agents?: AgentChoice[]; refuse?: (args: Record<string, unknown>) => ApiError | null; more?: Record<string, Handler> } = {},
): TranslationBackEnd {
  const operations = new Map<string, DescriptionTranslationOperation>();
  const current = (operationId: string) => {
    const operation = operations.get(operationId);
    return operation ? { ...operation, items: operation.items.map((item) => ({ ...item })) } : null;
  };
  const shell = fakeShell({
    description_translation_agents: () => options.agents ?? k_agents,
    start_description_translation: (args) => {
      const refusal = options.refuse?.(args);
      if (refusal) throw refusal;
      const operationId = args.operationId as string;
      operations.set(operationId, {
        operationId, targetLanguage: args.targetLanguage as string, agentId: args.agentId as string,
        items: (args.itemIds as string[]).map((itemId) => ({ itemId, requestId: `${operationId}:${itemId}`, state: 'queued', errorCode: null })),
      });
      return current(operationId);
    },
    description_translation_operation: (args) => current(args.operationId as string),
    cancel_description_translation: (args) => {
      const operation = operations.get(args.operationId as string);
      for (const item of operation?.items ?? []) if (item.state === 'queued' || item.state === 'running') item.state = 'cancelled';
      return operation !== undefined;
    },
    ...options.more,
  });
  return {
    shell,
    sent: () => shell.named('start_description_translation').map((call) => call.args.itemIds as string[]),
    settle: (itemId, state, errorCode) => {
      for (const operation of operations.values()) {
        for (const item of operation.items) {
          if (item.itemId === itemId && (item.state === 'queued' || item.state === 'running')) Object.assign(item, { state, errorCode: errorCode ?? null });
        }
      }
    },
  };
}

// The dialog follows a translation by reading it again each second: the tests let the page's
// clock run instead of waiting. Between `stopTheClock` and `startTheClock`, `passes` is how
// time goes by.
export function stopTheClock() {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
}

export function startTheClock() {
  vi.useRealTimers();
}

export async function passes(milliseconds = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(milliseconds);
  });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

// A user's act while the clock is stopped, and the page's answer to it.
export async function does(work: () => void) {
  await act(work);
  await passes();
}

// A screen drawn while the clock is stopped.
export async function mountStopped(screen: ComponentChild): Promise<MiniElement> {
  const root = testDocument.createElement('div');
  testDocument.body.appendChild(root);
  await act(() => {
    render(screen, root as unknown as Element);
  });
  await passes();
  return root;
}

// What a test of the Translate dialog sets up and takes down: the clock stopped for each test,
// and after it the screen it mounted unmounted, the clock running, the shell stopped, and the
// runs, the agents, the found skills and the language as a fresh page has them. The test keeps
// its screen in the object answered.
export function translationScreens(): { root: MiniElement | null } {
  const held = { root: null as MiniElement | null };
  beforeEach(() => {
    language.value = 'en';
    stopTheClock();
  });
  afterEach(async () => {
    startTheClock();
    if (held.root) await unmount(held.root);
    held.root = null;
    stopShell();
    translationRuns.value = [] as TranslationRun[];
    translationAgents.value = null;
    discoveryView.data.value = null;
    language.value = 'en';
  });
  return held;
}
