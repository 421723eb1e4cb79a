// The JSON forms of every command argument, result and event payload, as the back end writes
// and reads them. Keys are spelled exactly as on the wire (mostly camelCase; the error value,
// decision changes, stored sources and candidates, and extension manifests are snake_case).
// An optional key (`k?:`) is one the back end leaves out; `T | null` is one it writes as null.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// ---------------------------------------------------------------------------------------
// Shared records

export interface StorageIssue {
  operationId: string;
  kind: string;
  state: string;
}

export interface ContentReadIssue {
  code: string;
  retryable: boolean;
}

export interface SourceProviderError {
  code: string;
  message: string;
  field: string | null;
  retryable: boolean;
  warning_only?: true;
}

export type ContentKind = 'skill';

export interface BatchProgress {
  completed: string[];
  failed: string | null;
  notStarted: string[];
}

export interface CenterSnapshot {
  id: string;
  kind: ContentKind;
  name: string;
  artifactHash: string;
  originItemId: string | null;
}

export interface DiscoveryConflict {
  itemId: string;
  candidateName: string;
  candidateHash: string;
  existing: CenterSnapshot;
  relation?: 'same' | 'different';
}

export interface SnapshotAcceptance {
  revision: string;
  snapshotDigest: string;
}

export interface SnapshotExportReceipt {
  files: number;
  bytes: number;
  treeSha256: string;
}

export type SnapshotImportProtectionReceipt =
  | { type: 'localBackup'; destination: string; backup: SnapshotExportReceipt }
  | { type: 'cloudVersion'; protectedRevision: string; accepted: SnapshotAcceptance }
  | { type: 'directOverwrite' };

export interface SnapshotHistoryRestoreProgress {
  candidate: string | null;
  accepted: SnapshotAcceptance | null;
  protection: SnapshotImportProtectionReceipt | null;
}

// The error value of a failed command.
export interface ApiError {
  code: string;
  message: string;
  retryable: boolean;
  field?: string;
  operation_id?: string;
  progress?: BatchProgress;
  conflict?: DiscoveryConflict;
  blocked_agent_ids?: string[];
  history_restore?: SnapshotHistoryRestoreProgress;
  protection?: SnapshotImportProtectionReceipt;
}

// ---------------------------------------------------------------------------------------
// Skills view

export type Availability = { state: 'available' } | { state: 'unavailable'; code: string; message: string };

export interface AgentDescriptor {
  id: string;
  displayName: string;
  displayNameKey: string;
  order: number;
  availability: Availability;
  userSkillsPath: string;
  canCreateRoot: boolean;
  icon?: string;
}

export type ApplicationStateName = 'disabled' | 'enabled' | 'needs_attention' | 'unavailable';
export type ApplicationAction = 'enable' | 'disable' | 'reveal';

export interface AgentApplicationState {
  state: ApplicationStateName;
  relationExists: boolean;
  reasonCode: string | null;
  actions: ApplicationAction[];
  entryPath: string | null;
  contentRelation?: 'same' | 'different';
}

export interface SkillApplication {
  agent: AgentDescriptor;
  application: AgentApplicationState;
  revision: string;
}

export interface MasterApplicationState {
  disabledReason?: string;
  state: 'off' | 'on' | 'mixed';
  command: 'enable' | 'disable';
  revision: string;
}

export interface SkillSummary {
  id: string;
  name: string;
  artifactHash: string;
  applications: SkillApplication[];
  master: MasterApplicationState | null;
}

export interface SkillDescriptions {
  'zh-CN': string;
  en: string;
}

export interface BuiltinSkill {
  id: string;
  itemId: string;
  name: string;
  descriptions: SkillDescriptions;
  centerId: string | null;
  conflictingCenterId: string | null;
  hidden: boolean;
  installedAgentIds: string[];
  updateAvailable: boolean;
  nameConflict: boolean;
  sourceMissing: boolean;
}

export interface SkillsView {
  agents: AgentDescriptor[];
  total: number;
  skills: SkillSummary[];
  builtIns?: BuiltinSkill[];
  storageIssues: StorageIssue[];
  // Agents whose program was found but whose folders cannot be managed (a link on the way).
  leftOutAgents?: AgentDescriptor[];
}

export type SourceStateName =
  | 'no_source'
  | 'unchecked'
  | 'unchanged'
  | 'update_available'
  | 'source_removed'
  | 'failed';

