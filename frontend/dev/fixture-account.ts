// Made-up answers for the account, cloud sync, history and backups, in the wire forms, with
// the events the back end sends.
//   ?account=signed-out (the default) | signed-in | not-in-build | keyring | unreadable | ended
//   ?sync=conflicts (the default) | review | fresh | failed | confirmed   what the last attempt left
import type * as W from '../src/client/types';
import { emit, error, params } from './fixture-base';

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

const accountMode = params.get('account') ?? 'signed-out';
const syncMode = params.get('sync') ?? 'conflicts';
const hex = (seed: string) => seed.repeat(64).slice(0, 64);
const now = Date.UTC(2026, 4, 12, 9, 30) / 1000;

const profile: W.AccountProfile = {
  accountId: hex('7a'),
  deviceId: '4f1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e',
  email: 'mei.lin@example.invalid',
  displayName: 'Mei Lin',
  membership: {
    plan: { tier: 'professional', deviceLimit: 3, capacityBytes: 5 * 1024 ** 3, versionRetentionMonths: 12 },
    cloudUsage: { usedBytes: 1.3 * 1024 ** 3, checkedAtUnixMillis: (now - 3600) * 1000 },
    verifiedAtUnixMillis: (now - 600) * 1000,
    expiresAtUnixMillis: (now + 20 * 86400) * 1000,
    cloudDeletionAtUnixMillis: (now + 110 * 86400) * 1000,
    notice: 'membership_ending',
  },
  syncAccess: { state: 'ready', deviceLimit: 3, occupiedSeats: 2, verifiedAtUnixMillis: (now - 600) * 1000 },
};

let session: W.AccountSessionView =
  accountMode === 'signed-in'
    ? { state: 'signed_in', profile, accountId: profile.accountId, deviceId: profile.deviceId }
    : accountMode === 'ended'
      ? { state: 'login_required', code: 'login_required' }
      : { state: 'signed_out' };
let login: W.AccountLoginState = { state: 'idle' };
let finishLogin: ((outcome: 'done' | 'cancelled') => void) | null = null;

const remote: W.SnapshotAcceptance = { revision: hex('c3').slice(0, 40), snapshotDigest: hex('d4') };

function initialReport(): W.SnapshotSyncReport | null {
  switch (syncMode) {
    case 'conflicts':
      return { state: 'conflicts', localRevision: hex('a1').slice(0, 40), remote, conflicts: conflictDetails.map((detail) => detail.conflict) };
    case 'review':
      return { state: 'apply_required', expectedLocalDigest: hex('e5'), remote };
    case 'confirmed':
      return { state: 'confirmed', accepted: remote };
    default:
      return null;
  }
}

let activity: W.SnapshotSyncActivity | null = null;

// ---------------------------------------------------------------------------------------
// Conflicts

const text = (content: string, executable = false): W.SnapshotConflictValue => ({ type: 'text', content, executable, bytes: content.length, sha256: hex('9b') });
const json = (value: W.Json): W.SnapshotConflictValue => ({ type: 'json', value });

const skillBase = '---\nname: pdf-review\ndescription: Reviews PDF files\n---\n# PDF review\n\nRead the file, then summarise it.\n';
const conflictDetails: W.SnapshotConflictDetail[] = [
  {
    conflict: { path: 'settings/preferences.json', pointer: '/theme', kind: 'field' },
    base: json('system'),
    local: json('dark'),
    remote: json('light'),
    related: [],
  },
  {
    conflict: { path: 'library/skills/pdf-review/content/SKILL.md', pointer: '', kind: 'file' },
    base: text(skillBase),
    local: text(skillBase.replace('summarise it.', 'summarise it in five lines.')),
    remote: text(skillBase.replace('Read the file', 'Read the whole file, tables included')),
    related: [],
  },
  {
    conflict: { path: 'settings/agents/codex/invocation.json', pointer: '/arguments', kind: 'field' },
    base: json([{ flag: '--model', value: 'gpt-5' }]),
    local: json([{ flag: '--model', value: 'gpt-5-codex' }, { flag: '--search' }]),
    remote: json([{ flag: '--model', value: 'gpt-5.1' }]),
    related: [
      { location: { path: 'settings/agents/codex/invocation.json', pointer: '/arguments/0/value', kind: 'field' }, base: json('gpt-5'), local: json('gpt-5-codex'), remote: json('gpt-5.1') },
      { location: { path: 'settings/agents/codex/invocation.json', pointer: '/arguments/1', kind: 'field' }, base: { type: 'missing' }, local: json({ flag: '--search' }), remote: { type: 'missing' } },
    ],
  },
  {
    conflict: { path: 'library/skills/release-notes', pointer: '', kind: 'object_deleted_and_edited' },
    base: { type: 'object', files: [{ path: 'SKILL.md', value: text('# Release notes\n\nWrite notes from the change log.\n') }] },
    local: { type: 'missing' },
    remote: {
      type: 'object',
      files: [
        { path: 'SKILL.md', value: text('# Release notes\n\nWrite notes from the change log, grouped by area.\n') },
        { path: 'scripts/collect.sh', value: text('#!/bin/sh\ngit log --oneline "$1"..HEAD\n', true) },
        { path: 'assets/logo.png', value: { type: 'binary', executable: false, bytes: 18234, sha256: hex('5e') } },
      ],
    },
    related: [],
  },
];

