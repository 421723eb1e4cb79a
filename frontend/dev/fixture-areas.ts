// Made-up answers for the agents, subagents, extensions, settings and the Git step, in the
// wire forms, with the events the back end sends after a change.
//   ?git=missing     Git is not found, so the Git step stands in front of the page
//   ?subagents=0     no subagents yet
import type * as W from '../src/client/types';
import { agents, emit, error, params, skillName } from './fixture-base';

// ---------------------------------------------------------------------------------------
// Settings and product

const preferences: W.EffectivePreferences = {
  revision: 1,
  theme: (params.get('theme') as W.Theme) ?? 'system',
  language: (params.get('lang') as W.Language) ?? 'system',
  showTray: true,
  keepRunning: true,
  hideOnLogin: false,
  analyticsConsent: 'undecided',
  sourceScanConcurrency: 5,
  defaultInvocationAgentId: 'claude-code',
  agentInvocationArguments: { codex: [{ flag: '--model', value: 'gpt-5' }, { flag: '--search' }] },
  agentInvocationConcurrency: 3,
};
let loginEnabled = false;
const hidden = new Set<string>(['builtin-notes']);

function settingsView(): W.SettingsView {
  return { preferences: structuredClone(preferences), loginEnabled, loginError: null };
}

function changeSetting(change: W.SettingsChange): W.SettingsView {
  const concurrency = (value: number) => (value < 1 || value > 5 ? error('settings_invalid_value', 'settings_invalid_value') : value);
  switch (change.setting) {
    case 'loginEnabled':
      loginEnabled = change.value;
      break;
    case 'agentInvocationArguments':
      if (change.value.arguments.some((argument) => !argument.flag.startsWith('-') || argument.flag.includes('='))) {
        error('settings_invalid_value', 'settings_invalid_value');
      }
      if (change.value.arguments.length === 0) delete preferences.agentInvocationArguments[change.value.agentId];
      else preferences.agentInvocationArguments[change.value.agentId] = change.value.arguments;
      break;
    case 'sourceScanConcurrency':
      preferences.sourceScanConcurrency = concurrency(change.value);
      break;
    case 'agentInvocationConcurrency':
      preferences.agentInvocationConcurrency = concurrency(change.value);
      break;
    default:
      (preferences as unknown as Record<string, unknown>)[change.setting] = change.value;
  }
  preferences.revision += 1;
  emit('settings://invalidated', null);
  return settingsView();
}

export function builtIns(): W.BuiltinSkill[] {
  return [
    ['builtin-skill-writer', 'skill-writer', 'Helps write and check SKILL.md files.', '帮助撰写和检查 SKILL.md 文件。'],
    ['builtin-notes', 'release-notes', 'Writes release notes from a change log.', '根据变更记录撰写发布说明。'],
  ].map(([id, name, en, zh]) => ({
    id,
    itemId: `bundled-${id}`,
    name,
    descriptions: { en, 'zh-CN': zh },
    centerId: null,
    conflictingCenterId: null,
    hidden: hidden.has(id),
    installedAgentIds: [],
    updateAvailable: false,
    nameConflict: false,
    sourceMissing: false,
  }));
}

// ---------------------------------------------------------------------------------------
// Git step

const gitMissing = params.get('git') === 'missing';
let git: W.GitStartupSnapshot = {
  revision: 3,
  git: gitMissing ? { state: 'unavailable', code: 'git_unavailable' } : { state: 'ready', version: 'git version 2.39.5' },
  gate: gitMissing ? 'pending' : 'satisfied',
  operation: 'idle',
  recommendation: gitMissing
    ? { reference: 7, installer: { id: 'apt', name: 'APT', command: 'sudo apt install git' } }
    : null,
  allowedActions: { install: false, recheck: true, skip: gitMissing, copy: gitMissing, official: gitMissing, openGuide: false },
  officialUrl: 'https://git-scm.com/download/linux',
  error: null,
};

function gitChange(change: Partial<W.GitStartupSnapshot>) {
  git = { ...git, ...change, revision: git.revision + 1 };
  emit('startup://git', { revision: git.revision, kind: 'completed', gitChanged: false });
  return git;
}

// ---------------------------------------------------------------------------------------
// Extensions

