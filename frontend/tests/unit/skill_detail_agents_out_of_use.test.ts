// A skill's detail lists the agents in use; an agent the skill is applied to whose extension
// is out of use is named beside them, with its link kept in its folder and the way to
// Extensions; one whose extension runs but whose program is gone, with the way to Agents. With no agent in use at all, the Agents section says why instead of standing empty.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { ExtensionRecord, ExtensionRegistryView, SkillRemovalPreview } from '../../src/client/types';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { area } from '../../src/state/app';
import { discoveryView } from '../../src/state/discovery';
import { extensionsView, selectedExtensionId } from '../../src/state/extensions';
import { selectSkill, skillsView } from '../../src/state/skills';
import { formatList, language, t, tn } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { allByTestId, byTestId, click, isDisabled, type MiniElement } from './mini_dom';
import { act_, unmount } from './screen';
import { claude, openSkillDetail, snapshot } from './skills_fixtures';
import { extensionRecord } from './extension_fixtures';

const claudeRecord = extensionRecord('agent.claude', { name: 'Claude Code' });
const codexRecord = extensionRecord('agent.codex', { name: 'Codex' });
const journey = extensionRecord('agent.journey', { name: 'Journey Agent', bundled: false, diagnostic: 'extension_component: invalid Agent identity' });

const registry = (records: ExtensionRecord[], activeIds: string[], pendingIds: string[] = []): ExtensionRegistryView => ({
  revision: 1, records, activeIds, pendingIds, relationshipCounts: {}, sourceRelationshipCounts: {},
});

const preview = (directAgentIds: string[]): SkillRemovalPreview => ({
  originalContents: [], confirmation: 'c',
  impact: { centerId: 'pdf', name: 'pdf', artifactHash: 'h', directAgentIds, managedEntryPaths: [], sourceId: null, sourceItemId: null, versionCount: 0, subagents: [] },
});

// The skill pdf, applied where `inUse` says among the agents in use.
const skillOn = (inUse: boolean) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'h', contentHealth: 'ready', originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: {
    state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
  },
  applications: inUse
    ? [{ agent: claude, application: { state: 'enabled', relationExists: true, reasonCode: null, actions: ['disable'], entryPath: '/home/u/.claude/skills/pdf' }, revision: 'r1' }]
    : [],
});

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  selectSkill(null);
  skillsView.data.value = null;
  discoveryView.data.value = null;
  extensionsView.data.value = null;
  selectedExtensionId.value = null;
  area.value = 'skills';
  language.value = 'en';
});

async function open(view: ExtensionRegistryView, applied: string[], claudeInUse = true) {
  const shown = await openSkillDetail(
    { skill_detail: () => skillOn(claudeInUse), extension_snapshot: () => view, preview_skill_removal: () => preview(applied) },
    () => snapshot([]),
    h(SkillDetailPanel, { onAttention: () => {} }),
  );
  root = shown.root;
  return shown.shell;
}

const section = () => root!.querySelector('section[aria-label="' + t('skills.agents') + '"]')!;
const lines = () => allByTestId('skill-agent-out-of-use', root!).map((line) => line.textContent);