const keyOf = (conflict: W.SnapshotConflict) => JSON.stringify([conflict.kind, conflict.path, conflict.pointer]);

function decided(detail: W.SnapshotConflictDetail, choice: W.SnapshotConflictChoice): W.SnapshotConflictValue {
  switch (choice.type) {
    case 'base':
    case 'local':
    case 'remote':
      return detail[choice.type];
    case 'delete':
      return { type: 'missing' };
    case 'json':
      return json(choice.value);
    case 'text':
      return text(choice.value, choice.executable);
    case 'fields':
      return json(choice.edits.map((edit) => (edit.change.type === 'set' ? edit.change.value : null)));
  }
}

function importPreview(changes: W.SnapshotImportChange[], sources: W.SnapshotRestoreSource[]) {
  return {
    localDigest: hex('e5'),
    targetDigest: hex('f6'),
    targetFiles: 214,
    targetBytes: 3_482_112,
    changes,
    sourceProblems: sources.filter((source) => source.problemCode).map((source) => ({ sourceKey: source.sourceKey, providerId: 'local-directory', code: source.problemCode! })),
  };
}

const reviewChanges: W.SnapshotImportChange[] = [
  { kind: 'skill', key: 'pdf-review', action: 'replace', beforeName: 'pdf-review', afterName: 'pdf-review' },
  { kind: 'skill', key: 'sql-tuning', action: 'add', beforeName: null, afterName: 'sql-tuning' },
  { kind: 'skill', key: 'old-deploy', action: 'remove', beforeName: 'old-deploy', afterName: null },
  { kind: 'subagent', key: 'reviewer', action: 'replace', beforeName: 'reviewer', afterName: 'code-reviewer' },
  { kind: 'preferences', key: 'preferences', action: 'replace', beforeName: null, afterName: null },
  { kind: 'agent_configuration', key: 'codex', action: 'replace', beforeName: 'codex', afterName: 'codex' },
];

function sourcesWith(mappings: W.SourceMappings): W.SnapshotRestoreSource[] {
  const macKey = hex('ab');
  return [
    { sourceKey: hex('1c'), name: 'team-skills', locator: { type: 'homeRelative', path: 'work/team-skills' }, problemCode: null },
    { sourceKey: macKey, name: 'design-skills', locator: { type: 'originalAbsolute', platform: 'macos', path: '/Users/mei/design-skills' }, problemCode: mappings[macKey] ? null : 'source_path_mapping_required' },
    { sourceKey: hex('2d'), name: 'skills.git', locator: { type: 'remote', address: 'https://example.invalid/skills.git' }, problemCode: null },
  ];
}

function restoreImpact(mappings: W.SourceMappings, confirmation: string): W.SnapshotRestoreImpact {
  const sources = sourcesWith(mappings);
  return { ...importPreview(reviewChanges, sources), confirmation, sources };
}

function receiptOf(protection: W.SnapshotSyncProtectionChoice): W.SnapshotImportProtectionReceipt {
  switch (protection.type) {
    case 'localBackup':
      return { type: 'localBackup', destination: `${protection.folder.parent}/${protection.folder.name}`, backup: { files: 198, bytes: 3_102_004, treeSha256: hex('77') } };
    case 'cloudVersion':
      return { type: 'cloudVersion', protectedRevision: hex('8e').slice(0, 40), accepted: remote };
    case 'directOverwrite':
      return { type: 'directOverwrite' };
  }
}

