// A development transport that answers the commands from made-up data in the wire forms, so
// the screens can be looked at before the back end serves them. It is loaded only by a page
// built with VITE_CORVANE_FIXTURES and never by the journeys.
//   ?skills=5000   how many library skills      ?runtime=fail   every command fails as today
//   ?account=…, ?sync=…  the account's state (dev/fixture-account.ts)
import { setTransport } from '../src/client/transport';
import type * as W from '../src/client/types';
import { agents, emit, error, failRuntime, skillCount, skillName, words } from './fixture-base';
import { accountFixtureHandlers } from './fixture-account';
import { builtIns, moreHandlers } from './fixture-areas';

let revision = 1;
// Conflicts settled with the library skill, whose agent folder became a saved original.
const resolved = new Set<string>();
const applied = new Map<string, Set<string>>();
function application(centerId: string, agent: W.AgentDescriptor, index: number): W.SkillApplication {
  const on = applied.get(centerId)?.has(agent.id) ?? false;
  const attention = index % 17 === 5 && agent.order === 1 && !resolved.has(centerId);
  const state: W.ApplicationStateName =
    agent.availability.state === 'unavailable' ? 'unavailable' : attention ? 'needs_attention' : on ? 'enabled' : 'disabled';
  return {
    agent,
    application: {
      state,
      relationExists: on,
      reasonCode: attention ? 'agent_entry_occupied' : null,
      actions: state === 'enabled' ? ['disable', 'reveal'] : state === 'disabled' ? ['enable'] : [],
      entryPath: on || attention ? `${agent.userSkillsPath}/${skillName(index)}` : null,
      ...(attention ? { contentRelation: 'different' as const } : {}),
    },
    revision: `r${revision}`,
  };
}

const skills = new Map<string, number>();
for (let index = 0; index < skillCount; ++index) skills.set(`center-${index}`, index);
for (let index = 0; index < Math.min(skillCount, 40); index += 3) applied.set(`center-${index}`, new Set(['claude-code']));

function summary(id: string): W.SkillSummary {
  const index = skills.get(id)!;
  return {
    id,
    name: skillName(index),
    artifactHash: `${index.toString(16).padStart(8, '0')}`.repeat(8),
    applications: agents.map((agent) => application(id, agent, index)),
    master: { state: applied.get(id)?.size ? 'mixed' : 'off', command: 'enable', revision: `m${revision}` },
  };
}

const providers: W.SourceProviderDescriptor[] = [
  {
    id: 'agent-filesystem', displayName: 'Agent', displayNameKey: 'discovery.agent', tabVisible: true, tabOrder: 0,
    availability: { state: 'available' }, discoveryMode: 'enumerated', discoveryScopes: ['all'], refreshScopes: ['provider', 'source'],
    removable: false, supportedKinds: ['skill'], addForm: null, managementCapabilities: ['local_directory'],
  },
  {
    id: 'project-history', displayName: 'Historical projects', displayNameKey: 'discovery.history', tabVisible: true, tabOrder: 1,
    availability: { state: 'available' }, discoveryMode: 'enumerated', discoveryScopes: ['all', 'directory'], refreshScopes: ['provider', 'source'],
    removable: true, supportedKinds: ['skill'], addForm: null, managementCapabilities: ['local_directory', 'description_input'],
  },
  {
    id: 'local-directory', displayName: 'Local path', displayNameKey: 'discovery.localDirectory', tabVisible: false, tabOrder: 100,
    displayGroup: 'project-history', availability: { state: 'available' }, discoveryMode: 'configured', refreshScopes: ['provider', 'source'],
    removable: true, supportedKinds: ['skill'], addForm: null, presentation: { icon: 'folder', refreshAllSources: false },
  },
  {
    id: 'git-repositories', displayName: 'Git', tabVisible: true, tabOrder: 2, availability: { state: 'available' },
    discoveryMode: 'configured', refreshScopes: ['source'], removable: true, supportedKinds: ['skill'],
    managementCapabilities: ['local_directory', 'description_input', 'remote_address'],
    addForm: { fields: [{ key: 'url', label: 'Repository address', kind: 'url', cardinality: 'multiple', required: true, defaultValue: null, options: [] }] },
  },
];