const k_agent_permissions: W.Permission[] = ['file_sources', 'history_files', 'cli_probe', 'cli_invoke'];
const extensionRecords: W.ExtensionRecord[] = [
  ...agents.map((agent) => ({
    id: `agent.${agent.id}`,
    agentId: agent.id,
    name: agent.displayName,
    description: `Describes ${agent.displayName}: where it keeps skills, its history and its program.`,
    publisher: 'Corvane',
    version: '0.2.51',
    packageHash: 'a1'.repeat(32),
    wasmHash: 'b2'.repeat(32),
    bundled: true,
    enabled: agent.id !== 'openclaw',
    removed: false,
    permissions: agent.id === 'opencode' ? ['file_sources' as W.Permission, 'cli_probe' as W.Permission] : k_agent_permissions,
    requestedPermissions: k_agent_permissions,
    lastGoodVersion: '0.2.51',
    lastGoodHash: 'b2'.repeat(32),
    lastGoodPackageHash: 'a1'.repeat(32),
    diagnostic: null,
  })),
  {
    id: 'source.github',
    capability: 'source-provider.v1',
    agentId: '',
    providerId: 'github',
    name: 'GitHub',
    description: 'Skills from GitHub repositories.',
    publisher: 'Corvane',
    version: '0.1.4',
    packageHash: 'c3'.repeat(32),
    wasmHash: 'd4'.repeat(32),
    bundled: true,
    enabled: true,
    removed: false,
    permissions: ['git_sources'],
    requestedPermissions: ['git_sources'],
    lastGoodVersion: '0.1.3',
    lastGoodHash: null,
    lastGoodPackageHash: null,
    diagnostic: 'component trapped while describing the source: out of fuel',
  },
];
let registryRevision = 4;
const loaded = new Map(extensionRecords.map((record) => [record.id, JSON.stringify(record)]));

function registry(): W.ExtensionRegistryView {
  return {
    revision: registryRevision,
    records: structuredClone(extensionRecords).sort((a, b) => (a.id < b.id ? -1 : 1)),
    activeIds: extensionRecords.filter((record) => loaded.has(record.id) && record.enabled).map((record) => record.id).sort(),
    pendingIds: extensionRecords.filter((record) => loaded.get(record.id) !== JSON.stringify(record)).map((record) => record.id).sort(),
    relationshipCounts: { 'claude-code': 14, codex: 3 },
    sourceRelationshipCounts: { github: 2 },
  };
}

function changeRecord(args: Record<string, unknown>, change: (record: W.ExtensionRecord) => void) {
  if (args.revision !== registryRevision) error('extension_stale_revision');
  const record = extensionRecords.find((entry) => entry.id === args.id);
  if (!record) error('extension_not_found');
  change(record);
  const agentsLeft = extensionRecords.filter((entry) => entry.capability === undefined && entry.enabled && !entry.removed);
  if (agentsLeft.length === 0) error('extension_agent_required', 'Keep at least one Agent extension enabled.');
  registryRevision += 1;
  return registry();
}

const fixturePackage = '/home/dev/Downloads/review-agent.cvnx';
function installPreview(path: string): W.InstallPreview {
  if (!path.endsWith('.cvnx')) error('extension_package_invalid');
  return {
    manifest: {
      id: 'agent.review-bot',
      name: 'Review Bot',
      description: 'An agent that reviews pull requests.',
      version: '1.2.0',
      publisher: 'Example Tools',
      api_major: 1,
      platforms: ['linux', 'macos'],
      capabilities: ['agent.v1'],
      permissions: ['file_sources', 'cli_probe', 'cli_invoke'],
      agent_id: 'review-bot',
      cli_program: 'review-bot',
      skill_root: '.review-bot/skills',
      subagent_roots: [],
      subagent_shared_config: {},
      provider_id: null,
      source_descriptor_json: null,
      file_source_roots: ['.review-bot'],
      history_file_roots: [],
      history_sqlite_roots: [],
    },
    packageHash: 'e5'.repeat(32),
    wasmHash: 'f6'.repeat(32),
    verifiedPublisher: false,
    token: '0a'.repeat(32),
    registryRevision,
  };
}

// ---------------------------------------------------------------------------------------
// Subagents