describe('an agent the skill is applied to, out of use', () => {
  it.each([
    ['disabled in Extensions', { enabled: false }, [], 'skills.agentTurnedOff'],
    ['enabled, and could not be loaded', { diagnostic: 'trap' }, [], 'skills.agentNotRunning'],
    ['enabled since this start', {}, ['agent.codex'], 'skills.agentNotRunning'],
    ['removed from Extensions', { enabled: false, removed: true }, [], 'skills.agentRemoved'],
  ] as const)('is named with its link kept: %s', async (_what, codex, pending, key) => {
    const shell = await open(registry([claudeRecord, { ...codexRecord, ...codex }], ['agent.claude'], [...pending]), ['claude', 'codex']);
    expect(shell.named('preview_skill_removal').map((call) => call.args)).toEqual([{ centerId: 'pdf' }]);
    expect(byTestId('application-claude', section())).not.toBeNull();
    expect(lines()).toEqual([tn(key, 1, { agents: 'Codex' })]);
    expect(byTestId('skill-no-agent', root!)).toBeNull();
  });

  it('leads to that agent in Extensions', async () => {
    await open(registry([claudeRecord, { ...codexRecord, enabled: false }], ['agent.claude']), ['claude', 'codex']);
    await act_(() => click(byTestId('skill-open-extensions', root!)!));
    expect(area.value).toBe('extensions');
    expect(selectedExtensionId.value).toBe('agent.codex');
  });

  it.each(['en', 'zh-CN'] as const)('left out (its skills folder behind a link) is said so, with the way to Agents, not Extensions (%s)', async (shown) => {
    language.value = shown;
    const codex = { ...claude, id: 'codex', displayName: 'Codex', order: 1, userSkillsPath: '/home/u/.agents/skills', availability: { state: 'unavailable' as const, code: 'unsafe_root' } };
    await open(registry([claudeRecord, codexRecord], ['agent.claude', 'agent.codex']), ['claude', 'codex']);
    skillsView.data.value = { skills: [], leftOutAgents: [codex] } as unknown as typeof skillsView.data.value;
    await act_(() => {});
    expect(lines()).toEqual([tn('skills.agentLeftOut', 1, { agents: 'Codex' })]);
    expect(byTestId('skill-open-extensions', root!)).toBeNull();
    await act_(() => click(byTestId('skill-open-agents', root!)!));
    expect(area.value).toBe('agents');
  });

  it.each(['en', 'zh-CN'] as const)('running, not listed, and refused the check of its program, is said so, with the way to Extensions (%s)', async (shown) => {
    language.value = shown;
    const withheld = { ...codexRecord, requestedPermissions: ['file_sources', 'cli_probe'], permissions: ['file_sources'] } as ExtensionRecord;
    await open(registry([claudeRecord, withheld], ['agent.claude', 'agent.codex']), ['claude', 'codex']);
    expect(lines()).toEqual([tn('skills.agentProbeWithheld', 1, { agents: 'Codex' })]);
    await act_(() => click(byTestId('skill-open-extensions', root!)!));
    expect(area.value).toBe('extensions');
    expect(selectedExtensionId.value).toBe('agent.codex');
  });

  it.each(['en', 'zh-CN'] as const)('running, yet not listed, is said to have lost its program, with the way to Agents, not Extensions (%s)', async (shown) => {
    language.value = shown;
    await open(registry([claudeRecord, codexRecord], ['agent.claude', 'agent.codex']), ['claude', 'codex']);
    expect(lines()).toEqual([tn('skills.agentProgramMissing', 1, { agents: 'Codex' })]);
    expect(byTestId('skill-open-extensions', root!)).toBeNull();
    await act_(() => click(byTestId('skill-open-agents', root!)!));
    expect(area.value).toBe('agents');
  });

  it('is not said of an agent out of use the skill is not applied to, nor asked of while every agent is in use', async () => {
    await open(registry([claudeRecord, { ...codexRecord, enabled: false }], ['agent.claude']), ['claude']);
    expect(byTestId('skill-agents-notice', root!)).toBeNull();
    await unmount(root!);
    root = null;
    extensionsView.data.value = null;
    const shell = await open(registry([claudeRecord], ['agent.claude']), ['claude']);
    expect(shell.named('preview_skill_removal')).toHaveLength(0);
    expect(byTestId('skill-agents-notice', root!)).toBeNull();
  });
});