export interface ContentSourceSnapshot {
  state: SourceStateName;
  sourceId: string | null;
  sourceName: string | null;
  sourceRevision: string | null;
  checkedArtifactHash: string | null;
  observedContentHash: string | null;
  confirmation: string | null;
  reasonCode: string | null;
  checkedAt: number | null;
}

export interface ContentVersion {
  id: string;
  centerId: string;
  artifactHash: string;
  gitRevision: string;
  reason: string;
  createdAt: number;
  current: boolean;
}

export type SkillVersions =
  | { state: 'available'; versions: ContentVersion[] }
  | { state: 'unavailable'; code: string; message: string };

export interface AgentOriginal {
  id: string;
  centerId: string;
  agentId: string;
  entryPath: string;
  createdAt: number;
}

export interface SkillDetail {
  id: string;
  name: string;
  description?: string;
  artifactHash: string;
  contentHealth: 'ready' | 'modified' | 'missing';
  source: ContentSourceSnapshot;
  applications: SkillApplication[];
  versions: SkillVersions;
  originalContents: AgentOriginal[];
  // The library's own SKILL.md; null when the stored content cannot be read.
  document: ContentSide | null;
}

// ---------------------------------------------------------------------------------------
// Skill operations and agent content

export interface SkillOperationResult<T> {
  operationId: string;
  affected: string[];
  value: T;
}

export interface SkillRemovalResult {
  operationId: string;
  removedCenterId: string;
  preservedUnknownEntries: string[];
}

export interface SourceSyncResult {
  operationId: string;
  affected: string[];
  centerSaved: boolean;
  sourceSynced: boolean;
  savedArtifactHash: string;
  versionRecorded: boolean;
  sourceErrorCode: string | null;
  sourceErrorMessage: string | null;
}

export interface AffectedCenter {
  centerId: string;
  name: string;
  managedEntryPaths: string[];
}

export interface SourceConflictPreview {
  keepCenterConfirmation: string;
  saveCenterThenSyncConfirmation: string;
  centerId: string;
  savedArtifactHash: string;
  actualContentHash: string;
  sourceRevision: string;
  sourceContentHash: string;
  affectedCenters: AffectedCenter[];
  gitAvailable: boolean;
}

export interface RemovalSubagentReference {
  subagentId: string;
  name: string;
  revision: number;
  agentIds: string[];
}

export interface ContentRemovalImpact {
  centerId: string;
  name: string;
  artifactHash: string;
  directAgentIds: string[];
  managedEntryPaths: string[];
  sourceId: string | null;
  sourceItemId: string | null;
  versionCount: number;
  subagents: RemovalSubagentReference[];
}

export interface SkillRemovalPreview {
  originalContents: AgentOriginal[];
  confirmation: string;
  impact: ContentRemovalImpact;
}

export interface AgentConflictPreview {
  centerId: string;
  agentId: string;
  candidateItemId: string | null;
  entryPath: string;
  relation: 'same' | 'different';
  useCenterToken: string;
}

export interface AgentOriginalRestorePreview {
  original: AgentOriginal;
  confirmation: string;
}

// Where a SKILL.md's front matter stopped being readable; `line` is 0 when no line is known.
export interface FrontMatterIssue {
  file: string;
  line: number;
}

export interface ContentSide {
  contentHash: string;
  description: string | null;
  body: string | null;
  bodyTruncated: boolean;
  frontMatterIssue?: FrontMatterIssue;
}

export interface ContentChange {
  path: string;
  change: 'added' | 'removed' | 'modified';
}

export interface ContentComparison {
  library: ContentSide;
  incoming: ContentSide;
  changes: ContentChange[];
  totalChanges: number;
}

export type OperationState = 'prepared' | 'committed' | 'completed' | 'rolled_back';

export interface SkillApplicationOperation {
  operationId: string;
  centerId: string;
  agentIds: string[];
  state: OperationState;
}

// ---------------------------------------------------------------------------------------
// Sources and providers

export type ManagementCapability =
  | 'local_directory'
  | 'description_input'
  | 'remote_address'
  | 'member_versions';