function applied(protection: W.SnapshotSyncProtectionChoice): W.SnapshotApplyOutcome {
  return {
    imported: {
      operationId: 'op-import',
      targetDigest: hex('f6'),
      cleanupPending: false,
      deviceProblems: [{ agentId: 'opencode', objectKind: 'skill', objectKey: 'sql-tuning', code: 'agent_target_unavailable' }],
    },
    accepted: remote,
    protection: receiptOf(protection),
    sourceProblems: [],
    presentationProblem: null,
  };
}

const delay = <T>(ms: number, value: () => T) => new Promise<T>((resolve, reject) => setTimeout(() => {
  try {
    resolve(value());
  } catch (failure) {
    reject(failure);
  }
}, ms));

// ---------------------------------------------------------------------------------------
// History: 120 versions, a page of 50 at a time.

const versions: W.SnapshotHistoryVersion[] = Array.from({ length: 120 }, (_, index) => ({
  revision: (index.toString(16).padStart(2, '0') + 'f3').repeat(20).slice(0, 40),
  snapshotDigest: hex('4a'),
  acceptedAtUnixMicros: (now - index * 86400 * 2 - 3600 * (index % 7)) * 1_000_000,
  current: index === 0,
}));

function notInBuild(command: string): never {
  error('internal', `The command ${command} is not available in this build`);
}