describe('restoring a version of a skill applied to an agent out of use', () => {
  it.each([
    ['disabled', { enabled: false }, ['agent.claude'], true],
    ['running, its program gone', {}, ['agent.claude', 'agent.codex'], false],
  ] as const)('%s: says so before it is pressed, or lets it go', async (_what, codex, active, blocked) => {
    const older = { id: 'v1', centerId: 'pdf', artifactHash: 'old', gitRevision: 'a'.repeat(40), reason: 'source_sync', createdAt: 100, current: false };
    const current = { ...older, id: 'v2', artifactHash: 'h', gitRevision: 'b'.repeat(40), createdAt: 200, current: true };
    const shown = await openSkillDetail(
      {
        skill_detail: () => ({ ...skillOn(true), versions: { state: 'available', versions: [current, older] } }),
        extension_snapshot: () => registry([claudeRecord, { ...codexRecord, ...codex }], [...active]),
        preview_skill_removal: () => preview(['claude', 'codex']),
      },
      () => snapshot([]),
      h(SkillDetailPanel, { onAttention: () => {} }),
    );
    root = shown.root;
    await act_(() => click(byTestId('restore-skill-version', root!)!));
    const notice = byTestId('restore-agent-inactive');
    expect(notice !== null).toBe(blocked);
    if (notice) expect(notice.textContent).toContain(tn('skills.restoreAgentInactive', 1, { agents: 'Codex' }));
    expect(isDisabled(byTestId('confirm-restore-skill')!)).toBe(blocked);
  });
});

describe('a skill with no agent in use', () => {
  it.each(['en', 'zh-CN'] as const)('in %s, says why and names the agents it is applied to', async (shown) => {
    language.value = shown;
    const off = { enabled: false };
    await open(
      registry([{ ...claudeRecord, ...off }, { ...codexRecord, ...off }, journey], []),
      ['claude', 'codex'],
      false,
    );
    const why = byTestId('skill-no-agent', section())!.textContent;
    expect(why).toContain(t('agents.notLoadedTitle'));
    expect(why).toContain(t('agents.notLoadedText', { names: 'Journey Agent' }));
    expect(lines()).toEqual([tn('skills.agentTurnedOff', 2, { agents: formatList(['Claude Code', 'Codex']) })]);
    expect(allByTestId('skill-open-extensions', root!)).toHaveLength(1);
  });

  it.each(['en', 'zh-CN'] as const)('in %s, says an agent refused the check of its program was not looked for, not that it is missing', async (shown) => {
    language.value = shown;
    const withheld = { ...claudeRecord, requestedPermissions: ['file_sources', 'cli_probe'], permissions: ['file_sources'] } as ExtensionRecord;
    await open(registry([withheld, { ...codexRecord, enabled: false }], ['agent.claude']), ['claude', 'codex'], false);
    const why = byTestId('skill-no-agent', section())!.textContent;
    expect(why).toContain(t('agents.noneCheckedTitle'));
    expect(why).toContain(tn('agents.noneCheckedText', 1, { names: 'Claude Code', permission: t('permission.cli_probe') }));
    expect(why).not.toContain(t('agents.noneFoundTitle'));
  });

  it('names both the agents not found and those not looked for', async () => {
    const withheld = { ...claudeRecord, requestedPermissions: ['cli_probe'], permissions: [] } as ExtensionRecord;
    await open(registry([withheld, codexRecord], ['agent.claude', 'agent.codex']), [], false);
    const why = byTestId('skill-no-agent', section())!.textContent;
    expect(why).toContain(t('agents.noneFoundText', { names: 'Codex' }));
    expect(why).toContain(tn('agents.noneCheckedText', 1, { names: 'Claude Code', permission: t('permission.cli_probe') }));
  });

  it('says so even when the skill is applied nowhere', async () => {
    // Claude Code was enabled after this start.
    await open(registry([claudeRecord], [], ['agent.claude']), [], false);
    const why = byTestId('skill-no-agent', section())!.textContent;
    expect(why).toContain(t('agents.waitingTitle'));
    expect(why).toContain(t('agents.waitingText', { names: 'Claude Code' }));
    expect(lines()).toEqual([]);
  });
});