const capability = (reload: string, minimum: string | null = null): W.SubagentCapability => ({
  supported: true,
  mechanism: 'native',
  reload,
  emptyPromptMinimumVersion: minimum,
});
const subagentAgents = [
  { agent: agents[0], capability: capability('native_reload_or_restart', '2.1.281') },
  { agent: agents[1], capability: capability('new_session') },
  { agent: agents[2], capability: { ...capability('new_session'), supported: false } },
];

interface StoredSubagent {
  subagent: W.Subagent;
  installed: Map<string, number>;
}

const stored: StoredSubagent[] =
  params.get('subagents') === '0'
    ? []
    : [
        {
          subagent: {
            id: 'sub-1',
            name: 'code-reviewer',
            description: 'Use it to review a change before it is merged: correctness, tests and naming.',
            rolePrompt: 'You are a careful code reviewer.\nRead the whole change before you comment.\nPoint out missing tests.',
            revision: 3,
            members: [{ nameKey: skillName(1) }, { nameKey: skillName(4) }],
          },
          installed: new Map([
            ['claude-code', 3],
            ['codex', 2],
          ]),
        },
        {
          subagent: {
            id: 'sub-2',
            name: 'release-helper',
            description: 'Use it to prepare a release: notes, version bump and tags.',
            rolePrompt: '',
            revision: 1,
            members: [{ nameKey: 'gone-skill' }],
          },
          installed: new Map(),
        },
      ];

function catalogue(skills: readonly W.SkillSummary[]): W.SubagentMember[] {
  return skills.slice(0, 40).map((skill, index) => ({
    nameKey: skill.name,
    name: skill.name,
    description: index % 3 === 0 ? null : `Helps with ${skill.name.split('-')[0]} work.`,
    reasonCode: index === 7 ? 'subagent_member_unavailable' : null,
  }));
}

function subagentFile(agentId: string, name: string) {
  if (agentId === 'codex') return `/home/dev/.codex/agents/${name}.toml`;
  if (agentId === 'claude-code') return `/home/dev/.claude/agents/${name}.md`;
  return `/home/dev/.config/opencode/agents/${name}.md`;
}

function subagentsView(skills: readonly W.SkillSummary[]): W.SubagentsView {
  const members = catalogue(skills);
  return {
    subagents: stored.map(({ subagent, installed }) => {
      const resolved = subagent.members.map(
        (member) =>
          members.find((entry) => entry.nameKey === member.nameKey) ?? {
            nameKey: member.nameKey,
            name: member.nameKey,
            description: null,
            reasonCode: 'subagent_member_unavailable',
          },
      );
      return {
        subagent: structuredClone(subagent),
        members: resolved,
        agentIds: [...installed.keys()],
        reasonCode: resolved.some((member) => member.reasonCode) ? 'subagent_member_unavailable' : null,
        installations: subagentAgents.map(({ agent }) => {
          const revision = installed.get(agent.id) ?? null;
          return {
            agentId: agent.id,
            installed: revision !== null,
            revision,
            configurationState: revision === null ? 'not_installed' : revision === subagent.revision ? 'installed' : 'outdated',
            dependencyIssues:
              agent.id === 'codex' && subagent.id === 'sub-1'
                ? [{ nameKey: skillName(4), reasonCode: 'subagent_dependencies_not_enabled' }]
                : [],
            loadState: revision === null ? 'not_installed' : 'unverified',
            diagnostics: revision !== null && revision !== subagent.revision ? ['subagent_definition_outdated'] : [],
          };
        }),
      };
    }),
    agents: subagentAgents,
    agentReferences: [],
    members,
    storageIssues: [],
  };
}

