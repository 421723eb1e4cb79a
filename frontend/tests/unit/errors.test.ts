// Errors reach the user from their code: the catalogue text, or the back end's public
// message where it says more, never an internal text.
import { afterEach, describe, expect, it } from 'vitest';
import { CallError } from '../../src/client';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { catalogues, language, t } from '../../src/i18n';
import { describeError } from '../../src/ui/errors';

const api = (code: string, message: string, retryable = false) =>
  new CallError('skills_snapshot', { kind: 'api', error: { code, message, retryable } });

describe('shown errors', () => {
  afterEach(() => (language.value = 'en'));

  it('speaks the catalogue text of a code it knows in both languages, and the public message of one it does not only in English', () => {
    const known = api('target_occupied', 'The target is occupied by unmanaged content.');
    expect(describeError(known).message).toBe(
      'The agent already has something of its own where this skill would go. Open the skill and decide which to keep.',
    );
    const unknown = api('some_provider_code', 'The repository asks for a login.');
    expect(describeError(unknown)).toEqual({ code: 'some_provider_code', message: 'The repository asks for a login.', retryable: false });
    language.value = 'zh-CN';
    expect(describeError(api('internal', 'The desktop runtime is not part of this build')).message).toBe('Corvane 未能完成这一步。');
    expect(describeError(known).message).toBe('智能体在这个技能的位置上已有自己的内容。打开该技能，决定保留哪一个。');
    expect(describeError(unknown).message).toBe(t('error.default'));
  });

  it('has a sentence in both languages for every code of the back end\'s public table and every reason a view carries', () => {
    const table = readFileSync(fileURLToPath(new URL('../../../libs/bootstrap/src/public_error.cpp', import.meta.url)), 'utf8');
    const rows = table.slice(table.indexOf('public_message_rows'), table.indexOf('std::string public_message('));
    const codes = [...rows.matchAll(/\{\{([^}]*)\}/g)].flatMap((row) => [...row[1].matchAll(/"([a-z_]+)"/g)].map((code) => code[1]));
    expect(codes.length).toBeGreaterThan(40);
    const reasons = ['entry_missing', 'entry_outdated', 'entry_target_missing', 'agent_unavailable', 'unsafe_skill_name', 'unsafe_root',
      'agent_invocation_unsupported', 'source_not_associated', 'agent_not_found'];
    for (const code of [...codes, ...reasons]) {
      for (const [name, catalogue] of Object.entries(catalogues)) {
        expect((catalogue as Record<string, unknown>)[`error.${code}`], `${name} error.${code}`).toBeTruthy();
      }
    }
  });

  it('has a sentence in both languages for every code of the account, cloud sync, history and backup commands', () => {
    const account = [
      'account_credentials_unavailable', 'account_installation_invalid', 'account_credentials_invalid', 'account_busy',
      'account_login_required', 'account_exchange_interrupted', 'account_service_unavailable', 'active_membership_required',
      'membership_device_limit', 'device_sync_required', 'account_invalid_response', 'account_invalid_login_request',
      'account_authorization_pending', 'account_authorization_slow_down', 'account_authorization_expired',
      'account_authorization_denied', 'account_authorization_rate_limited', 'account_login_cancelled', 'account_browser_unavailable',
    ];
    const sync = [
      'snapshot_git_busy', 'snapshot_git_unavailable', 'snapshot_git_repository_invalid', 'snapshot_git_revision_invalid',
      'snapshot_git_tree_invalid', 'snapshot_git_resource_limit', 'snapshot_git_head_changed', 'snapshot_git_cancelled',
      'snapshot_git_remote_invalid', 'snapshot_git_transfer_busy', 'snapshot_git_remote_changed', 'snapshot_git_remote_generation_changed',
      'snapshot_git_push_rejected', 'snapshot_sync_upload_deferred', 'snapshot_sync_capacity_exceeded', 'snapshot_git_transfer_unavailable',
      'snapshot_remote_response_invalid', 'snapshot_remote_unavailable', 'snapshot_remote_busy', 'snapshot_remote_binding_mismatch',
      'snapshot_remote_generation_changed', 'snapshot_history_invalid_request', 'snapshot_history_version_unavailable',
      'snapshot_resolution_unknown_conflict', 'snapshot_resolution_duplicate', 'snapshot_resolution_invalid_choice',
      'snapshot_resolution_unresolved_markers', 'snapshot_resolution_incompatible_choices', 'snapshot_baseline_invalid',
      'snapshot_baseline_stale', 'snapshot_sync_busy', 'snapshot_baseline_storage_unavailable', 'snapshot_sync_review_required',
      'snapshot_sync_saved_protection_unavailable', 'snapshot_sync_operation_identity_changed', 'snapshot_sync_baseline_content_mismatch',
      'snapshot_sync_remote_content_mismatch', 'snapshot_sync_cloud_state_required', 'snapshot_sync_merge_base_required',
      'snapshot_publication_pending', 'snapshot_accepted_revision_changed', 'snapshot_acceptance_content_mismatch',
      'unsupported_snapshot_format', 'snapshot_text_merge_unavailable', 'invalid_snapshot', 'confirmation_required', 'metadata_too_large',
    ];
    const backup = [
      'snapshot_backup_folder_invalid', 'snapshot_export_destination_managed', 'snapshot_export_destination_exists',
      'snapshot_backup_storage_unavailable', 'snapshot_backup_invalid', 'snapshot_source_mapping_invalid', 'snapshot_import_stale',
      'snapshot_import_device_conflict', 'snapshot_import_source_operations_unavailable', 'snapshot_import_source_mapping_conflict',
      'snapshot_content_not_saved', 'snapshot_content_unavailable', 'snapshot_source_configuration_unavailable', 'snapshot_invalid',
      'agent_original_restore_required', 'agent_extension_inactive', 'state_failed', 'state_incomplete', 'busy',
    ];
    for (const code of [...account, ...sync, ...backup]) {
      for (const [name, catalogue] of Object.entries(catalogues)) {
        expect((catalogue as Record<string, unknown>)[`error.${code}`], `${name} error.${code}`).toBeTruthy();
      }
    }
    // The account errors carry their code as their message: the sentence is the page's own.
    expect(describeError(api('account_service_unavailable', 'account_service_unavailable')).message).toBe(
      'The account service cannot be reached. Check your connection and try again.',
    );
  });

  it('says more than the default text and the bare code', () => {
    expect(describeError(api('busy', 'The operation could not be completed.', true))).toEqual({
      code: 'busy',
      message: 'Managed state is busy. Retry the operation.',
      retryable: true,
    });
    expect(describeError(api('settings_busy', 'settings_busy')).message).toBe(
      'The settings are being changed. Try again.',
    );
    expect(describeError(api('other_provider_code', 'The operation could not be completed.')).message).toBe(
      'The operation could not be completed.',
    );
  });

  it('never shows a refusal text or an unknown answer', () => {
    const refused = new CallError('remove_source', {
      kind: 'refused',
      text: 'invalid args `confirmed` for command `remove_source`: invalid type: string "true", expected a boolean',
    });
    expect(describeError(refused).code).toBe('invalid_request');
    expect(describeError(refused).message).not.toContain('invalid args');
    expect(describeError(new Error('stack here')).message).toBe('The operation could not be completed.');
  });

  it('names the path of a data folder the start-up refused, in both languages', () => {
    const path = '/home/u/.local/share/corvane/state.sqlite3';
    const damaged = new CallError('initialize_settings', {
      kind: 'api',
      error: { code: 'state_database_damaged', message: 'The library database is empty or damaged.', retryable: false, field: path },
    });
    expect(describeError(damaged).message).toBe(
      `The library database ${path} is empty or damaged. Corvane left it as it is and did not start an empty library in its place. Restore the file from a backup, or move it out of the data folder to start with an empty library.`,
    );
    const link = { code: 'data_folder_link', message: 'A part of the data folder is a link.', retryable: false, field: '/d/versions.git' };
    expect(describeError(link).message).toContain('/d/versions.git in the data folder is a link');
    language.value = 'zh-CN';
    expect(describeError(damaged).message).toContain(`技能库数据库 ${path} 为空或已损坏`);
    expect(describeError(link).message).toContain('数据文件夹中的 /d/versions.git 是指向其他位置的链接');
  });

  it('shows an error value carried inside a result', () => {
    expect(describeError({ code: 'network', message: 'The source could not be reached.', retryable: true })).toEqual({
      code: 'network',
      message: 'The source could not be reached.',
      retryable: true,
    });
  });
});