function item(sourceId: string, sourceName: string, index: number, decision: W.Decision): W.StoredItem {
  const name = skillName(index);
  return {
    id: `${sourceId}-item-${index}`, source_id: sourceId, source_provider_id: 'local-directory', source_provider_key: sourceName,
    source_name: sourceName, source_locator: `/home/dev/${sourceName}`, source_revision: '1', source_provider_state: {}, source_metadata: {},
    name, kind: 'skill', relative_path: `skills/${name}`, description: `Helps with ${words[index % words.length]} work.`,
    content_hash: 'ab'.repeat(32), read_token: {}, decision, name_conflict: index === 2,
    ...(index === 2 ? { conflict: { itemId: `${sourceId}-item-${index}`, candidateName: name, candidateHash: 'cd'.repeat(32),
      existing: { id: 'center-2', kind: 'skill' as const, name, artifactHash: 'ef'.repeat(32), originItemId: null }, relation: 'different' as const } } : {}),
  };
}

const sources: W.SourceRecord[] = [
  {
    id: 'src-team', provider_id: 'local-directory', provider_key: '/home/dev/team-skills', name: 'team-skills', locator: '/home/dev/team-skills',
    revision: '3', provider_state: {}, metadata: {}, status: 'ready', last_error_code: null, last_error_message: null,
    items: Array.from({ length: 12 }, (_, index) => item('src-team', 'team-skills', index, index < 8 ? 'managed' : index < 10 ? 'pending' : 'ignored')),
  },
  {
    id: 'src-git', provider_id: 'git-repositories', provider_key: 'https://example.invalid/skills.git', name: 'skills.git',
    locator: 'https://example.invalid/skills.git', revision: 'a1b2c3', provider_state: {}, metadata: {}, status: 'failed',
    last_error_code: 'network', last_error_message: 'The source could not be reached.', items: [],
  },
];

const skillMarkdown = `---\nname: pdf-review\ndescription: Reviews PDF files\n---\n# PDF review\n\nUse this skill to **review** PDF files.\n\n- Read the file\n- Summarise it\n\n<script>alert(1)</script>\n\n[A link](https://example.invalid/docs) and [a bad one](javascript:alert(1)).\n\n\`\`\`sh\npdftotext input.pdf -\n\`\`\`\n`;

function skillsView(): W.SkillsView {
  return { agents, total: skills.size, skills: [...skills.keys()].map(summary), builtIns: builtIns(), storageIssues: [] };
}

// Every sixth skill applied to Claude Code took the place of a folder Claude Code had.
const restored = new Set<string>();
function originalsOf(centerId: string, name: string): W.AgentOriginal[] {
  const index = skills.get(centerId)!;
  if (resolved.has(centerId) && !restored.has(centerId) && applied.get(centerId)?.has('codex')) {
    return [{ id: `orig-codex-${index}`, centerId, agentId: 'codex', entryPath: `/home/dev/.codex/skills/${name}`, createdAt: 1765600000 }];
  }
  if (index % 6 !== 0 || restored.has(centerId) || !applied.get(centerId)?.has('claude-code')) return [];
  return [{ id: `orig-${index}`, centerId, agentId: 'claude-code', entryPath: `/home/dev/.claude-code/skills/${name}`, createdAt: 1765500000 }];
}

function detail(centerId: string): W.SkillDetail {
  const base = summary(centerId);
  return {
    id: centerId, name: base.name, description: 'Reviews PDF files and writes a short summary.', artifactHash: base.artifactHash,
    contentHealth: 'ready',
    source: { state: 'update_available', sourceId: 'src-team', sourceName: 'team-skills', sourceRevision: '3', checkedArtifactHash: base.artifactHash,
      observedContentHash: 'aa'.repeat(32), confirmation: 'confirm-sync', reasonCode: null, checkedAt: 1765800000 },
    applications: base.applications,
    versions: { state: 'available', versions: [
      { id: 'v2', centerId, artifactHash: base.artifactHash, gitRevision: '9f8e7d6c5b4a39281706', reason: 'center_changes', createdAt: 1765800000, current: true },
      { id: 'v1', centerId, artifactHash: 'bb'.repeat(32), gitRevision: '1a2b3c4d5e6f70819203', reason: 'initial', createdAt: 1765000000, current: false },
    ] },
    originalContents: originalsOf(centerId, base.name),
    document: { contentHash: base.artifactHash, description: 'Reviews PDF files and writes a short summary.', body: `---\nname: ${base.name}\n---\n# ${base.name}\n\nReviews PDF files.\n`, bodyTruncated: false },
  };
}

