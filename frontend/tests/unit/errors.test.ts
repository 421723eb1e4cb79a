// Errors reach the user from their code: the catalogue text, or the back end's public
// message where it says more, never an internal text.
import { afterEach, describe, expect, it } from 'vitest';
import { CallError } from '../../src/client';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { catalogues, language, t, type MessageKey } from '../../src/i18n';
import { describeError } from '../../src/ui/errors';
import { h } from 'preact';
import { byTestId } from './mini_dom';
import { mount, unmount } from './screen';
import { Diagnostic } from '../../src/areas/subagents/SubagentChangeDialog';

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
    expect(describeError(api('internal', 'The desktop runtime is not part of this build')).message).toBe(
      'Corvane 未能完成这一步。请重试；如果一直失败，请连同“详情”中的代码一起报告。',
    );
    expect(describeError(known).message).toBe('智能体在这个技能的位置上已有自己的内容。打开该技能，决定保留哪一个。');
    expect(describeError(unknown).message).toBe(t('error.default'));
  });

  it('says how much free space an intake refused for want of it needs, in both languages', () => {
    const refused = new CallError('apply_discovery_decisions', {
      kind: 'api',
      error: { code: 'insufficient_space', message: 'There is not enough free space for this intake.', retryable: false, field: '6000000' },
    });
    expect(describeError(refused).message).toContain('6.0 MB');
    language.value = 'zh-CN';
    expect(describeError(refused).message).toContain('6');
    expect(describeError(refused).message).not.toContain('{size}');
  });

  it('names the record of extensions that could not be read or understood, in both languages', () => {
    const registry = '/home/ana/.local/share/corvane/extensions/registry.json';
    const refusal = (code: string, field?: string) =>
      new CallError('extensions_snapshot', { kind: 'api', error: { code, message: 'x', retryable: false, ...(field === undefined ? {} : { field }) } });
    for (const code of ['extension_state_invalid', 'extension_io']) {
      language.value = 'en';
      expect(describeError(refusal(code, registry)).message).toContain(registry);
      expect(describeError(refusal(code)).message).toBe(t(`error.${code}` as MessageKey));
      language.value = 'zh-CN';
      expect(describeError(refusal(code, registry)).message).toContain(registry);
      expect(describeError(refusal(code, registry)).message).not.toContain('{name}');
    }
    language.value = 'en';
    expect(describeError(refusal('extension_io', registry)).message).not.toMatch(/^The extensions could not/);
  });

  it('says what a repository that could not be read answered, where its server said, in both languages', () => {
    const failed = (field?: string) =>
      new CallError('refresh_sources', { kind: 'api', error: { code: 'network', message: 'network: x', retryable: true, ...(field === undefined ? {} : { field }) } });
    for (const shown of ['en', 'zh-CN'] as const) {
      language.value = shown;
      for (const reason of ['sign_in_required', 'repository_not_found', 'certificate_untrusted', 'repository_empty', 'server_error']) {
        expect(describeError(failed(reason)).message).toBe(t(`error.network.${reason}` as MessageKey));
      }
      expect(describeError(failed()).message).toBe(t('error.network'));
      expect(describeError(failed('something_new')).message).toBe(t('error.network'));
    }
  });

  it('says how many files an intake refused for want of file slots makes, in both languages', () => {
    const refused = new CallError('apply_discovery_decisions', {
      kind: 'api',
      error: { code: 'insufficient_file_slots', message: 'The disk that holds the library has no room for more files.', retryable: false, field: '1234' },
    });
    expect(describeError(refused).message).toBe(t('error.insufficient_file_slots', { count: '1,234' }));
    expect(describeError(refused).message).not.toContain('free space');
    language.value = 'zh-CN';
    expect(describeError(refused).message).toContain('1,234');
    expect(describeError(refused).message).not.toContain('{count}');
  });

  it('names the skill a backup or the cloud library cannot hold, in both languages, and keeps the general sentence without one', () => {
    const refusal = (field?: string) =>
      new CallError('export_account_backup', {
        kind: 'api',
        error: { code: 'snapshot_invalid', message: 'Resolve invalid account objects or references before exporting the account snapshot.', retryable: false, ...(field === undefined ? {} : { field }) },
      });
    expect(describeError(refusal('cloned-skill')).message).toMatch(/^The skill “cloned-skill” cannot be put in a backup/);
    expect(describeError(refusal()).message).toBe(t('error.snapshot_invalid'));
    language.value = 'zh-CN';
    expect(describeError(refusal('cloned-skill')).message).toMatch(/^技能“cloned-skill”无法放入备份/);
    expect(describeError(refusal()).message).not.toContain('{name}');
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

  it('has a sentence in both languages for every code a skill change, a subagent, a found skill, an agent\'s answer or a source carries', () => {
    const source = (path: string) => readFileSync(fileURLToPath(new URL(`../../../${path}`, import.meta.url)), 'utf8');
    // The quoted codes between a marker and the end of its list.
    const listed = (text: string, marker: string, end = '};') => {
      const start = text.indexOf(marker);
      expect(start, marker).toBeGreaterThanOrEqual(0);
      return [...text.slice(start, text.indexOf(end, start)).matchAll(/"([a-z_]+)"/g)].map((found) => found[1]);
    };
    const store = listed(source('libs/catalog/include/corvane/catalog/errors/skills_action_error.hpp'), 'k_known_store_codes');
    const subagent = listed(source('libs/subagents/src/subagent_codes.cpp'), 'k_kept_store_codes');
    const contentRead = listed(source('libs/discovery/src/snapshot/discovery_snapshot.cpp'), 'k_codes');
    // An agent's answer that failed: as a translation's item, and under the prefix of a
    // subagent's drafted description.
    const invocation = listed(source('libs/base/include/corvane/base/agent_invocation.hpp'), 'agent_invocation_error_code(', '\n}\n');
    const itemFailures = listed(source('libs/discovery/include/corvane/discovery/text_jobs/description_job_service.hpp'), 'k_item_invalid_output', '\n\n');
    const sources = [
      'cache_cleanup_failed', 'history_index_unavailable', 'invalid_ignore_rule', 'project_normalization_failed', 'refresh_interrupted',
      'unsupported_path', 'git_argument_refused', 'process_observer_failed', 'source_management_not_supported', 'skill_removal_failed',
      'system_root_unavailable', 'configuration_export_not_supported', 'configuration_restore_not_supported',
      'configuration_version_unsupported', 'invalid_saved_configuration', 'invalid_source_mapping', 'source_path_mapping_required',
      'invalid_provider_result', 'input_too_large', 'translation_interrupted', 'agent_safety_unverified',
    ];
    expect(store.length).toBeGreaterThan(20);
    expect(invocation).toContain('timed_out');
    const codes = [
      ...store, ...subagent, ...contentRead, ...invocation, ...itemFailures, ...sources,
      ...invocation.map((code) => `subagent_description_${code}`),
    ];
    for (const code of codes) {
      for (const [name, catalogue] of Object.entries(catalogues)) {
        expect((catalogue as Record<string, unknown>)[`error.${code}`], `${name} error.${code}`).toBeTruthy();
      }
    }
  });

  it('says what to do in every sentence of a code, not only what happened', () => {
    // A sentence of its own for a code is two sentences at least, or one that asks for
    // something; only a refusal that changed nothing says no more than what happened.
    const onlyWhatHappened = new Set(['error.code', 'error.details', 'error.operation_not_supported', 'error.source_management_not_supported']);
    const asks = /\b(try|choose|check|look|open|install|enable|update|wait|start|refresh|sign|remove|take|apply|give|grant|finish|keep|put|report|type|write|shorten|correct|fix|move|rename|undo|add|settle|make|restore|save|use|synchronize|review|change|free|contact|turn|forget|enter|decide|compare|confirm|quit|read|close|reinstall|unlock|set)\b/i;
    for (const [key, text] of Object.entries(catalogues.en)) {
      if (!key.startsWith('error.') || onlyWhatHappened.has(key) || typeof text !== 'string') continue;
      const sentences = text.split(/(?<=[.!?])\s+/).filter(Boolean);
      expect(sentences.length > 1 || asks.test(text), `${key}: ${text}`).toBe(true);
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
      'The account service is not available right now: it could not be reached, or it is busy or down. Check your connection, or try again in a few minutes. If it lasts, check that this computer’s date and time are right, and whether the network you are on (a company proxy, say) stands between Corvane and secure sites.',
    );
  });

  it('says more than the default text and the bare code', () => {
    expect(describeError(api('busy', 'The operation could not be completed.', true))).toEqual({
      code: 'busy',
      message: 'Corvane is finishing another change. Try again in a moment.',
      retryable: true,
    });
    expect(describeError(api('settings_busy', 'settings_busy')).message).toBe(
      'The settings are being changed. Try again.',
    );
    // The back end's default text says nothing the page's own does not say better.
    expect(describeError(api('other_provider_code', 'The operation could not be completed.')).message).toBe(t('error.default'));
  });

  it('never shows a refusal text or an unknown answer', () => {
    const refused = new CallError('remove_source', {
      kind: 'refused',
      text: 'invalid args `confirmed` for command `remove_source`: invalid type: string "true", expected a boolean',
    });
    expect(describeError(refused).code).toBe('invalid_request');
    expect(describeError(refused).message).not.toContain('invalid args');
    expect(describeError(new Error('stack here')).message).toBe(t('error.default'));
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
    // A data folder that cannot be written is named, with what to do, not sent to the free space.
    const unwritable = { code: 'data_folder_unwritable', message: 'The data folder cannot be written.', retryable: false, field: '/media/usb/corvane' };
    expect(describeError(unwritable).message).toContain('Corvane 无法写入它的数据文件夹 /media/usb/corvane');
    language.value = 'en';
    expect(describeError(unwritable).message).toContain('Corvane cannot write to its data folder /media/usb/corvane');
    expect(describeError(unwritable).message).not.toContain('free space');
  });

  it('shows an error value carried inside a result', () => {
    expect(describeError({ code: 'network', message: 'The source could not be reached.', retryable: true })).toEqual({
      code: 'network',
      message: 'The source could not be reached. Check your connection and the address, then try again.',
      retryable: true,
    });
  });

  it("words an agent extension's note about a subagent, and keeps the code of one it does not know under the details", async () => {
    const known = await mount(h(Diagnostic, { code: 'subagent_native_load_unverified' }));
    expect(known.textContent).toBe(t('subagentDiagnostic.subagent_native_load_unverified'));
    expect(byTestId('error-code', known)).toBeNull();
    await unmount(known);
    const unknown = await mount(h(Diagnostic, { code: 'subagent_some_new_note' }));
    const said = byTestId('subagent-diagnostic', unknown)!;
    expect(said.textContent.startsWith(t('subagentDiagnostic.other'))).toBe(true);
    expect(byTestId('error-code', unknown)!.textContent).toBe(t('error.code', { code: 'subagent_some_new_note' }));
    await unmount(unknown);
  });
});
