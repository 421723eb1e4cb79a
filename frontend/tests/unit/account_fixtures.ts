// Account records in the wire forms the back end writes, for the fake shell to answer.
import type * as W from '../../src/client/types';

export const hex = (pair: string) => pair.repeat(32).slice(0, 64);

// Claude Code and Codex as a home at /home/me has them.
const homeAgent = (id: string, displayName: string): W.AgentDescriptor => ({
  id,
  displayName,
  displayNameKey: `agent.${id}.none`,
  order: id === 'claude-code' ? 0 : 1,
  availability: { state: 'available' },
  userSkillsPath: `/home/me/.${id === 'claude-code' ? 'claude' : id}/skills`,
  canCreateRoot: true,
});
export const homeAgents = [homeAgent('claude-code', 'Claude Code'), homeAgent('codex', 'Codex')];

export function apiError(code: string, message = code, retryable = false, extra: Partial<W.ApiError> = {}): W.ApiError {
  return { code, message, retryable, ...extra };
}

export const notInBuild = (command: string) => apiError('internal', `The command ${command} is not available in this build`);

export function profile(change: Partial<W.AccountProfile> = {}): W.AccountProfile {
  return { accountId: hex('7a'), deviceId: '4f1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e', email: 'mei@example.invalid', displayName: 'Mei', ...change };
}

export function signedIn(change: Partial<W.AccountProfile> = {}): W.AccountSessionView {
  const shown = profile(change);
  return { state: 'signed_in', profile: shown, accountId: shown.accountId, deviceId: shown.deviceId };
}

export function view(session: W.AccountSessionView = { state: 'signed_out' }, login: W.AccountLoginState = { state: 'idle' }): W.AccountView {
  return { session, login };
}

export function waiting(change: Partial<W.AccountLoginPrompt> = {}, extra: { browserError?: W.AccountErrorText; cancelRequested?: boolean } = {}): W.AccountLoginState {
  return {
    state: 'waiting',
    prompt: { mode: 'browser', authorizationUri: 'https://account.example.invalid/en/sign-in?r=1', userCode: null, expiresAt: 1_800_000_000, pollInterval: 0, ...change },
    ...(extra.browserError ? { browserError: extra.browserError } : {}),
    cancelRequested: extra.cancelRequested ?? false,
  };
}

export const remote: W.SnapshotAcceptance = { revision: hex('c3').slice(0, 40), snapshotDigest: hex('d4') };

export function activity(change: Partial<W.SnapshotSyncActivity> = {}): W.SnapshotSyncActivity {
  return {
    owner: { accountId: hex('7a'), deviceId: '4f1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e', serviceOrigin: 'https://account.example.invalid' },
    lastAttemptAt: 1_700_000_000,
    lastSuccessAt: 1_699_990_000,
    report: { state: 'confirmed', accepted: remote },
    problem: null,
    consecutiveFailures: 0,
    ...change,
  };
}

export const sources = (problemCode: string | null = 'source_path_mapping_required'): W.SnapshotRestoreSource[] => [
  { sourceKey: hex('1c'), name: 'team-skills', locator: { type: 'homeRelative', path: 'work/team-skills' }, problemCode: null },
  { sourceKey: hex('ab'), name: 'design-skills', locator: { type: 'originalAbsolute', platform: 'macos', path: '/Users/mei/design' }, problemCode },
  { sourceKey: hex('2d'), name: 'skills.git', locator: { type: 'remote', address: 'https://example.invalid/skills.git' }, problemCode: null },
];

export const changes: W.SnapshotImportChange[] = [
  { kind: 'skill', key: 'pdf-review', action: 'replace', beforeName: 'pdf-review', afterName: 'pdf-review' },
  { kind: 'skill', key: 'old-deploy', action: 'remove', beforeName: 'old-deploy', afterName: null },
  { kind: 'skill', key: 'sql-tuning', action: 'add', beforeName: null, afterName: 'sql-tuning' },
];