function operationEvents(providerId: string, sourceName: string, total: number) {
  const id = `op-${Date.now()}`;
  const progress: W.OperationProgress = { id, kind: 'add_source', state: 'running', message: null, diagnostics: [], targets: [sourceName],
    sourceScope: { providerId }, cancellable: true, cancelRequested: false };
  emit('discovery://progress', { operation: progress, phase: 'started' });
  for (let step = 1; step <= total; ++step) {
    emit('discovery://preview', { operationId: id, sequence: step, providerId, source: { sourceId: 'src-new', providerKey: sourceName, name: sourceName,
      locator: sourceName, phase: step === total ? 'completed' : 'scanning', discovered: step,
      items: Array.from({ length: step }, (_, index) => ({ id: `new-${index}`, name: skillName(100 + index), kind: 'skill', relativePath: `s/${index}` })),
      diagnostics: [] } }, step * 150);
  }
  emit('discovery://completed', { ...progress, state: 'completed', cancellable: false }, total * 150 + 100);
  emit('discovery://invalidated', { query: 'discovery_snapshot' }, total * 150 + 120);
}

const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
  desktop_interface_ready: () => null,
  desktop_interface_failed: () => null,
  set_navigation_guard: () => null,
  complete_navigation_leave: () => null,
  sync_desktop_language: () => null,
  skills_snapshot: () => skillsView(),
  skill_detail: (args) => detail(String(args.centerId)),
  command_skill_application: (args) => {
    const id = String(args.centerId);
    const set = applied.get(id) ?? new Set<string>();
    if (args.command === 'enable') set.add(String(args.agentId));
    else set.delete(String(args.agentId));
    applied.set(id, set);
    revision += 1;
    emit('skills://invalidated', { query: 'skills_snapshot' });
    return { operationId: 'op', affected: [id], value: summary(id) };
  },
  set_skill_applications: (args) => {
    const request = args.request as W.SkillApplicationRequest;
    const set = applied.get(request.centerId) ?? new Set<string>();
    const targets = request.target.kind === 'agent' ? [request.target.agentId] : agents.filter((a) => a.availability.state === 'available').map((a) => a.id);
    for (const agent of targets) request.command === 'enable' ? set.add(agent) : set.delete(agent);
    applied.set(request.centerId, set);
    revision += 1;
    emit('skills://invalidated', { query: 'skills_snapshot' });
    return { operationId: 'op', affected: [request.centerId], value: summary(request.centerId) };
  },
  preview_skill_removal: (args) => ({ originalContents: [], confirmation: 'remove', impact: { centerId: String(args.centerId), name: summary(String(args.centerId)).name,
    artifactHash: 'ab', directAgentIds: ['claude-code'], managedEntryPaths: ['/home/dev/.claude-code/skills/x'], sourceId: 'src-team', sourceItemId: null,
    versionCount: 2, subagents: [] } }),
  preview_agent_conflict: (args) => ({ centerId: args.centerId, agentId: args.agentId, candidateItemId: null, entryPath: `/home/dev/.codex/skills/x`, relation: 'different', useCenterToken: 't' }),
  compare_agent_content: () => comparison(),
  resolve_agent_conflict: (args) => {
    const request = args.request as W.AgentConflictRequest;
    resolved.add(request.centerId);
    const set = applied.get(request.centerId) ?? new Set<string>();
    set.add(request.agentId);
    applied.set(request.centerId, set);
    revision += 1;
    emit('skills://invalidated', { query: 'skills_snapshot' });
    emit('discovery://invalidated', { query: 'discovery_snapshot' });
    return { operationId: 'op', affected: [request.centerId], value: summary(request.centerId) };
  },
  compare_discovery_content: () => comparison(),
  discovery_snapshot: () => ({ providers, sources, operations: [], descriptionTranslations: [{ itemId: 'src-team-item-8', sourceHash: 'x', targetLanguage: 'zh-CN',
    draftText: '帮助完成评审工作。', confirmedText: null, agentId: 'claude-code', revision: 1, stale: false }] }),
  source_providers: () => providers,
  description_translation_agents: () => agents.map((agent) => ({ agentId: agent.id, displayName: agent.displayName, available: agent.availability.state === 'available', supportedOutputFormats: ['text'] })),
  add_source: (args) => {
    operationEvents(String(args.providerId), String((args.input as W.SourceInput).path ?? 'new'), 20);
    return new Promise((resolve) => setTimeout(() => resolve('src-new'), 20 * 150 + 50));
  },
  preview_discovery_decisions: (args) => {
    const changes = args.changes as W.DecisionChange[];
    const removals = changes.filter((change) => change.decision !== 'managed').map((change) => ({ references: { centerId: 'c', name: change.item_id,
      artifactHash: 'a', directAgentIds: ['claude-code'], managedEntryPaths: ['/p'], sourceId: null, sourceItemId: null, versionCount: 1, subagents: [] },
      itemId: change.item_id, centerId: 'c', name: change.item_id, kind: 'skill', sourceId: 'src-team', sourceLocation: '/home/dev/team-skills', relativePath: 'skills/x', decision: change.decision }));
    return { confirmation: 'c', removals };
  },
  set_discovery_decisions: (args) => (args.changes as W.DecisionChange[]).map((change) => change.item_id),
  preview_agent_original_restore: (args) => {
    const centerId = String(args.centerId);
    const original = originalsOf(centerId, summary(centerId).name).find((entry) => entry.id === args.originalId);
    if (!original) error('agent_conflict_stale');
    return { original, confirmation: `restore-${original.id}` };
  },
  restore_agent_original: (args) => {
    const request = args.request as W.RestoreAgentOriginalRequest;
    restored.add(request.centerId);
    // The agent's own folder is back in the library skill's place.
    resolved.delete(request.centerId);
    applied.get(request.centerId)?.delete(request.agentId);
    revision += 1;
    emit('skills://invalidated', { query: 'skills_snapshot' });
    return { operationId: 'op', affected: [request.centerId], value: summary(request.centerId) };
  },
  export_agent_original: (args) => {
    const request = args.request as W.ExportAgentOriginalRequest;
    restored.add(request.centerId);
    emit('skills://invalidated', { query: 'skills_snapshot' });
    return { operationId: 'op', affected: [request.centerId], value: request.destination };
  },
  ...moreHandlers(() => [...skills.keys()].map(summary)),
};
Object.assign(handlers, accountFixtureHandlers(handlers.show_open_dialog));

function comparison(): W.ContentComparison {
  return {
    library: { contentHash: 'ab'.repeat(32), description: 'Reviews PDF files', body: skillMarkdown, bodyTruncated: false },
    incoming: { contentHash: 'cd'.repeat(32), description: 'Reviews PDF and image files', body: skillMarkdown.replace('PDF files', 'PDF and image files'), bodyTruncated: false },
    changes: [{ path: 'SKILL.md', change: 'modified' }, { path: 'scripts/extract.sh', change: 'added' }],
    totalChanges: 2,
  };
}

export function installFixtureTransport() {
  setTransport({
    async post(message) {
      const { command, args } = JSON.parse(message) as { command: string; args: Record<string, unknown> };
      try {
        if (failRuntime && !['desktop_interface_ready', 'set_navigation_guard', 'sync_desktop_language'].includes(command)) {
          error('internal', 'The desktop runtime is not part of this build');
        }
        const handler = handlers[command];
        if (!handler) error('internal', `The command ${command} is not available in this build`);
        const value = await handler(args ?? {});
        return JSON.stringify({ ok: true, value: value ?? null });
      } catch (failure) {
        return JSON.stringify({ ok: false, error: failure });
      }
    },
  });
}