function planOf(action: W.SubagentAction): W.SubagentAgentChange[] {
  if (action.kind === 'create') return [];
  const entry = stored.find((candidate) => candidate.subagent.id === action.subagentId);
  if (!entry) error('subagent_not_found');
  const change = (agentId: string, kind: 'install' | 'uninstall'): W.SubagentAgentChange => ({
    agent: agents.find((agent) => agent.id === agentId)!,
    subagentId: entry.subagent.id,
    action: kind,
    paths: [subagentFile(agentId, action.kind === 'save' ? action.name : entry.subagent.name)],
    diagnostics: kind === 'install' && agentId === 'codex' && entry.subagent.members.length > 0 ? ['subagent_codex_skills_configured'] : [],
  });
  switch (action.kind) {
    case 'install': {
      const target = subagentAgents.find((agent) => agent.agent.id === action.agentId);
      if (!target?.capability.supported) error('subagent_unsupported');
      if (action.agentId === 'codex' && entry.subagent.rolePrompt === '') error('subagent_native_prompt_required');
      return [change(action.agentId, 'install')];
    }
    case 'uninstall':
      return entry.installed.has(action.agentId) ? [change(action.agentId, 'uninstall')] : [];
    case 'save':
      return [...entry.installed.keys()].map((agentId) => change(agentId, 'install'));
    case 'delete':
      return [...entry.installed.keys()].map((agentId) => change(agentId, 'uninstall'));
  }
}

function unchanged(action: W.SubagentAction): boolean {
  if (action.kind !== 'save') return false;
  const entry = stored.find((candidate) => candidate.subagent.id === action.subagentId)!;
  return (
    entry.subagent.name === action.name &&
    entry.subagent.description === action.description &&
    entry.subagent.rolePrompt === (action.rolePrompt ?? '') &&
    JSON.stringify(entry.subagent.members.map((member) => member.nameKey)) === JSON.stringify(action.memberNames)
  );
}

function commandSubagent(request: W.SubagentRequest): W.SubagentCommandResult {
  const action = request.action;
  const done: W.SubagentCommandResult = { operationId: request.requestId, cleanupPending: false, state: 'completed', unchanged: false };
  const announce = () => {
    emit('subagents://invalidated', 'subagents_snapshot');
    emit('skills://invalidated', 'skills_snapshot');
  };
  if ((action.kind === 'save' || action.kind === 'delete') && request.confirmation !== `confirm-${request.requestId}`) {
    announce();
    error('preview_stale', 'The confirmed state has changed. Refresh the preview and try again.');
  }
  if (action.kind === 'create' || action.kind === 'save') {
    if (!action.name.trim()) error('subagent_name_invalid', 'The subagent name is invalid for this Agent.');
    if (!action.description.trim()) error('subagent_description_required', 'A subagent description is required.');
  }
  switch (action.kind) {
    case 'create':
      stored.push({
        subagent: {
          id: request.requestId,
          name: action.name.trim(),
          description: action.description.trim(),
          rolePrompt: action.rolePrompt ?? '',
          revision: 1,
          members: action.memberNames.map((name) => ({ nameKey: name })),
        },
        installed: new Map(),
      });
      break;
    case 'save': {
      const entry = stored.find((candidate) => candidate.subagent.id === action.subagentId)!;
      entry.subagent = {
        ...entry.subagent,
        name: action.name.trim(),
        description: action.description.trim(),
        rolePrompt: action.rolePrompt ?? '',
        members: action.memberNames.map((name) => ({ nameKey: name })),
        revision: entry.subagent.revision + 1,
      };
      for (const agentId of entry.installed.keys()) entry.installed.set(agentId, entry.subagent.revision);
      break;
    }
    case 'delete':
      stored.splice(
        stored.findIndex((candidate) => candidate.subagent.id === action.subagentId),
        1,
      );
      break;
    case 'install': {
      planOf(action);
      const entry = stored.find((candidate) => candidate.subagent.id === action.subagentId)!;
      entry.installed.set(action.agentId, entry.subagent.revision);
      break;
    }
    case 'uninstall':
      stored.find((candidate) => candidate.subagent.id === action.subagentId)?.installed.delete(action.agentId);
      break;
  }
  announce();
  return done;
}

// ---------------------------------------------------------------------------------------

