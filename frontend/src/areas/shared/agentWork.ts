// Work that an agent's program does in the background (source descriptions, description
// translations): the agents that can do it, and following an operation until it ends.
import { signal } from '@preact/signals';
import { client } from '../../client';
import type { AgentChoice, DescriptionTranslationOperation } from '../../client/types';

export const translationAgents = signal<AgentChoice[] | null>(null);

export async function loadTranslationAgents(): Promise<AgentChoice[]> {
  if (translationAgents.value) return translationAgents.value;
  const agents = await client.description_translation_agents();
  translationAgents.value = agents;
  return agents;
}

const k_settled = new Set(['reused', 'completed', 'failed', 'cancelled']);

export function operationSettled(operation: DescriptionTranslationOperation): boolean {
  return operation.items.every((item) => k_settled.has(item.state));
}

// Reads the operation again every interval until all its items settled or `stop` says so.
export async function follow(
  read: () => Promise<DescriptionTranslationOperation | null>,
  onUpdate: (operation: DescriptionTranslationOperation) => void,
  stopped: () => boolean,
  intervalMs = 1000,
): Promise<void> {
  for (;;) {
    if (stopped()) return;
    const operation = await read();
    if (!operation) return;
    onUpdate(operation);
    if (operationSettled(operation)) return;
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}
