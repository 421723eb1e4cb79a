// With no agent listed, the Agents area blames missing programs only for the agent extensions
// loaded at this start. Enabled ones that did not load are named, with the way to Extensions;
// ones enabled since the start are said to wait for the next one.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { ExtensionRecord, ExtensionRegistryView, SkillsView } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { area } from '../../src/state/app';
import { discoveryView } from '../../src/state/discovery';
import { extensionsView } from '../../src/state/extensions';
import { skillsView } from '../../src/state/skills';
import { formatList, language, t } from '../../src/i18n';
import { byTestId, click } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { stopShell } from './fake_shell';
import { agentsShell } from './skills_fixtures';
import { extensionRecord } from './extension_fixtures';

const agentRecord = (id: string, name: string, change: Partial<ExtensionRecord> = {}) =>
  extensionRecord(id, { name, bundled: false, ...change });

const journey = agentRecord('agent.journey', 'Journey Agent', { diagnostic: 'extension_component: invalid Agent identity' });
const notes = agentRecord('agent.notes', 'Notes Agent', { diagnostic: 'trap' });
const codex = agentRecord('agent.codex', 'Codex', { bundled: true });
const codexOff = { ...codex, enabled: false };
const claudeRemoved = agentRecord('agent.claude', 'Claude Code', { bundled: true, enabled: false, removed: true });
const github = agentRecord('source.github', 'GitHub', { capability: 'source-provider.v1', agentId: '', providerId: 'github' });

const noAgents = { agents: [], leftOutAgents: [], total: 0, skills: [], storageIssues: [] } as unknown as SkillsView;

const registry = (records: ExtensionRecord[], activeIds: string[], pendingIds: string[] = []): ExtensionRegistryView => ({
  revision: 1,
  records,
  activeIds,
  pendingIds,
  relationshipCounts: {},
  sourceRelationshipCounts: {},
});

async function showAgents(view: ExtensionRegistryView) {
  skillsView.data.value = noAgents;
  agentsShell({
    extension_snapshot: () => view,
    skills_snapshot: () => noAgents,
    discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
  });
  const restore = stillLists();
  const root = await mount(h(AgentsArea, {}));
  return { root, done: async () => (await unmount(root), restore()) };
}

afterEach(() => {
  stopShell();
  language.value = 'en';
  skillsView.data.value = null;
  extensionsView.data.value = null;
  discoveryView.data.value = null;
  area.value = 'skills';
});

describe('no agent listed', () => {
  it.each(['en', 'zh-CN'] as const)('in %s, names the enabled agent extensions that failed to load and opens Extensions', async (shown) => {
    language.value = shown;
    // The built-ins are off or removed; the two installed agents failed at this start.
    const { root, done } = await showAgents(registry([journey, notes, codexOff, claudeRemoved, github], ['source.github']));
    const empty = byTestId('agents-empty', root)!;
    expect(empty.querySelector('h2')!.textContent).toBe(t('agents.notLoadedTitle'));
    expect(empty.textContent).toContain(t('agents.notLoadedText', { names: formatList(['Journey Agent', 'Notes Agent']) }));
    expect(empty.textContent).not.toContain(t('agents.noneFoundTitle'));
    expect(byTestId('agents-look-again', root)).toBeNull();
    await act_(() => click(byTestId('agents-open-extensions', root)!));
    expect(area.value).toBe('extensions');
    await done();
  });

  it('blames the programs only of the agents loaded, and names beside them the ones that failed', async () => {
    const { root, done } = await showAgents(registry([journey, codex, github], ['agent.codex', 'source.github']));
    const empty = byTestId('agents-empty', root)!;
    expect(empty.textContent).toContain(t('agents.noneFoundText', { names: 'Codex' }));
    expect(byTestId('agents-not-loaded', root)!.textContent).toBe(t('agents.notLoadedAlso', { names: 'Journey Agent' }));
    expect(byTestId('agents-look-again', root)).not.toBeNull();
    expect(byTestId('agents-open-extensions', root)).not.toBeNull();
    await done();
  });

  it('keeps the old state when every enabled agent loaded', async () => {
    const { root, done } = await showAgents(registry([codex, claudeRemoved], ['agent.codex']));
    expect(byTestId('agents-empty', root)!.textContent).toContain(t('agents.noneFoundText', { names: 'Codex' }));
    expect(byTestId('agents-not-loaded', root)).toBeNull();
    expect(byTestId('agents-open-extensions', root)).toBeNull();
    await done();
  });

  it('says an agent extension enabled since the start waits for the next start', async () => {
    // Codex was enabled after this start; Journey Agent failed at it.
    const { root, done } = await showAgents(registry([journey, codex], [], ['agent.codex']));
    const empty = byTestId('agents-empty', root)!;
    expect(empty.textContent).toContain(t('agents.notLoadedText', { names: 'Journey Agent' }));
    expect(byTestId('agents-waiting', root)!.textContent).toBe(t('agents.waitingText', { names: 'Codex' }));
    await done();

    const only = await showAgents(registry([codex], [], ['agent.codex']));
    expect(byTestId('agents-empty', only.root)!.querySelector('h2')!.textContent).toBe(t('agents.waitingTitle'));
    expect(byTestId('agents-waiting', only.root)!.textContent).toBe(t('agents.waitingText', { names: 'Codex' }));
    expect(byTestId('agents-open-extensions', only.root)).not.toBeNull();
    await only.done();
  });
});
