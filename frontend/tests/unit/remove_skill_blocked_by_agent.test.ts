// Removing a skill applied to an agent whose extension is out of use: the dialog names that
// agent by its extension, says before anything is pressed that its link cannot be taken away
// now, keeps the removal unavailable, and leads to Extensions. An agent still running (its
// extension turned off only from the next start) is no obstacle.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { ExtensionRecord, ExtensionRegistryView, SkillRemovalPreview, SkillsView } from '../../src/client/types';
import { RemoveSkillDialog } from '../../src/areas/skills/RemoveSkillDialog';
import { area } from '../../src/state/app';
import { extensionsView, selectedExtensionId } from '../../src/state/extensions';
import { skillsView } from '../../src/state/skills';
import { t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, isDisabled, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';
import { claude } from './skills_fixtures';
import { extensionRecord } from './extension_fixtures';

const record = (id: string, agentId: string, name: string, change: Partial<ExtensionRecord> = {}) =>
  extensionRecord(id, { agentId, name, ...change });

const preview: SkillRemovalPreview = {
  originalContents: [],
  confirmation: 'c-1',
  impact: {
    centerId: 'alpha-notes',
    name: 'alpha-notes',
    artifactHash: 'h',
    directAgentIds: ['claude', 'codex'],
    managedEntryPaths: [],
    sourceId: null,
    sourceItemId: null,
    versionCount: 0,
    subagents: [],
  },
};

function registry(codex: Partial<ExtensionRecord>, codexActive: boolean): ExtensionRegistryView {
  return {
    revision: 3,
    records: [record('agent.claude', 'claude', 'Claude Code'), record('agent.codex', 'codex', 'Codex', codex)],
    activeIds: codexActive ? ['agent.claude', 'agent.codex'] : ['agent.claude'],
    pendingIds: [],
    relationshipCounts: {},
    sourceRelationshipCounts: {},
  };
}

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  skillsView.data.value = null;
  extensionsView.data.value = null;
  selectedExtensionId.value = null;
  area.value = 'skills';
});

async function open(view: ExtensionRegistryView, closed: () => void = () => {}) {
  // Only the agents in use are the library's agents.
  skillsView.data.value = {
    agents: view.activeIds.includes('agent.codex') ? [claude, { ...claude, id: 'codex', displayName: 'Codex', displayNameKey: 'codex', order: 1 }] : [claude],
    total: 1,
    skills: [],
    storageIssues: [],
  } as unknown as SkillsView;
  const shell = fakeShell({ preview_skill_removal: () => preview, extension_snapshot: () => view, remove_skill: () => null });
  root = await mount(h(RemoveSkillDialog, { centerId: 'alpha-notes', onClose: closed, onRemoved: () => {} }));
  await settle();
  return shell;
}

describe('removing a skill applied to an agent out of use', () => {
  const cases = [
    { what: 'disabled in Extensions', codex: { enabled: false }, active: false, says: tn('remove.agentTurnedOff', 1, { agents: 'Codex' }) },
    { what: 'enabled and not running yet', codex: {}, active: false, says: tn('remove.agentNotRunning', 1, { agents: 'Codex' }) },
    // Brought back there, not enabled.
    { what: 'removed from Extensions', codex: { enabled: false, removed: true }, active: false, says: tn('remove.agentRemoved', 1, { agents: 'Codex' }) },
  ];
  for (const entry of cases) {
    it(`names the agent and says it is blocked before the button is pressed: ${entry.what}`, async () => {
      const shell = await open(registry(entry.codex, entry.active));
      const impact = byTestId('removal-impact')!;
      expect(impact.textContent).toContain(t('remove.agents', { agents: 'Claude Code, Codex' }));
      expect(byTestId('remove-agent-inactive')!.textContent).toContain(entry.says);
      expect(impact.textContent).not.toMatch(/\bcodex\b/);
      expect(isDisabled(byTestId('confirm-remove-skill')!)).toBe(true);
      expect(shell.named('remove_skill')).toHaveLength(0);
    });
  }

  it('leads to the agent in Extensions', async () => {
    let closed = 0;
    await open(registry({ enabled: false }, false), () => (closed += 1));
    await act_(() => click(byTestId('remove-open-extensions')!));
    expect(closed).toBe(1);
    expect(area.value).toBe('extensions');
    expect(selectedExtensionId.value).toBe('agent.codex');
  });

  it('offers the removal while the agent still runs, its extension turned off from the next start', async () => {
    const shell = await open(registry({ enabled: false }, true));
    expect(byTestId('remove-agent-inactive')).toBeNull();
    await act_(() => click(byTestId('confirm-remove-skill')!));
    expect(shell.named('remove_skill').map((call) => call.args)).toEqual([{ centerId: 'alpha-notes', confirmation: 'c-1' }]);
  });
});