export interface SourcePresentation {
  icon?: string;
  noteKey?: string;
  refreshLabelKey?: string;
  refreshAllLabelKey?: string;
  refreshDescriptionKey?: string;
  addLabelKey?: string;
  addDescriptionKey?: string;
  refreshAllSources: boolean;
  discoverAllLabelKey?: string;
  discoverDirectoryLabelKey?: string;
  emptySourceVisibility?: 'hidden_always' | 'visible';
}

export interface SourceInputOption {
  value: string;
  label: string;
  labelKey?: string;
}

export interface SourceInputField {
  key: string;
  label: string;
  labelKey?: string;
  kind: 'text' | 'url' | 'select' | 'boolean';
  cardinality?: 'multiple';
  required: boolean;
  defaultValue: string | null;
  options: SourceInputOption[];
}

export interface SourceInputForm {
  fields: SourceInputField[];
}

export interface SourceProviderDescriptor {
  managementCapabilities?: ManagementCapability[];
  presentation?: SourcePresentation;
  id: string;
  displayName: string;
  displayNameKey?: string;
  tabVisible: boolean;
  tabOrder: number;
  displayGroup?: string;
  availability: Availability;
  discoveryMode: 'enumerated' | 'configured';
  discoveryScopes?: ('all' | 'directory')[];
  refreshScopes: ('provider' | 'source')[];
  removable: boolean;
  supportedKinds: ContentKind[];
  addForm: SourceInputForm | null;
}

export type PortableLocator =
  | { type: 'homeRelative'; path: string }
  | { type: 'originalAbsolute'; platform: string; path: string }
  | { type: 'remote'; address: string }
  | { type: 'providerResource'; key: string };

export interface PortableSourceConfiguration {
  configurationVersion: number;
  locator: PortableLocator;
  configuration: { [key: string]: Json };
}

export type Decision = 'pending' | 'managed' | 'ignored';

export interface StoredItem {
  id: string;
  source_id: string;
  source_provider_id: string;
  source_provider_key: string;
  source_name: string;
  source_locator: string;
  source_revision: string;
  source_provider_state: Json;
  source_metadata: Json;
  name: string;
  kind: ContentKind;
  relative_path: string;
  description?: string;
  content_hash: string | null;
  read_token: Json;
  decision: Decision;
  conflict?: DiscoveryConflict;
  name_conflict: boolean;
  contentReadIssue?: ContentReadIssue;
}

export interface SourceRecord {
  id: string;
  provider_id: string;
  provider_key: string;
  name: string;
  locator: string;
  revision: string;
  provider_state: Json;
  metadata: Json;
  portable_configuration?: PortableSourceConfiguration;
  status: 'ready' | 'failed' | 'provider_unavailable';
  last_error_code: string | null;
  last_error_message: string | null;
  items: StoredItem[];
  // In a discovery snapshot: the source's items in the library that it no longer lists (a skill
  // applied back to the agent folder it came from); absent when there are none.
  absent_managed_count?: number;
}

export interface SourceUpdateCounts {
  added: number;
  updated: number;
  deleted: number;
}

export interface SourceUpdate {
  sourceId: string;
  revision: string;
  counts: SourceUpdateCounts | null;
}

export interface SourceBatchResult {
  processed: number;
  diagnostics: SourceProviderError[];
  cancelled: boolean;
  updates?: SourceUpdate[];
}

export interface AddSourcesResult {
  succeeded: { index: number; sourceId: string }[];
  failed: { index: number; error: SourceProviderError }[];
}

export interface SourceRemovalResult {
  diagnostics: SourceProviderError[];
}

export interface PreparedSourceDirectory {
  path: string;
  revision: string;
}

// The values of one filled add form, by field key.
export type SourceInput = { [key: string]: string };

// ---------------------------------------------------------------------------------------
// Source operations and discovery

export type SourceOperationKind =
  | 'add_source'
  | 'discover_sources'
  | 'refresh_sources'
  | 'remove_source'
  | 'check_content';
export type SourceOperationState = 'running' | 'completed' | 'partial' | 'failed' | 'cancelled';

export interface SourceScope {
  providerId: string;
  sourceId?: string;
}

export interface SourceCheckResult {
  contentId: string;
  originId: string;
  outcome: 'unchanged' | 'update_available' | 'source_removed' | 'failed';
  sourceRevision?: string;
  checkedAt: number;
}