function accountHandlers(): Handlers {
  return {
    account_view: () => {
      if (accountMode === 'keyring') error('account_credentials_unavailable', 'account_credentials_unavailable');
      if (accountMode === 'unreadable') error('account_credentials_invalid', 'account_credentials_invalid');
      return { session, login };
    },
    login_account: () => {
      login = { state: 'starting', mode: 'browser', cancelRequested: false };
      emit('account://invalidated', { query: 'account_view' });
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          login = {
            state: 'waiting',
            prompt: { mode: 'browser', authorizationUri: 'https://account.example.invalid/en/sign-in?request=8Jd2kq', userCode: null, expiresAt: Math.floor(Date.now() / 1000) + 600, pollInterval: 0 },
            ...(params.get('browser') === 'fail' ? { browserError: 'browser_unavailable' as const } : {}),
            cancelRequested: false,
          };
          emit('account://invalidated', { query: 'account_view' });
        }, 400);
        finishLogin = (outcome) => {
          finishLogin = null;
          login = { state: 'idle' };
          emit('account://invalidated', { query: 'account_view' });
          if (outcome === 'cancelled') {
            reject({ code: 'account_login_cancelled', message: 'account_login_cancelled', retryable: false });
            return;
          }
          session = { state: 'signed_in', profile, accountId: profile.accountId, deviceId: profile.deviceId };
          resolve(session);
        };
        setTimeout(() => finishLogin?.('done'), Number(params.get('signInMs') ?? '6000'));
      });
    },
    cancel_account_login: () => {
      if (!finishLogin) return false;
      const finish = finishLogin;
      setTimeout(() => finish('cancelled'), 300);
      return true;
    },
    reopen_account_login: () => {
      emit('account://invalidated', { query: 'account_view' });
      return null;
    },
    logout_account: () => {
      session = { state: 'signed_out' };
      emit('account://invalidated', { query: 'account_view' });
      return { serverProblem: params.get('logout') === 'offline' ? 'service_unavailable' : null };
    },
    recheck_account: () => session,
    acquire_account_sync: () => session,
    reset_account_credentials: () => null,
    recover_account_credentials: () => error('account_credentials_unavailable', 'account_credentials_unavailable'),
    open_account_website: () => null,
    account_sync_status: () => {
      if (session.state !== 'signed_in') return null;
      if (!activity && syncMode !== 'fresh') {
        activity = {
          owner: { accountId: profile.accountId, deviceId: profile.deviceId, serviceOrigin: 'https://account.example.invalid' },
          lastAttemptAt: now - 300,
          lastSuccessAt: now - 86400,
          report: syncMode === 'failed' ? null : initialReport(),
          problem: syncMode === 'failed' ? { code: 'snapshot_remote_unavailable', retryable: true } : null,
          consecutiveFailures: syncMode === 'failed' ? 3 : 0,
        };
      }
      return activity;
    },
    synchronize_account: () =>
      delay(1500, () => {
        const report = initialReport() ?? { state: 'confirmed' as const, accepted: remote };
        activity = {
          owner: { accountId: profile.accountId, deviceId: profile.deviceId, serviceOrigin: 'https://account.example.invalid' },
          lastAttemptAt: Math.floor(Date.now() / 1000),
          lastSuccessAt: report.state === 'confirmed' ? Math.floor(Date.now() / 1000) : activity?.lastSuccessAt ?? null,
          report,
          problem: null,
          consecutiveFailures: 0,
        };
        emit('account://invalidated', { query: 'account_view' });
        return { report, presentationProblem: null };
      }),
    preview_account_sync_conflicts: (args) =>
      delay(500, () => {
        const resolutions = args.resolutions as W.SnapshotConflictResolution[];
        const chosen = new Map(resolutions.map((resolution) => [keyOf(resolution.conflict), resolution.choice]));
        const decisions = conflictDetails.flatMap((detail) => {
          const choice = chosen.get(keyOf(detail.conflict));
          return choice ? [{ conflict: detail.conflict, value: decided(detail, choice), related: [] }] : [];
        });
        const open = conflictDetails.filter((detail) => !chosen.has(keyOf(detail.conflict)));
        const done = open.length === 0;
        return {
          decisions,
          confirmation: done ? hex('0c') : null,
          remote,
          conflicts: open,
          impact: done ? restoreImpact(args.mappings as W.SourceMappings, hex('0d')) : null,
        } satisfies W.SnapshotConflictPreview;
      }),
    apply_account_sync_conflicts: () => delay(1500, () => applied({ type: 'cloudVersion' })),
    preview_account_sync_review: (args) =>
      delay(600, () => {
        const mappings = args.mappings as W.SourceMappings;
        const sources = sourcesWith(mappings);
        return { ...importPreview(reviewChanges, sources), confirmation: hex('0e'), remote, sources } satisfies W.SnapshotSyncReviewPreview;
      }),
    apply_account_sync_review: (args) => delay(1500, () => applied((args.request as W.SnapshotSyncReviewRequest).protection)),
    account_history_page: (args) =>
      delay(300, () => {
        const start = args.cursor === '' ? 0 : Number(String(args.cursor).replace('page-', ''));
        const page = versions.slice(start, start + 50);
        return { accountId: profile.accountId, generation: 2, versions: page, nextCursor: start + 50 < versions.length ? `page-${start + 50}` : '' };
      }),
    preview_account_history_restore: (args) =>
      delay(600, () => {
        const mappings = args.mappings as W.SourceMappings;
        const sources = sourcesWith(mappings);
        const selected = versions.find((version) => version.revision === args.revision) ?? versions[1];
        return {
          accountId: profile.accountId,
          deviceId: profile.deviceId,
          generation: 2,
          ...importPreview(reviewChanges.slice(0, 3), sources),
          confirmation: hex('0f'),
          remote,
          sources,
          selected,
        } satisfies W.SnapshotHistoryRestorePreview;
      }),
    apply_account_history_restore: (args) => delay(1500, () => applied((args.request as W.SnapshotSyncReviewRequest).protection)),
    export_account_backup: (args) => {
      if (accountMode === 'not-in-build') notInBuild('export_account_backup');
      const folder = args.folder as W.SnapshotBackupFolder;
      if (folder.name.includes('/')) error('snapshot_backup_folder_invalid');
      return delay(1200, () => ({ files: 214, bytes: 3_482_112, treeSha256: hex('66') }));
    },
    preview_account_backup: (args) => {
      if (accountMode === 'not-in-build') notInBuild('preview_account_backup');
      return delay(600, () => restoreImpact(args.mappings as W.SourceMappings, hex('10')));
    },
    import_account_backup: (args) =>
      delay(1500, () => {
        const request = args.request as W.SnapshotBackupImportRequest;
        const outcome = applied(request.protection);
        return {
          ...outcome.imported,
          protection: outcome.protection,
          sourceProblems: [],
          presentationProblem: null,
        } satisfies W.SnapshotBackupImportOutcome;
      }),
  };
}

// In a build without accounts every account command but the backups answers so.
export function accountFixtureHandlers(open: (args: Record<string, unknown>) => unknown): Handlers {
  const handlers = accountHandlers();
  if (accountMode === 'not-in-build') {
    for (const name of Object.keys(handlers)) {
      if (!name.includes('backup')) handlers[name] = () => notInBuild(name);
    }
  }
  // The desktop's folder chooser answers a folder for the account's folder questions.
  handlers.show_open_dialog = (args) => (args.directory ? ['/home/dev/backups'] : open(args));
  return handlers;
}