export function importPreview(confirmation: string, mapped = false) {
  const shown = sources(mapped ? null : 'source_path_mapping_required');
  return {
    localDigest: hex('e5'),
    targetDigest: hex('f6'),
    targetFiles: 12,
    targetBytes: 34_000,
    changes,
    sourceProblems: shown.filter((source) => source.problemCode).map((source) => ({ sourceKey: source.sourceKey, providerId: 'local-directory', code: source.problemCode! })),
    confirmation,
    sources: shown,
  };
}

export function reviewPreview(confirmation = hex('0e'), mapped = false): W.SnapshotSyncReviewPreview {
  return { ...importPreview(confirmation, mapped), remote };
}

export function applyOutcome(protection: W.SnapshotImportProtectionReceipt = { type: 'cloudVersion', protectedRevision: hex('8e').slice(0, 40), accepted: remote }): W.SnapshotApplyOutcome {
  return {
    imported: { operationId: 'op-1', targetDigest: hex('f6'), cleanupPending: false, deviceProblems: [] },
    accepted: remote,
    protection,
    sourceProblems: [],
    presentationProblem: null,
  };
}

export const json = (value: W.Json): W.SnapshotConflictValue => ({ type: 'json', value });
export const text = (content: string, executable = false): W.SnapshotConflictValue => ({ type: 'text', content, executable, bytes: content.length, sha256: hex('9b') });
export const missing: W.SnapshotConflictValue = { type: 'missing' };

export const themeConflict: W.SnapshotConflictDetail = {
  conflict: { path: 'settings/preferences.json', pointer: '/theme', kind: 'field' },
  base: json('system'),
  local: json('dark'),
  remote: json('light'),
  related: [],
};

export const skillFileConflict: W.SnapshotConflictDetail = {
  conflict: { path: 'library/skills/pdf-review/content/SKILL.md', pointer: '', kind: 'file' },
  base: text('# PDF\n'),
  local: text('# PDF here\n'),
  remote: text('# PDF there\n'),
  related: [],
};

export const argumentsConflict: W.SnapshotConflictDetail = {
  conflict: { path: 'settings/agents/codex/invocation.json', pointer: '/arguments', kind: 'field' },
  base: json([{ flag: '--model', value: 'a' }]),
  local: json([{ flag: '--model', value: 'b' }, { flag: '--search' }]),
  remote: json([{ flag: '--model', value: 'c' }]),
  related: [
    { location: { path: 'settings/agents/codex/invocation.json', pointer: '/arguments/0/value', kind: 'field' }, base: json('a'), local: json('b'), remote: json('c') },
    { location: { path: 'settings/agents/codex/invocation.json', pointer: '/arguments/1', kind: 'field' }, base: missing, local: json({ flag: '--search' }), remote: missing },
  ],
};

export const deletedSkillConflict: W.SnapshotConflictDetail = {
  conflict: { path: 'library/skills/release-notes', pointer: '', kind: 'object_deleted_and_edited' },
  base: { type: 'object', files: [{ path: 'SKILL.md', value: text('# Notes\n') }] },
  local: missing,
  remote: {
    type: 'object',
    files: [
      { path: 'SKILL.md', value: text('# Notes, grouped\n') },
      { path: 'logo.png', value: { type: 'binary', executable: false, bytes: 2048, sha256: hex('5e') } },
    ],
  },
  related: [],
};

export function conflictPreview(
  open: W.SnapshotConflictDetail[],
  decisions: W.SnapshotConflictDecision[] = [],
  confirmation: string | null = null,
): W.SnapshotConflictPreview {
  return {
    decisions,
    confirmation,
    remote,
    conflicts: open,
    impact: confirmation ? { ...importPreview(hex('0d'), true), confirmation: hex('0d') } : null,
  };
}

// A promise the test settles when it wants.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