export interface SourceOperation {
  id: string;
  kind: SourceOperationKind;
  state: SourceOperationState;
  message: string | null;
  diagnostics: SourceProviderError[];
  targets: string[];
  sourceScope: SourceScope;
  refreshResult?: { processed: number };
  checkResult?: SourceCheckResult;
  cancellable: boolean;
  cancelRequested: boolean;
}

export interface OperationProgress {
  id: string;
  kind: string;
  state: SourceOperationState;
  message: null;
  diagnostics: ApiError[];
  targets: string[];
  sourceScope?: SourceScope;
  refreshResult?: { processed: number };
  cancellable: boolean;
  cancelRequested: boolean;
}

export interface DiscoveryProgressEvent {
  operation: OperationProgress;
  phase: 'started';
}

export interface PreviewItem {
  id: string;
  name: string;
  kind: ContentKind;
  relativePath: string;
  description?: string;
}

export interface SourcePreview {
  sourceId: string;
  providerKey: string;
  name: string;
  locator: string;
  phase: 'scanning' | 'completed' | 'failed' | 'cancelled';
  discovered: number;
  items: PreviewItem[];
  diagnostics: SourceProviderError[];
}

export interface SourcePreviewEvent {
  operationId: string;
  sequence: number;
  providerId: string;
  source: SourcePreview;
}

export interface SourceOperationPreview {
  operationId: string;
  sequence: number;
  providerId: string;
  sources: SourcePreview[];
}

export interface CandidateRemoval {
  references: ContentRemovalImpact;
  itemId: string;
  centerId: string;
  name: string;
  kind: ContentKind;
  sourceId: string;
  sourceLocation: string;
  relativePath: string;
  decision: Decision;
}

export interface DecisionPreview {
  confirmation: string;
  removals: CandidateRemoval[];
}

export interface DecisionChange {
  item_id: string;
  decision: Decision;
}

export interface TranslationDraftState {
  itemId: string;
  sourceHash: string;
  targetLanguage: string;
  draftText: string | null;
  confirmedText: string | null;
  agentId: string | null;
  revision: number;
  stale: boolean;
}

export interface DiscoverySnapshot {
  providers: SourceProviderDescriptor[];
  sources: SourceRecord[];
  operations: SourceOperation[];
  descriptionTranslations?: TranslationDraftState[];
  sourceDescriptions?: TranslationDraftState[];
  storageIssues?: { code: string; operationId: string }[];
}

export type TranslationItemState = 'queued' | 'running' | 'reused' | 'completed' | 'failed' | 'cancelled';

export interface DescriptionTranslationItem {
  itemId: string;
  requestId: string;
  state: TranslationItemState;
  errorCode: string | null;
}

export interface DescriptionTranslationOperation {
  operationId: string;
  targetLanguage: string;
  agentId: string;
  commitMode?: 'direct';
  items: DescriptionTranslationItem[];
}

export interface TranslationInvalidatedEvent {
  operationId: string;
  itemId: string;
}

export interface AgentChoice {
  agentId: string;
  displayName: string;
  available: boolean;
  unavailableReason?: string;
  supportedOutputFormats: ('text' | 'json')[];
}

// ---------------------------------------------------------------------------------------
// Requests of the skills commands

export type SkillApplicationTarget = { kind: 'agent'; agentId: string } | { kind: 'all_detected' };
export type SkillApplicationCommand = 'enable' | 'disable';

export interface SkillApplicationRequest {
  centerId: string;
  target: SkillApplicationTarget;
  command: SkillApplicationCommand;
  revision: string;
  requestId: string;
}

export interface AgentConflictRequest {
  centerId: string;
  agentId: string;
  candidateItemId?: string | null;
  choice: 'use_center';
  previewToken: string;
  requestId: string;
}

export interface RestoreAgentOriginalRequest {
  centerId: string;
  agentId: string;
  originalId: string;
  confirmation: string;
  requestId: string;
}

export interface ExportAgentOriginalRequest {
  centerId: string;
  originalId: string;
  destination: string;
  requestId: string;
}

// ---------------------------------------------------------------------------------------
// Subagents

export interface SubagentSkillReference {
  nameKey: string;
}

export interface Subagent {
  id: string;
  name: string;
  description: string;
  rolePrompt: string;
  revision: number;
  members: SubagentSkillReference[];
}

export interface SubagentMember {
  nameKey: string;
  name: string;
  description: string | null;
  reasonCode: string | null;
}

export interface SubagentDependencyIssue {
  nameKey: string;
  reasonCode: string;
}