export function moreHandlers(skills: () => W.SkillSummary[]): Record<string, (args: Record<string, unknown>) => unknown> {
  return {
    initialize_settings: () => settingsView(),
    settings_snapshot: () => settingsView(),
    change_setting: (args) => changeSetting(args.change as W.SettingsChange),
    product_information: () => ({
      platform: 'linux',
      name: 'Corvane',
      version: '0.4.0',
      updateCheckAvailable: true,
      links: { feedback: 'mailto:support@example.invalid' },
    }),
    check_updates: () =>
      new Promise((resolve) => setTimeout(() => resolve({ status: 'updateAvailable', currentVersion: '0.4.0', latestVersion: '0.5.0' }), 600)),
    open_update_website: () => null,
    open_maintenance: () => null,
    set_builtin_skill_hidden: (args) => {
      if (args.hidden) hidden.add(String(args.id));
      else hidden.delete(String(args.id));
      emit('skills://invalidated', { query: 'skills_snapshot' });
      return builtIns();
    },
    recover_managed_state: () => {
      emit('skills://invalidated', { query: 'skills_snapshot' });
      return null;
    },

    ui_contributions: () => ({ startup: ['git-install'], pages: [] }),
    initialize_git_startup: () => git,
    git_startup_snapshot: () => git,
    open_git_startup: () => git,
    recheck_git_startup: () =>
      gitChange(gitMissing ? { operation: 'failed', error: { code: 'git_unavailable', message: 'git_unavailable' } } : {}),
    skip_git_startup: () => gitChange({ gate: 'skipped', allowedActions: { ...git.allowedActions, skip: false } }),
    open_git_installation_page: () => null,

    extension_snapshot: () => registry(),
    set_extension_enabled: (args) => changeRecord(args, (record) => (record.enabled = Boolean(args.enabled))),
    grant_extension: (args) =>
      changeRecord(args, (record) => {
        const granted = args.granted as W.Permission[];
        if (granted.some((permission) => !record.requestedPermissions.includes(permission))) error('extension_permission_required');
        record.permissions = granted;
      }),
    remove_extension: (args) =>
      changeRecord(args, (record) => {
        record.removed = true;
        record.enabled = false;
      }),
    restore_bundled_extension: (args) =>
      changeRecord(args, (record) => {
        if (!record.bundled) error('extension_not_found');
        record.removed = false;
        record.enabled = true;
      }),
    preview_extension_install: (args) => installPreview(String(args.path)),
    commit_extension_install: (args) => {
      const preview = args.preview as W.InstallPreview;
      if (preview.registryRevision !== registryRevision) error('extension_stale_revision');
      const manifest = preview.manifest;
      extensionRecords.push({
        id: manifest.id,
        agentId: manifest.agent_id,
        name: manifest.name,
        ...(manifest.description ? { description: manifest.description } : {}),
        publisher: manifest.publisher,
        version: manifest.version,
        packageHash: preview.packageHash,
        wasmHash: preview.wasmHash,
        bundled: false,
        enabled: true,
        removed: false,
        permissions: args.granted as W.Permission[],
        requestedPermissions: [...new Set(manifest.permissions)],
        lastGoodVersion: manifest.version,
        lastGoodHash: preview.wasmHash,
        lastGoodPackageHash: preview.packageHash,
        diagnostic: null,
      });
      registryRevision += 1;
      return registry();
    },
    show_open_dialog: () => [fixturePackage],
    show_save_dialog: () => '/home/dev/exported-original',

    subagents_snapshot: () => subagentsView(skills()),
    preview_subagent: (args) => {
      const request = args.request as W.SubagentRequest;
      return { confirmation: `confirm-${request.requestId}`, agents: planOf(request.action), unchanged: unchanged(request.action) };
    },
    command_subagent: (args) => commandSubagent(args.request as W.SubagentRequest),
    subagent_operation: () => null,
    subagent_description_agents: () =>
      agents.map((agent) => ({
        agentId: agent.id,
        displayName: agent.displayName,
        available: agent.availability.state === 'available',
        ...(agent.availability.state === 'available' ? {} : { unavailableReason: 'agent_not_found' }),
        supportedOutputFormats: ['text'],
      })),
    subagent_description_draft: (args) => {
      const request = args.request as W.DescriptionDraftRequest;
      return new Promise((resolve) =>
        setTimeout(
          () =>
            resolve(
              request.mode === 'polish'
                ? `${request.description.trim()} Use it when a change needs a second pair of eyes.`
                : `Use ${request.name} when a task needs its own focused role.`,
            ),
          1200,
        ),
      );
    },
    cancel_subagent_description_draft: () => true,
  };
}
