// The 111 commands of the back end: for each its kind, its argument keys in reading order,
// and the types of its arguments and result. `commandTable` is the one list the client is
// generated from; a unit test compares it with the shell's own table, so the two cannot drift.
import type * as W from './types';

type None = Record<string, never>;

export interface CommandMap {
  // Start-up, window and navigation
  desktop_interface_ready: { args: None; result: null };
  desktop_interface_failed: { args: None; result: null };
  desktop_presentation_context: { args: None; result: W.DesktopPresentationContext };
  set_navigation_guard: { args: { enabled: boolean }; result: null };
  complete_navigation_leave: { args: { requestId: string }; result: null };
  ui_contributions: { args: None; result: W.UiContributions };
  initialize_settings: { args: None; result: W.SettingsView };
  // Git start-up
  git_startup_snapshot: { args: None; result: W.GitStartupSnapshot };
  skip_git_startup: { args: None; result: W.GitStartupSnapshot };
  open_git_installation_page: { args: None; result: null };
  initialize_git_startup: { args: None; result: W.GitStartupSnapshot };
  recheck_git_startup: { args: None; result: W.GitStartupSnapshot };
  open_git_startup: { args: None; result: W.GitStartupSnapshot };
  install_recommended_git: { args: { reference: number }; result: W.GitStartupSnapshot };
  // Settings, product and maintenance
  settings_snapshot: { args: None; result: W.SettingsView };
  change_setting: { args: { change: W.SettingsChange }; result: W.SettingsView };
  sync_desktop_language: {
    args: { language: W.ResolvedLanguage; revision: number };
    result: null;
  };
  product_information: { args: None; result: W.ProductInformation };
  check_updates: { args: None; result: W.UpdateCheckResult };
  open_update_website: { args: None; result: null };
  open_maintenance: { args: { target: 'feedback' }; result: null };
  // Skills library
  skills_snapshot: { args: { agentId?: string | null }; result: W.SkillsView };
  skill_detail: { args: { centerId: string }; result: W.SkillDetail };
  install_builtin_skill: {
    args: { id: string; agentId: string };
    result: W.SkillOperationResult<W.SkillSummary>;
  };
  set_builtin_skill_hidden: { args: { id: string; hidden: boolean }; result: W.BuiltinSkill[] };
  set_skill_applications: {
    args: { request: W.SkillApplicationRequest };
    result: W.SkillOperationResult<W.SkillSummary>;
  };
  command_skill_application: {
    args: { centerId: string; agentId: string; command: W.SkillApplicationCommand };
    result: W.SkillOperationResult<W.SkillSummary>;
  };
  skill_application_operation: {
    args: { operationId: string };
    result: W.SkillApplicationOperation | null;
  };
  remove_skill: { args: { centerId: string; confirmation: string }; result: W.SkillRemovalResult };
  preview_skill_removal: { args: { centerId: string }; result: W.SkillRemovalPreview };
  restore_skill_version: {
    args: { centerId: string; versionId: string };
    result: W.SkillOperationResult<W.CenterSnapshot>;
  };
  save_skill_local_content: {
    args: { centerId: string };
    result: W.SkillOperationResult<W.CenterSnapshot>;
  };
  check_skill_source: {
    args: { centerId: string };
    result: W.SkillOperationResult<W.ContentSourceSnapshot>;
  };
  sync_skill_source: {
    args: { centerId: string; confirmation: string };
    result: W.SourceSyncResult;
  };
  preview_source_conflict: { args: { centerId: string }; result: W.SourceConflictPreview };
  recover_managed_state: { args: None; result: null };
  reveal_skill_location: { args: { centerId: string; agentId: string }; result: null };
  // Agent content
  preview_agent_conflict: {
    args: { centerId: string; agentId: string; candidateItemId?: string | null };
    result: W.AgentConflictPreview;
  };
  resolve_agent_conflict: {
    args: { request: W.AgentConflictRequest };
    result: W.SkillOperationResult<W.SkillSummary>;
  };
  compare_agent_content: {
    args: { centerId: string; agentId: string };
    result: W.ContentComparison;
  };
  compare_discovery_content: { args: { itemId: string }; result: W.ContentComparison };
  preview_agent_original_restore: {
    args: { centerId: string; agentId: string; originalId: string };
    result: W.AgentOriginalRestorePreview;
  };
  restore_agent_original: {
    args: { request: W.RestoreAgentOriginalRequest };
    result: W.SkillOperationResult<W.SkillSummary>;
  };
  export_agent_original: {
    args: { request: W.ExportAgentOriginalRequest };
    result: W.SkillOperationResult<string>;
  };
  // Sources and discovery
  source_providers: { args: None; result: W.SourceProviderDescriptor[] };
  discovery_snapshot: { args: None; result: W.DiscoverySnapshot };
  discover_sources: {
    args: { providerId: string; directory?: string | null };
    result: W.SourceBatchResult;
  };
  refresh_sources: {
    args: { providerId?: string | null; sourceId?: string | null; sourceIds?: string[] | null };
    result: W.SourceBatchResult;
  };
  add_source: { args: { providerId: string; input: W.SourceInput }; result: string };
  add_sources: {
    args: { providerId: string; inputs: W.SourceInput[] };
    result: W.AddSourcesResult;
  };
  remove_source: {
    args: { sourceId: string; confirmed: boolean };
    result: W.SourceRemovalResult;
  };
  cancel_source_operation: { args: { operationId: string }; result: W.SourceOperation };
  source_operation_status: { args: { operationId: string }; result: W.SourceOperation | null };
  source_operation_preview: {
    args: { operationId: string };
    result: W.SourceOperationPreview | null;
  };
  open_source_browser: { args: { sourceId: string }; result: null };
  open_source_directory: { args: { sourceId: string }; result: null };
  source_browser_address: { args: { sourceId: string }; result: string };
  prepare_source_directory: {
    args: { sourceId: string; itemId?: string | null };
    result: W.PreparedSourceDirectory;
  };
  source_update_results: { args: { operationId: string }; result: W.SourceUpdate[] };
  preview_discovery_decisions: {
    args: { changes: W.DecisionChange[] };
    result: W.DecisionPreview;
  };
  set_discovery_decisions: {
    args: { changes: W.DecisionChange[]; confirmation?: string | null };
    result: string[];
  };
  resolve_discovery_conflict: {
    args: { itemId: string; resolution: 'use_current' | 'rename'; newName?: string | null };
    result: string;
  };
  // Source descriptions and description translation
  start_source_description: {
    args: { operationId: string; sourceId: string; targetLanguage: string; agentId: string };
    result: W.DescriptionTranslationOperation;
  };
  cancel_source_description: { args: { operationId: string }; result: boolean };
  source_description_operation: {
    args: { operationId: string };
    result: W.DescriptionTranslationOperation | null;
  };
  save_source_description_draft: {
    args: {
      sourceId: string;
      text: string;
      targetLanguage: string;
      expectedRevision?: number | null;
    };
    result: W.TranslationDraftState;
  };
  confirm_source_description: {
    args: { sourceId: string; expectedRevision: number };
    result: W.TranslationDraftState;
  };
  discard_source_description_draft: {
    args: { sourceId: string; expectedRevision: number };
    result: W.TranslationDraftState;
  };
  description_translation_agents: { args: None; result: W.AgentChoice[] };
  start_description_translation: {
    args: { operationId: string; itemIds: string[]; targetLanguage: string; agentId: string };
    result: W.DescriptionTranslationOperation;
  };
  description_translation_operation: {
    args: { operationId: string };
    result: W.DescriptionTranslationOperation | null;
  };
  cancel_description_translation: { args: { operationId: string }; result: boolean };
  save_description_translation_draft: {
    args: { itemId: string; text: string; expectedRevision: number };
    result: W.TranslationDraftState;
  };
  confirm_description_translation: {
    args: { itemId: string; expectedRevision: number };
    result: W.TranslationDraftState;
  };
  discard_description_translation_draft: {
    args: { itemId: string; expectedRevision: number };
    result: W.TranslationDraftState;
  };
  // Subagents
  subagents_snapshot: { args: None; result: W.SubagentsView };
  preview_subagent: { args: { request: W.SubagentRequest }; result: W.SubagentPreview };
  command_subagent: { args: { request: W.SubagentRequest }; result: W.SubagentCommandResult };
  subagent_operation: {
    args: { operationId: string };
    result: W.SubagentOperationState | null;
  };
  subagent_description_agents: { args: None; result: W.AgentChoice[] };
  subagent_description_draft: { args: { request: W.DescriptionDraftRequest }; result: string };
  cancel_subagent_description_draft: { args: { requestId: string }; result: boolean };
  // Extensions
  extension_snapshot: { args: None; result: W.ExtensionRegistryView };
  set_extension_enabled: {
    args: { id: string; enabled: boolean; revision: number };
    result: W.ExtensionRegistryView;
  };
  grant_extension: {
    args: { id: string; granted: W.Permission[]; revision: number };
    result: W.ExtensionRegistryView;
  };
  remove_extension: { args: { id: string; revision: number }; result: W.ExtensionRegistryView };
  restore_bundled_extension: {
    args: { id: string; revision: number };
    result: W.ExtensionRegistryView;
  };
  preview_extension_install: { args: { path: string }; result: W.InstallPreview };
  commit_extension_install: {
    args: { path: string; preview: W.InstallPreview; granted: W.Permission[] };
    result: W.ExtensionRegistryView;
  };
  // Account and cloud sync
  account_view: { args: None; result: W.AccountView };
  login_account: {
    args: { deviceName?: string | null; language: string };
    result: W.AccountSessionView;
  };
  cancel_account_login: { args: None; result: boolean };
  reopen_account_login: { args: None; result: null };
  logout_account: { args: None; result: W.AccountLogoutResult };
  recheck_account: { args: None; result: W.AccountSessionView };
  acquire_account_sync: { args: None; result: W.AccountSessionView };
  reset_account_credentials: { args: None; result: null };
  recover_account_credentials: { args: None; result: null };
  open_account_website: { args: { language: string }; result: null };
  synchronize_account: { args: None; result: W.AccountSyncOutcome };
  account_sync_status: { args: None; result: W.SnapshotSyncActivity | null };
  preview_account_sync_conflicts: {
    args: { resolutions: W.SnapshotConflictResolution[]; mappings: W.SourceMappings };
    result: W.SnapshotConflictPreview;
  };
  apply_account_sync_conflicts: {
    args: { request: W.SnapshotSyncConflictRequest };
    result: W.SnapshotApplyOutcome;
  };
  preview_account_sync_review: {
    args: { mappings: W.SourceMappings };
    result: W.SnapshotSyncReviewPreview;
  };
  apply_account_sync_review: {
    args: { request: W.SnapshotSyncReviewRequest };
    result: W.SnapshotApplyOutcome;
  };
  account_history_page: { args: { cursor: string }; result: W.AccountHistoryPage };
  preview_account_history_restore: {
    args: { revision: string; mappings: W.SourceMappings };
    result: W.SnapshotHistoryRestorePreview;
  };
  apply_account_history_restore: {
    args: { revision: string; request: W.SnapshotSyncReviewRequest };
    result: W.SnapshotApplyOutcome;
  };
  // Backup
  export_account_backup: {
    args: { folder: W.SnapshotBackupFolder };
    result: W.SnapshotExportReceipt;
  };
  preview_account_backup: {
    args: { source: string; mappings: W.SourceMappings };
    result: W.SnapshotRestoreImpact;
  };
  import_account_backup: {
    args: { request: W.SnapshotBackupImportRequest };
    result: W.SnapshotBackupImportOutcome;
  };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];