export interface SubagentInstallationState {
  agentId: string;
  installed: boolean;
  revision: number | null;
  configurationState: string;
  dependencyIssues: SubagentDependencyIssue[];
  loadState: string;
  diagnostics: string[];
}

export interface SubagentEntry {
  subagent: Subagent;
  members: SubagentMember[];
  agentIds: string[];
  reasonCode: string | null;
  installations: SubagentInstallationState[];
}

export interface SubagentCapability {
  supported: boolean;
  mechanism: string;
  reload: string;
  emptyPromptMinimumVersion: string | null;
}

export interface SubagentsView {
  subagents: SubagentEntry[];
  agents: { agent: AgentDescriptor; capability: SubagentCapability }[];
  agentReferences: {
    agent: AgentDescriptor;
    state: 'not_found' | 'probe_failed' | 'target_unavailable';
  }[];
  members: SubagentMember[];
  storageIssues: StorageIssue[];
}

export interface SubagentAgentChange {
  agent: AgentDescriptor;
  subagentId: string;
  action: 'install' | 'uninstall';
  paths: string[];
  diagnostics: string[];
}

export interface SubagentPreview {
  confirmation: string;
  agents: SubagentAgentChange[];
  unchanged: boolean;
}

export interface SubagentCommandResult {
  operationId: string | null;
  cleanupPending: boolean;
  state: OperationState;
  unchanged: boolean;
}

export interface SubagentOperationState {
  operationId: string;
  state: OperationState;
  cleanupPending: boolean;
  subagentIds: string[];
  agentIds: string[];
}

export type SubagentAction =
  | { kind: 'create'; name: string; description: string; rolePrompt?: string; memberNames: string[] }
  | {
      kind: 'save';
      subagentId: string;
      name: string;
      description: string;
      rolePrompt?: string;
      memberNames: string[];
      revision: number;
    }
  | { kind: 'install'; agentId: string; subagentId: string }
  | { kind: 'uninstall'; agentId: string; subagentId: string }
  | { kind: 'delete'; subagentId: string; revision: number };

export interface SubagentRequest {
  requestId: string;
  action: SubagentAction;
  confirmation?: string | null;
}

export interface DescriptionDraftRequest {
  requestId: string;
  agentId: string;
  mode: 'fill' | 'polish';
  name: string;
  description: string;
  rolePrompt?: string;
  memberNames: string[];
}

// ---------------------------------------------------------------------------------------
// Settings, product, update

export type Theme = 'system' | 'light' | 'dark';
export type Language = 'system' | 'zh-CN' | 'en';
export type ResolvedLanguage = 'zh-CN' | 'en';
export type AnalyticsConsent = 'undecided' | 'granted' | 'denied';

export interface AgentCliArgument {
  flag: string;
  value?: string | null;
}

export interface EffectivePreferences {
  revision: number;
  theme: Theme;
  language: Language;
  showTray: boolean;
  keepRunning: boolean;
  hideOnLogin: boolean;
  analyticsConsent: AnalyticsConsent;
  sourceScanConcurrency: number;
  defaultInvocationAgentId: string | null;
  agentInvocationArguments: { [agentId: string]: AgentCliArgument[] };
  agentInvocationConcurrency: number;
}

export interface SettingsView {
  preferences: EffectivePreferences;
  loginEnabled: boolean | null;
  loginError: string | null;
}

export type SettingsChange =
  | { setting: 'theme'; value: Theme }
  | { setting: 'language'; value: Language }
  | { setting: 'showTray'; value: boolean }
  | { setting: 'keepRunning'; value: boolean }
  | { setting: 'hideOnLogin'; value: boolean }
  | { setting: 'analyticsConsent'; value: AnalyticsConsent }
  | { setting: 'sourceScanConcurrency'; value: number }
  | { setting: 'defaultInvocationAgentId'; value: string | null }
  | {
      setting: 'agentInvocationArguments';
      value: { agentId: string; arguments: AgentCliArgument[] };
    }
  | { setting: 'agentInvocationConcurrency'; value: number }
  | { setting: 'loginEnabled'; value: boolean };

export interface ProductInformation {
  platform: string;
  name: string;
  version: string;
  updateCheckAvailable: boolean;
  links: { feedback: string | null };
}

