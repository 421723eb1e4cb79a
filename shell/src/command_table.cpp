#include "corvane/shell/command_table.hpp"

#include <algorithm>
#include <array>

namespace corvane::shell {
namespace {

using enum ArgType;
constexpr auto S = CommandKind::synchronous;
constexpr auto A = CommandKind::asynchronous;
constexpr auto gate = RuntimeAccess::gate;
constexpr auto builds = RuntimeAccess::builds;
constexpr auto no_runtime = RuntimeAccess::none;

template <std::size_t N>
using Args = std::array<ArgSpec, N>;

constexpr Args<0> k_none{};
constexpr Args<1> k_enabled{{{"enabled", flag}}};
constexpr Args<1> k_request_id{{{"requestId", text}}};
constexpr Args<1> k_reference{{{"reference", whole_number}}};
constexpr Args<1> k_change{{{"change", settings_change}}};
constexpr Args<2> k_language_revision{
    {{"language", enumeration, "ResolvedLanguage"}, {"revision", whole_number}}};
constexpr Args<1> k_maintenance_target_args{{{"target", enumeration, "MaintenanceTarget"}}};
constexpr Args<1> k_optional_agent_id{{{"agentId", optional_text}}};
constexpr Args<1> k_center_id{{{"centerId", text}}};
constexpr Args<2> k_id_agent_id{{{"id", text}, {"agentId", text}}};
constexpr Args<2> k_id_hidden{{{"id", text}, {"hidden", flag}}};
constexpr Args<1> k_skill_application_request{{{"request", record, "SkillApplicationRequest"}}};
constexpr Args<3> k_command_skill_application{
    {{"centerId", text}, {"agentId", text}, {"command", enumeration, "SkillApplicationCommand"}}};
constexpr Args<1> k_operation_id{{{"operationId", text}}};
constexpr Args<2> k_center_confirmation{{{"centerId", text}, {"confirmation", text}}};
constexpr Args<2> k_center_version{{{"centerId", text}, {"versionId", text}}};
constexpr Args<2> k_center_agent{{{"centerId", text}, {"agentId", text}}};
constexpr Args<3> k_preview_agent_conflict{
    {{"centerId", text}, {"agentId", text}, {"candidateItemId", optional_text}}};
constexpr Args<1> k_agent_conflict_request{{{"request", record, "AgentConflictRequest"}}};
constexpr Args<1> k_item_id{{{"itemId", text}}};
constexpr Args<3> k_center_agent_original{
    {{"centerId", text}, {"agentId", text}, {"originalId", text}}};
constexpr Args<1> k_restore_agent_original{{{"request", record, "RestoreAgentOriginalRequest"}}};
constexpr Args<1> k_export_agent_original{{{"request", record, "ExportAgentOriginalRequest"}}};
constexpr Args<2> k_discover_sources{{{"providerId", text}, {"directory", optional_text}}};
constexpr Args<3> k_refresh_sources{{{"providerId", optional_text},
                                     {"sourceId", optional_text},
                                     {"sourceIds", optional_text_list}}};
constexpr Args<2> k_add_source{{{"providerId", text}, {"input", source_input}}};
constexpr Args<2> k_add_sources{{{"providerId", text}, {"inputs", source_input_list}}};
constexpr Args<2> k_remove_source{{{"sourceId", text}, {"confirmed", flag}}};
constexpr Args<1> k_source_id{{{"sourceId", text}}};
constexpr Args<2> k_prepare_source_directory{{{"sourceId", text}, {"itemId", optional_text}}};
constexpr Args<1> k_decision_changes{{{"changes", decision_change_list}}};
constexpr Args<2> k_set_discovery_decisions{
    {{"changes", decision_change_list}, {"confirmation", optional_text}}};
constexpr Args<3> k_resolve_discovery_conflict{{{"itemId", text},
                                                {"resolution", enumeration, "ConflictResolution"},
                                                {"newName", optional_text}}};
constexpr Args<4> k_start_source_description{
    {{"operationId", text}, {"sourceId", text}, {"targetLanguage", text}, {"agentId", text}}};
constexpr Args<4> k_save_source_description_draft{{{"sourceId", text},
                                                   {"text", text},
                                                   {"targetLanguage", text},
                                                   {"expectedRevision", optional_whole_number}}};
constexpr Args<2> k_source_expected_revision{
    {{"sourceId", text}, {"expectedRevision", whole_number}}};
constexpr Args<4> k_start_description_translation{
    {{"operationId", text}, {"itemIds", text_list}, {"targetLanguage", text}, {"agentId", text}}};
constexpr Args<3> k_save_description_translation_draft{
    {{"itemId", text}, {"text", text}, {"expectedRevision", whole_number}}};
constexpr Args<2> k_item_expected_revision{{{"itemId", text}, {"expectedRevision", whole_number}}};
constexpr Args<1> k_subagent_request{{{"request", record, "SubagentRequest"}}};
constexpr Args<1> k_description_draft_request{{{"request", record, "DescriptionDraftRequest"}}};
constexpr Args<3> k_set_extension_enabled{
    {{"id", text}, {"enabled", flag}, {"revision", whole_number}}};
constexpr Args<3> k_grant_extension{
    {{"id", text}, {"granted", text_list}, {"revision", whole_number}}};
constexpr Args<2> k_id_revision{{{"id", text}, {"revision", whole_number}}};
constexpr Args<1> k_path{{{"path", path}}};
constexpr Args<3> k_commit_extension_install{
    {{"path", path}, {"preview", record, "InstallPreview"}, {"granted", text_list}}};
constexpr Args<2> k_login_account{{{"deviceName", optional_text}, {"language", text}}};
constexpr Args<1> k_language_text{{{"language", text}}};
constexpr Args<2> k_preview_account_sync_conflicts{
    {{"resolutions", conflict_resolution_list}, {"mappings", mapping_object}}};
constexpr Args<1> k_sync_conflict_request{{{"request", record, "SnapshotSyncConflictRequest"}}};
constexpr Args<1> k_mappings{{{"mappings", mapping_object}}};
constexpr Args<1> k_sync_review_request{{{"request", record, "SnapshotSyncReviewRequest"}}};
constexpr Args<1> k_cursor{{{"cursor", text}}};
constexpr Args<2> k_revision_mappings{{{"revision", text}, {"mappings", mapping_object}}};
constexpr Args<2> k_revision_request{
    {{"revision", text}, {"request", record, "SnapshotSyncReviewRequest"}}};
constexpr Args<1> k_backup_folder{{{"folder", record, "SnapshotBackupFolder"}}};
constexpr Args<2> k_preview_account_backup{{{"source", path}, {"mappings", mapping_object}}};
constexpr Args<1> k_backup_import_request{{{"request", record, "SnapshotBackupImportRequest"}}};

constexpr std::array<CommandSpec, k_command_count> k_commands{{
    // Start-up, window and navigation
    {"desktop_interface_ready", S, no_runtime, k_none},
    {"desktop_interface_failed", S, no_runtime, k_none},
    {"desktop_presentation_context", S, gate, k_none},
    {"set_navigation_guard", S, no_runtime, k_enabled},
    {"complete_navigation_leave", S, no_runtime, k_request_id},
    {"ui_contributions", A, builds, k_none},
    {"initialize_settings", A, builds, k_none},
    // Git start-up
    {"git_startup_snapshot", S, gate, k_none},
    {"skip_git_startup", S, gate, k_none},
    {"open_git_installation_page", S, gate, k_none},
    {"initialize_git_startup", A, gate, k_none},
    {"recheck_git_startup", A, gate, k_none},
    {"open_git_startup", A, gate, k_none},
    {"install_recommended_git", A, gate, k_reference},
    // Settings, product and maintenance
    {"settings_snapshot", A, gate, k_none},
    {"change_setting", A, gate, k_change},
    {"sync_desktop_language", A, no_runtime, k_language_revision},
    {"product_information", A, no_runtime, k_none},
    {"check_updates", A, gate, k_none},
    {"open_update_website", S, no_runtime, k_none},
    {"open_maintenance", A, no_runtime, k_maintenance_target_args},
    // Skills library
    {"skills_snapshot", A, gate, k_optional_agent_id},
    {"skill_detail", S, gate, k_center_id},
    {"install_builtin_skill", A, gate, k_id_agent_id},
    {"set_builtin_skill_hidden", A, gate, k_id_hidden},
    {"set_skill_applications", A, gate, k_skill_application_request},
    {"command_skill_application", A, gate, k_command_skill_application},
    {"skill_application_operation", S, gate, k_operation_id},
    {"remove_skill", A, gate, k_center_confirmation},
    {"preview_skill_removal", S, gate, k_center_id},
    {"restore_skill_version", A, gate, k_center_version},
    {"save_skill_local_content", A, gate, k_center_id},
    {"check_skill_source", A, gate, k_center_id},
    {"sync_skill_source", A, gate, k_center_confirmation},
    {"preview_source_conflict", S, gate, k_center_id},
    {"recover_managed_state", A, gate, k_none},
    {"reveal_skill_location", A, gate, k_center_agent},
    // Agent content
    {"preview_agent_conflict", A, gate, k_preview_agent_conflict},
    {"resolve_agent_conflict", A, gate, k_agent_conflict_request},
    {"compare_agent_content", A, gate, k_center_agent},
    {"compare_discovery_content", A, gate, k_item_id},
    {"preview_agent_original_restore", A, gate, k_center_agent_original},
    {"restore_agent_original", A, gate, k_restore_agent_original},
    {"export_agent_original", A, gate, k_export_agent_original},
    // Sources and discovery
    {"source_providers", S, gate, k_none},
    {"discovery_snapshot", S, gate, k_none},
    {"discover_sources", A, gate, k_discover_sources},
    {"refresh_sources", A, gate, k_refresh_sources},
    {"add_source", A, gate, k_add_source},
    {"add_sources", A, gate, k_add_sources},
    {"remove_source", A, gate, k_remove_source},
    {"cancel_source_operation", S, gate, k_operation_id},
    {"source_operation_status", S, gate, k_operation_id},
    {"source_operation_preview", S, gate, k_operation_id},
    {"open_source_browser", A, gate, k_source_id},
    {"open_source_directory", A, gate, k_source_id},
    {"source_browser_address", A, gate, k_source_id},
    {"prepare_source_directory", A, gate, k_prepare_source_directory},
    {"source_update_results", A, gate, k_operation_id},
    {"preview_discovery_decisions", A, gate, k_decision_changes},
    {"set_discovery_decisions", A, gate, k_set_discovery_decisions},
    {"resolve_discovery_conflict", A, gate, k_resolve_discovery_conflict},
    // Source descriptions and description translation
    {"start_source_description", A, gate, k_start_source_description},
    {"cancel_source_description", A, gate, k_operation_id},
    {"source_description_operation", A, gate, k_operation_id},
    {"save_source_description_draft", A, gate, k_save_source_description_draft},
    {"confirm_source_description", A, gate, k_source_expected_revision},
    {"discard_source_description_draft", A, gate, k_source_expected_revision},
    {"description_translation_agents", S, gate, k_none},
    {"start_description_translation", A, gate, k_start_description_translation},
    {"description_translation_operation", S, gate, k_operation_id},
    {"cancel_description_translation", S, gate, k_operation_id},
    {"save_description_translation_draft", A, gate, k_save_description_translation_draft},
    {"confirm_description_translation", A, gate, k_item_expected_revision},
    {"discard_description_translation_draft", A, gate, k_item_expected_revision},
    // Subagents
    {"subagents_snapshot", A, gate, k_none},
    {"preview_subagent", A, gate, k_subagent_request},
    {"command_subagent", A, gate, k_subagent_request},
    {"subagent_operation", S, gate, k_operation_id},
    {"subagent_description_agents", S, gate, k_none},
    {"subagent_description_draft", A, gate, k_description_draft_request},
    {"cancel_subagent_description_draft", S, gate, k_request_id},
    // Extensions
    {"extension_snapshot", A, gate, k_none},
    {"set_extension_enabled", A, gate, k_set_extension_enabled},
    {"grant_extension", A, gate, k_grant_extension},
    {"remove_extension", A, gate, k_id_revision},
    {"restore_bundled_extension", A, gate, k_id_revision},
    {"preview_extension_install", A, gate, k_path},
    {"commit_extension_install", A, gate, k_commit_extension_install},
    // Account and cloud sync
    {"account_view", A, gate, k_none},
    {"login_account", A, gate, k_login_account},
    {"cancel_account_login", A, gate, k_none},
    {"reopen_account_login", A, gate, k_none},
    {"logout_account", A, gate, k_none},
    {"recheck_account", A, gate, k_none},
    {"acquire_account_sync", A, gate, k_none},
    {"reset_account_credentials", A, gate, k_none},
    {"recover_account_credentials", A, gate, k_none},
    {"open_account_website", A, gate, k_language_text},
    {"synchronize_account", A, gate, k_none},
    {"account_sync_status", A, gate, k_none},
    {"preview_account_sync_conflicts", A, gate, k_preview_account_sync_conflicts},
    {"apply_account_sync_conflicts", A, gate, k_sync_conflict_request},
    {"preview_account_sync_review", A, gate, k_mappings},
    {"apply_account_sync_review", A, gate, k_sync_review_request},
    {"account_history_page", A, gate, k_cursor},
    {"preview_account_history_restore", A, gate, k_revision_mappings},
    {"apply_account_history_restore", A, gate, k_revision_request},
    // Backup
    {"export_account_backup", A, gate, k_backup_folder},
    {"preview_account_backup", A, gate, k_preview_account_backup},
    {"import_account_backup", A, gate, k_backup_import_request},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return k_commands; }

const CommandSpec* find_command(std::string_view name) {
  // string_view equality compares the length first, then the bytes: no prefix, no folding.
  auto found = std::find_if(k_commands.begin(), k_commands.end(),
                            [name](const CommandSpec& spec) { return spec.name == name; });
  return found == k_commands.end() ? nullptr : &*found;
}

}  // namespace corvane::shell