export type CommandKind = 'sync' | 'async';

interface TableRow<K extends CommandName> {
  kind: CommandKind;
  args: readonly (keyof CommandArgs<K> & string)[];
}

// Every argument key of a command's type must be listed in the table.
type NamedKeys<T> = string extends keyof T ? never : keyof T;
type ListsEveryKey<T extends { [K in CommandName]: { args: readonly string[] } }> = {
  [K in CommandName]: Exclude<NamedKeys<CommandArgs<K>>, T[K]['args'][number]> extends never
    ? true
    : false;
}[CommandName];
type AllTrue<U> = false extends U ? false : true;

const table = {
  desktop_interface_ready: { kind: 'sync', args: [] },
  desktop_interface_failed: { kind: 'sync', args: [] },
  desktop_presentation_context: { kind: 'sync', args: [] },
  set_navigation_guard: { kind: 'sync', args: ['enabled'] },
  complete_navigation_leave: { kind: 'sync', args: ['requestId'] },
  ui_contributions: { kind: 'async', args: [] },
  initialize_settings: { kind: 'async', args: [] },
  git_startup_snapshot: { kind: 'sync', args: [] },
  skip_git_startup: { kind: 'sync', args: [] },
  open_git_installation_page: { kind: 'sync', args: [] },
  initialize_git_startup: { kind: 'async', args: [] },
  recheck_git_startup: { kind: 'async', args: [] },
  open_git_startup: { kind: 'async', args: [] },
  install_recommended_git: { kind: 'async', args: ['reference'] },
  settings_snapshot: { kind: 'async', args: [] },
  change_setting: { kind: 'async', args: ['change'] },
  sync_desktop_language: { kind: 'async', args: ['language', 'revision'] },
  product_information: { kind: 'async', args: [] },
  check_updates: { kind: 'async', args: [] },
  open_update_website: { kind: 'sync', args: [] },
  open_maintenance: { kind: 'async', args: ['target'] },
  skills_snapshot: { kind: 'async', args: ['agentId'] },
  skill_detail: { kind: 'sync', args: ['centerId'] },
  install_builtin_skill: { kind: 'async', args: ['id', 'agentId'] },
  set_builtin_skill_hidden: { kind: 'async', args: ['id', 'hidden'] },
  set_skill_applications: { kind: 'async', args: ['request'] },
  command_skill_application: { kind: 'async', args: ['centerId', 'agentId', 'command'] },
  skill_application_operation: { kind: 'sync', args: ['operationId'] },
  remove_skill: { kind: 'async', args: ['centerId', 'confirmation'] },
  preview_skill_removal: { kind: 'sync', args: ['centerId'] },
  restore_skill_version: { kind: 'async', args: ['centerId', 'versionId'] },
  save_skill_local_content: { kind: 'async', args: ['centerId'] },
  check_skill_source: { kind: 'async', args: ['centerId'] },
  sync_skill_source: { kind: 'async', args: ['centerId', 'confirmation'] },
  preview_source_conflict: { kind: 'sync', args: ['centerId'] },
  recover_managed_state: { kind: 'async', args: [] },
  reveal_skill_location: { kind: 'async', args: ['centerId', 'agentId'] },
  preview_agent_conflict: { kind: 'async', args: ['centerId', 'agentId', 'candidateItemId'] },
  resolve_agent_conflict: { kind: 'async', args: ['request'] },
  compare_agent_content: { kind: 'async', args: ['centerId', 'agentId'] },
  compare_discovery_content: { kind: 'async', args: ['itemId'] },
  preview_agent_original_restore: { kind: 'async', args: ['centerId', 'agentId', 'originalId'] },
  restore_agent_original: { kind: 'async', args: ['request'] },
  export_agent_original: { kind: 'async', args: ['request'] },
  source_providers: { kind: 'sync', args: [] },
  discovery_snapshot: { kind: 'sync', args: [] },
  discover_sources: { kind: 'async', args: ['providerId', 'directory'] },
  refresh_sources: { kind: 'async', args: ['providerId', 'sourceId', 'sourceIds'] },
  add_source: { kind: 'async', args: ['providerId', 'input'] },
  add_sources: { kind: 'async', args: ['providerId', 'inputs'] },
  remove_source: { kind: 'async', args: ['sourceId', 'confirmed'] },
  cancel_source_operation: { kind: 'sync', args: ['operationId'] },
  source_operation_status: { kind: 'sync', args: ['operationId'] },
  source_operation_preview: { kind: 'sync', args: ['operationId'] },
  open_source_browser: { kind: 'async', args: ['sourceId'] },
  open_source_directory: { kind: 'async', args: ['sourceId'] },
  source_browser_address: { kind: 'async', args: ['sourceId'] },
  prepare_source_directory: { kind: 'async', args: ['sourceId', 'itemId'] },
  source_update_results: { kind: 'async', args: ['operationId'] },
  preview_discovery_decisions: { kind: 'async', args: ['changes'] },
  set_discovery_decisions: { kind: 'async', args: ['changes', 'confirmation'] },
  resolve_discovery_conflict: { kind: 'async', args: ['itemId', 'resolution', 'newName'] },
  start_source_description: {
    kind: 'async',
    args: ['operationId', 'sourceId', 'targetLanguage', 'agentId'],
  },
  cancel_source_description: { kind: 'async', args: ['operationId'] },
  source_description_operation: { kind: 'async', args: ['operationId'] },
  save_source_description_draft: {
    kind: 'async',
    args: ['sourceId', 'text', 'targetLanguage', 'expectedRevision'],
  },
  confirm_source_description: { kind: 'async', args: ['sourceId', 'expectedRevision'] },
  discard_source_description_draft: { kind: 'async', args: ['sourceId', 'expectedRevision'] },
  description_translation_agents: { kind: 'sync', args: [] },
  start_description_translation: {
    kind: 'async',
    args: ['operationId', 'itemIds', 'targetLanguage', 'agentId'],
  },
  description_translation_operation: { kind: 'sync', args: ['operationId'] },
  cancel_description_translation: { kind: 'sync', args: ['operationId'] },
  save_description_translation_draft: {
    kind: 'async',
    args: ['itemId', 'text', 'expectedRevision'],
  },
  confirm_description_translation: { kind: 'async', args: ['itemId', 'expectedRevision'] },
  discard_description_translation_draft: { kind: 'async', args: ['itemId', 'expectedRevision'] },
  subagents_snapshot: { kind: 'async', args: [] },
  preview_subagent: { kind: 'async', args: ['request'] },
  command_subagent: { kind: 'async', args: ['request'] },
  subagent_operation: { kind: 'sync', args: ['operationId'] },
  subagent_description_agents: { kind: 'sync', args: [] },
  subagent_description_draft: { kind: 'async', args: ['request'] },
  cancel_subagent_description_draft: { kind: 'sync', args: ['requestId'] },
  extension_snapshot: { kind: 'async', args: [] },
  set_extension_enabled: { kind: 'async', args: ['id', 'enabled', 'revision'] },
  grant_extension: { kind: 'async', args: ['id', 'granted', 'revision'] },
  remove_extension: { kind: 'async', args: ['id', 'revision'] },
  restore_bundled_extension: { kind: 'async', args: ['id', 'revision'] },
  preview_extension_install: { kind: 'async', args: ['path'] },
  commit_extension_install: { kind: 'async', args: ['path', 'preview', 'granted'] },
  account_view: { kind: 'async', args: [] },
  login_account: { kind: 'async', args: ['deviceName', 'language'] },
  cancel_account_login: { kind: 'async', args: [] },
  reopen_account_login: { kind: 'async', args: [] },
  logout_account: { kind: 'async', args: [] },
  recheck_account: { kind: 'async', args: [] },
  acquire_account_sync: { kind: 'async', args: [] },
  reset_account_credentials: { kind: 'async', args: [] },
  recover_account_credentials: { kind: 'async', args: [] },
  open_account_website: { kind: 'async', args: ['language'] },
  synchronize_account: { kind: 'async', args: [] },
  account_sync_status: { kind: 'async', args: [] },
  preview_account_sync_conflicts: { kind: 'async', args: ['resolutions', 'mappings'] },
  apply_account_sync_conflicts: { kind: 'async', args: ['request'] },
  preview_account_sync_review: { kind: 'async', args: ['mappings'] },
  apply_account_sync_review: { kind: 'async', args: ['request'] },
  account_history_page: { kind: 'async', args: ['cursor'] },
  preview_account_history_restore: { kind: 'async', args: ['revision', 'mappings'] },
  apply_account_history_restore: { kind: 'async', args: ['revision', 'request'] },
  export_account_backup: { kind: 'async', args: ['folder'] },
  preview_account_backup: { kind: 'async', args: ['source', 'mappings'] },
  import_account_backup: { kind: 'async', args: ['request'] },
} as const satisfies { [K in CommandName]: TableRow<K> };

// Fails to compile when a command's argument type names a key the table does not list.
const everyKeyListed: AllTrue<ListsEveryKey<typeof table>> = true;
void everyKeyListed;

export const commandTable: { readonly [K in CommandName]: TableRow<K> } = table;