export interface UpdateCheckResult {
  status: 'updateAvailable' | 'upToDate';
  currentVersion: string;
  latestVersion: string;
}

export interface DesktopPresentationContext {
  platform: string;
  homeDirectory: string;
}

// ---------------------------------------------------------------------------------------
// Extensions and Git start-up

export type Permission =
  | 'file_sources'
  | 'git_sources'
  | 'history_files'
  | 'history_sqlite'
  | 'cli_probe'
  | 'cli_invoke';

export interface ExtensionRecord {
  id: string;
  capability?: string;
  agentId: string;
  providerId?: string;
  sourceDescriptorJson?: string;
  name: string;
  description?: string;
  publisher: string;
  version: string;
  packageHash: string;
  wasmHash: string;
  bundled: boolean;
  enabled: boolean;
  removed: boolean;
  permissions: Permission[];
  requestedPermissions: Permission[];
  lastGoodVersion: string | null;
  lastGoodHash: string | null;
  lastGoodPackageHash: string | null;
  diagnostic: string | null;
}

export interface ExtensionRegistryView {
  revision: number;
  records: ExtensionRecord[];
  activeIds: string[];
  pendingIds: string[];
  relationshipCounts: { [agentId: string]: number };
  sourceRelationshipCounts: { [providerId: string]: number };
}

export interface ExtensionManifest {
  id: string;
  name: string;
  description: string | null;
  version: string;
  publisher: string;
  api_major: number;
  platforms: string[];
  capabilities: string[];
  permissions: Permission[];
  agent_id: string;
  cli_program: string;
  skill_root: string;
  subagent_roots: string[];
  subagent_shared_config: { [file: string]: string[] };
  provider_id: string | null;
  source_descriptor_json: string | null;
  file_source_roots: string[];
  history_file_roots: string[];
  history_sqlite_roots: string[];
}

export interface InstallPreview {
  manifest: ExtensionManifest;
  packageHash: string;
  wasmHash: string;
  verifiedPublisher: boolean;
  token: string;
  registryRevision: number;
}

export interface UiContributions {
  startup: string[];
  pages: string[];
}

// The distributions' own package managers beside the installers of other desktops.
export type GitInstallerKind =
  | 'homebrew'
  | 'xcode-command-line-tools'
  | 'winget'
  | 'apt'
  | 'dnf'
  | 'pacman'
  | 'zypper';

export type GitStatus =
  | { state: 'unknown' }
  | { state: 'ready'; version: string }
  | { state: 'unavailable'; code: string };

export interface GitStartupSnapshot {
  revision: number;
  git: GitStatus;
  gate: 'pending' | 'satisfied' | 'skipped';
  operation: 'idle' | 'checking' | 'installing' | 'terminating' | 'awaiting_system' | 'failed';
  recommendation: {
    reference: number;
    installer: { id: GitInstallerKind; name: string; command: string };
  } | null;
  allowedActions: {
    install: boolean;
    recheck: boolean;
    skip: boolean;
    copy: boolean;
    official: boolean;
    openGuide: boolean;
  };
  officialUrl: string;
  error: { code: string; message: string } | null;
}

export interface GitStartupEvent {
  revision: number;
  kind: 'progress' | 'completed' | 'invalidated';
  gitChanged: boolean;
}

// ---------------------------------------------------------------------------------------
// Account, sync, backup and history

// The short form of an account error inside a record (`code`, `browserError`, `serverProblem`);
// a failed account command carries the longer code of the same error instead.
export type AccountErrorText =
  | 'credentials_unavailable'
  | 'installation_invalid'
  | 'invalid_credentials'
  | 'busy'
  | 'login_required'
  | 'exchange_interrupted'
  | 'service_unavailable'
  | 'membership_required'
  | 'device_limit'
  | 'sync_required'
  | 'invalid_response'
  | 'invalid_login_request'
  | 'authorization_pending'
  | 'authorization_slow_down'
  | 'authorization_expired'
  | 'authorization_denied'
  | 'rate_limited'
  | 'cancelled'
  | 'browser_unavailable';

export type MembershipNotice =
  | 'automatic_renewal_due'
  | 'membership_ending'
  | 'membership_expired'
  | 'cloud_deletion_month'
  | 'cloud_deletion_week'
  | 'cloud_deletion_day'
  | 'cloud_retention_ended';

export type AutomaticRenewalFailure =
  | 'identity_unavailable'
  | 'account_unavailable'
  | 'membership_unavailable'
  | 'mock_payment_failed';

export type AccountLoginMode = 'browser' | 'user_code';

export interface AccountMembership {
  plan?: {
    tier: 'basic' | 'professional';
    deviceLimit: number;
    capacityBytes: number;
    versionRetentionMonths: number;
  };
  cloudUsage?: { usedBytes: number; checkedAtUnixMillis: number };
  verifiedAtUnixMillis: number;
  expiresAtUnixMillis: number;
  cloudDeletionAtUnixMillis: number;
  notice?: MembershipNotice;
  automaticFailure?: AutomaticRenewalFailure;
}

export type SyncAccessState = 'ready' | 'membership_required' | 'device_limit' | 'not_enabled';

export interface SyncAccess {
  state: SyncAccessState;
  deviceLimit: number;
  occupiedSeats: number;
  verifiedAtUnixMillis: number;
}

export interface AccountProfile {
  accountId: string;
  deviceId: string;
  // Absent until the account service has answered for the session.
  email?: string;
  displayName?: string;
  membership?: AccountMembership;
  membershipError?: string;
  syncAccess?: SyncAccess;
  syncAccessError?: string;
}

export type AccountSessionView =
  | { state: 'signed_out' }
  | { state: 'signed_in'; profile: AccountProfile; accountId: string; deviceId: string }
  | { state: 'login_required'; code: AccountErrorText };

export interface AccountLoginPrompt {
  mode: AccountLoginMode;
  authorizationUri: string;
  userCode: string | null;
  expiresAt: number;
  pollInterval: number;
}

export type AccountLoginState =
  | { state: 'idle' }
  | { state: 'starting'; mode: AccountLoginMode; cancelRequested: boolean }
  | {
      state: 'waiting';
      prompt: AccountLoginPrompt;
      browserError?: AccountErrorText;
      cancelRequested: boolean;
    };

export interface AccountView {
  session: AccountSessionView;
  login: AccountLoginState;
}

export type SnapshotConflictKind = 'field' | 'file' | 'object_deleted_and_edited' | 'invalid_references';

export interface SnapshotConflict {
  path: string;
  pointer: string;
  kind: SnapshotConflictKind;
}

export type SnapshotSyncReport =
  | { state: 'confirmed'; accepted: SnapshotAcceptance }
  | { state: 'initialization_required'; localRevision: string; remote: SnapshotAcceptance }
  | {
      state: 'conflicts';
      localRevision: string;
      remote: SnapshotAcceptance;
      conflicts: SnapshotConflict[];
    }
  | { state: 'apply_required'; expectedLocalDigest: string; remote: SnapshotAcceptance }
  | { state: 'confirmation_pending'; candidate: string };

export interface SnapshotSyncActivity {
  owner: { accountId: string; deviceId: string; serviceOrigin: string };
  lastAttemptAt: number;
  lastSuccessAt: number | null;
  report: SnapshotSyncReport | null;
  problem: { code: string; retryable: boolean } | null;
  consecutiveFailures: number;
}

export interface AccountSyncOutcome {
  report: SnapshotSyncReport;
  presentationProblem: string | null;
}

export type SnapshotImportKind = 'preferences' | 'agent_configuration' | 'skill' | 'subagent' | 'source';

export type SnapshotImportAction = 'add' | 'replace' | 'remove';

export interface SnapshotImportChange {
  kind: SnapshotImportKind;
  key: string;
  action: SnapshotImportAction;
  beforeName: string | null;
  afterName: string | null;
}

export interface SourceRestoreProblem {
  sourceKey: string;
  providerId: string;
  code: string;
}

export interface SnapshotImportPreview {
  localDigest: string;
  targetDigest: string;
  targetFiles: number;
  targetBytes: number;
  changes: SnapshotImportChange[];
  sourceProblems: SourceRestoreProblem[];
}

export interface SnapshotRestoreSource {
  sourceKey: string;
  name: string;
  locator: PortableLocator;
  problemCode: string | null;
}

export interface SnapshotDeviceProblem {
  agentId: string;
  objectKind: SnapshotImportKind;
  objectKey: string;
  code: string;
}

export interface SnapshotApplyReceipt {
  operationId: string;
  targetDigest: string;
  cleanupPending: boolean;
  deviceProblems: SnapshotDeviceProblem[];
}

export interface SnapshotRestoreImpact extends SnapshotImportPreview {
  confirmation: string;
  sources: SnapshotRestoreSource[];
}

export interface SnapshotBackupImportOutcome extends SnapshotApplyReceipt {
  protection: SnapshotImportProtectionReceipt;
  sourceProblems: SourceRestoreProblem[];
  presentationProblem: string | null;
}

export interface SnapshotApplyOutcome {
  imported: SnapshotApplyReceipt;
  accepted: SnapshotAcceptance;
  protection: SnapshotImportProtectionReceipt;
  sourceProblems: SourceRestoreProblem[];
  presentationProblem: string | null;
}

export interface SnapshotHistoryVersion {
  revision: string;
  snapshotDigest: string;
  acceptedAtUnixMicros: number;
  current: boolean;
}

export interface AccountHistoryPage {
  accountId: string;
  generation: number;
  versions: SnapshotHistoryVersion[];
  nextCursor: string;
}

export interface SnapshotHistoryRestorePreview extends SnapshotImportPreview {
  accountId: string;
  deviceId: string;
  generation: number;
  confirmation: string;
  remote: SnapshotAcceptance;
  sources: SnapshotRestoreSource[];
  selected: SnapshotHistoryVersion;
}

export type SnapshotConflictValue =
  | { type: 'missing' }
  | { type: 'json'; value: Json }
  | { type: 'text'; content: string; executable: boolean; bytes: number; sha256: string }
  | { type: 'binary'; executable: boolean; bytes: number; sha256: string }
  | { type: 'object'; files: { path: string; value: SnapshotConflictValue }[] };

export interface SnapshotConflictDetail {
  conflict: SnapshotConflict;
  base: SnapshotConflictValue;
  local: SnapshotConflictValue;
  remote: SnapshotConflictValue;
  related: {
    location: SnapshotConflict;
    base: SnapshotConflictValue;
    local: SnapshotConflictValue;
    remote: SnapshotConflictValue;
  }[];
}

export interface SnapshotConflictDecision {
  conflict: SnapshotConflict;
  value: SnapshotConflictValue;
  related: { location: SnapshotConflict; value: SnapshotConflictValue }[];
}

export interface SnapshotConflictPreview {
  decisions: SnapshotConflictDecision[];
  confirmation: string | null;
  remote: SnapshotAcceptance;
  conflicts: SnapshotConflictDetail[];
  impact: SnapshotRestoreImpact | null;
}

export interface SnapshotSyncReviewPreview extends SnapshotImportPreview {
  confirmation: string;
  remote: SnapshotAcceptance;
  sources: SnapshotRestoreSource[];
}

// The folder of a saved source on this device, by source key.
export type SourceMappings = { [sourceKey: string]: string };

export interface SnapshotBackupFolder {
  parent: string;
  name: string;
}

export type SnapshotBackupProtectionChoice =
  | { type: 'localBackup'; folder: SnapshotBackupFolder }
  | { type: 'directOverwrite' };

export type SnapshotSyncProtectionChoice =
  | { type: 'cloudVersion' }
  | { type: 'localBackup'; folder: SnapshotBackupFolder }
  | { type: 'directOverwrite' };

export interface SnapshotBackupImportRequest {
  source: string;
  mappings: SourceMappings;
  confirmation: string;
  protection: SnapshotBackupProtectionChoice;
}

export type SnapshotJsonChange = { type: 'set'; value: Json } | { type: 'remove' };

export type SnapshotConflictChoice =
  | { type: 'base' }
  | { type: 'local' }
  | { type: 'remote' }
  | { type: 'json'; value: Json }
  | { type: 'delete' }
  | { type: 'text'; value: string; executable: boolean }
  | { type: 'fields'; edits: { location: SnapshotConflict; change: SnapshotJsonChange }[] };

export interface SnapshotConflictResolution {
  conflict: SnapshotConflict;
  choice: SnapshotConflictChoice;
}

export interface SnapshotSyncConflictRequest {
  confirmation: string;
  resolutions: SnapshotConflictResolution[];
  mappings: SourceMappings;
}

export interface SnapshotSyncReviewRequest {
  confirmation: string;
  mappings: SourceMappings;
  protection: SnapshotSyncProtectionChoice;
}

export interface AccountLogoutResult {
  serverProblem: AccountErrorText | null;
}
