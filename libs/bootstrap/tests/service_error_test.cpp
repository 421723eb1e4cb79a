/*
 * Checks how failures from the program's services become a ServiceError with a code and a retry
 * flag, and then the PublicError that the page is given. Small helpers wrap an inner error in its
 * ServiceError kind, sometimes through two layers, so that a case fits on a line. A large table
 * covers the plain mapping from error to code, sentence and flag. The tests after it cover the
 * details a public form may carry, such as fields, progress, conflicts, blocked agents and
 * protection receipts, and how wrappers combine them. A rule that runs through them all is that
 * inner texts stay inside.
 */
#include "corvane/bootstrap/service_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/bootstrap/public_error.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"

namespace corvane::bootstrap {
namespace service_error_test {

using membership_sync::AccountImportError;
using membership_sync::SnapshotCaptureError;
using membership_sync::SnapshotSyncError;
using membership_sync::SnapshotSyncStepError;
using sync_contracts::SnapshotAcceptance;

// The helpers down to the receipts only wrap: they add no detail of their own, so what a test sees
// in the public form comes from the inner error or from the mapping.
ServiceError store(StateStoreError error) { return ServiceError::Store{std::move(error)}; }

ServiceError library(LibraryError error) { return ServiceError::Library{std::move(error)}; }

ServiceError extension(ExtensionError error) { return ServiceError::Extension{std::move(error)}; }

using SLE = SourceLifecycleError;
ServiceError source(SLE error) { return ServiceError::Source{std::move(error)}; }
// Builds a provider failure inside a source management error, without the outer ServiceError,
// because a SourceOperation takes that inner form directly.
SLE provider_error(std::string code, bool retryable,
                   std::optional<std::string> field = std::nullopt) {
  // The fixed text plays the part of a provider's private message; the mapping must replace it
  // with the sentence that belongs to the code.
  auto error = SourceProviderError::make(code, "internal text", retryable);
  error.field = std::move(field);
  return SLE::provider(std::move(error));
}
// The retry flag is what the provider claims, and the mapping may overrule it for codes that have
// a fixed rule.
ServiceError provider(std::string code, bool retryable,
                      std::optional<std::string> field = std::nullopt) {
  return source(provider_error(std::move(code), retryable, std::move(field)));
}

ServiceError discovery(DiscoveryError error) { return ServiceError::Discovery{std::move(error)}; }

ServiceError action(SkillsActionError error) {
  return ServiceError::SkillsAction{std::move(error)};
}
// Managed state errors reach a ServiceError only through a skill action here, so two layers have
// to be looked through to find the code.
ServiceError managed(lifecycle::ManagedStateError error) {
  return action(SkillsActionError::managed_state(std::move(error)));
}

// Only the kind is set. The skill's name and the lists of refused skills stay empty, so the public
// form has nothing to put in `field`.
SnapshotCaptureError capture_error(SnapshotCaptureError::Kind kind) {
  return SnapshotCaptureError{.kind = kind};
}
ServiceError content(SnapshotCaptureError::Kind kind) {
  return ServiceError::SnapshotContent{capture_error(kind)};
}

// Exports, captures and imports all travel as a step of a backup, which makes this the common
// outer layer for them.
ServiceError backup(SnapshotSyncStepError error) {
  return ServiceError::SnapshotBackup{std::move(error)};
}
// An import is wrapped twice, first as a backup step without a receipt and then as a ServiceError.
// Tests that need a receipt build the step themselves.
ServiceError import(AccountImportError error) {
  return backup(SnapshotSyncStepError::import(std::move(error)));
}
// Shorthand for the kinds that carry no data. The explicit construction picks the other overload,
// so the call does not recurse.
ServiceError import(AccountImportError::Kind kind) { return import(AccountImportError(kind)); }

// Equal on every call, so a test can compare a result with a fresh one instead of keeping the
// first.
SnapshotImportProtectionReceipt local_backup_receipt() {
  return SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::LocalBackup{
      "/home/u/backup", {3, 100, std::string(64, 'a')}}};
}
// Holds the other alternative of the receipt, so where two receipts compete a test can tell from
// the result which one was kept.
SnapshotImportProtectionReceipt cloud_receipt() {
  return SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::CloudVersion{
      std::string(40, 'b'), SnapshotAcceptance{std::string(40, 'c'), std::string(64, 'd')}}};
}

// A row of the mapping table: the error, and the code and retry flag expected both from the error
// itself and from its public form.
struct MappingCase {
  const char* name;
  ServiceError error;
  const char* code;
  bool retryable;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of MappingCase.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }

class ServiceErrorMapping : public ::testing::TestWithParam<MappingCase> {};

// The flag is read twice, from the error and from its public form, and the two must agree for
// every row of the table.
TEST_P(ServiceErrorMapping, GivesCodeMessageAndRetryFlag) {
  const auto& c = GetParam();
  EXPECT_EQ(c.error.code(), c.code);
  EXPECT_EQ(c.error.is_retryable(), c.retryable);
  PublicError form = public_error(c.error);
  EXPECT_EQ(form.code, c.code);
  // The sentence is looked up by code and not spelled out, so a row whose code has no sentence of
  // its own passes with the default one.
  EXPECT_EQ(form.message, public_message(c.code));
  EXPECT_EQ(form.retryable, c.retryable);
}

using SE = StateStoreError;
using LE = LibraryError;
using EE = ExtensionError;
using SAE = SkillsActionError;
using MSE = lifecycle::ManagedStateError;
using CK = SnapshotCaptureError::Kind;
using IK = AccountImportError::Kind;
using Step = SnapshotSyncStepError;

// Rows give name, error, code and retry flag; names must be unique, as they become test names. The
// code can overrule a source's flag: "busy" marked final is still retryable, and "state_failed"
// marked retryable is still final. Codes without such a rule keep the provider's flag, so
// "provider_specific" is retryable from a provider and final when coded. Errors wrapped by
// protected_by are tested on their own further down, because there the error and its public form
// may disagree on the flag.
const MappingCase k_cases[] = {
    // The state store.
    {"StoreUnsupported", store(SE::unsupported_schema_version(2)), "unsupported_state", false},
    {"StoreBusy", store(SE::busy()), "busy", true},
    {"StoreUnreadable", store(SE::unreadable("x")), "state_failed", false},
    {"StoreDatabase", store(SE::database(persistence::DatabaseError::query_returned_no_rows())),
     "state_failed", false},
    // SQLITE_BUSY (5) inside a database failure is the store being busy.
    {"StoreDatabaseBusy", store(SE::database(persistence::DatabaseError::sqlite(5, 5, "locked"))),
     "busy", true},
    {"StoreFileSystem", store(SE::filesystem("x")), "state_failed", false},
    {"StoreRecoveryFailed", store(SE::recovery_failed("x")), "state_failed", false},
    {"StoreIncomplete", store(SE::incomplete_mutations(2)), "state_incomplete", false},
    // The library.
    {"LibraryInactive", library(LE::agent_extensions_inactive({"codex"})),
     "agent_extension_inactive", false},
    {"LibraryBusy", library(LE::busy()), "busy", true},
    {"LibraryContentConflict", library(LE::content_conflict("a", "b")), "library_failed", false},
    {"LibraryNameConflict", library(LE::name_conflict("a", "b")), "skill_name_conflict", false},
    {"LibraryAlreadyManaged", library(LE::already_managed("i", "s")), "library_failed", false},
    {"LibraryInvalidBundle", library(LE::invalid_bundle("rule")), "library_failed", false},
    {"LibraryArtifact", library(LE::artifact("x")), "library_failed", false},
    {"LibraryRepository", library(LE::repository("x")), "library_failed", false},
    {"LibraryRemovalFailed", library(LE::removal_failed("target_occupied", "held")),
     "target_occupied", false},
    {"LibraryIo", library(LE::io({})), "library_failed", false},
    // Extensions.
    {"ExtensionIo", extension(EE::io("x")), "extension_io", false},
    {"ExtensionPackage",
     extension(EE::package_invalid(extension_runtime::PackageError::invalid_package("x"))),
     "extension_package_invalid", false},
    {"ExtensionState", extension(EE::state_invalid("x")), "extension_state_invalid", false},
    {"ExtensionAgentRequired", extension(EE::agent_required()), "extension_agent_required", false},
    {"ExtensionStale", extension(EE::stale_revision()), "extension_stale_revision", false},
    {"ExtensionNotFound", extension(EE::not_found()), "extension_not_found", false},
    {"ExtensionIdConflict", extension(EE::id_conflict()), "extension_id_conflict", false},
    {"ExtensionPermission", extension(EE::permission_required()), "extension_permission_required",
     false},
    {"ExtensionPreview", extension(EE::preview_expired()), "extension_preview_expired", false},
    // Source management.
    {"SourcePersistence", source(SLE::persistence("x")), "state_failed", false},
    {"SourceContract", source(SLE::provider_contract("x")), "provider_contract", false},
    {"SourceProviderNotFound", source(SLE::provider_not_found("x")), "provider_not_found", false},
    {"SourceProviderUnavailable", source(SLE::provider_unavailable("x")), "provider_unavailable",
     false},
    {"SourceNotFound", source(SLE::source_not_found("x")), "source_not_found", false},
    {"SourceNotSupported", source(SLE::operation_not_supported("x")), "operation_not_supported",
     false},
    // A retry is the provider's to allow; source management's own coded failures are final
    // unless their code says busy.
    {"SourceProviderRetryable", provider("source_locked", true), "source_locked", true},
    {"SourceCodedFinal", source(SLE::coded("source_locked", "x")), "source_locked", false},
    {"SourceCodedBusy", source(SLE::coded("busy", "x")), "busy", true},
    {"SourceLibraryBusy", source(SLE::library(LE::busy())), "busy", true},
    {"SourceLibraryNameConflict", source(SLE::library(LE::name_conflict("a", "b"))),
     "skill_name_conflict", false},
    {"SourceLibraryRepository", source(SLE::library(LE::repository("x"))), "library_failed", false},
    {"ProviderNetworkRetryable", provider("network", true), "network", true},
    {"ProviderBusyNotRetryableIsRetryable", provider("busy", false), "busy", true},
    {"ProviderStateFailedRetryableIsFinal", provider("state_failed", true), "state_failed", false},
    {"ProviderConfirmationRetryableIsFinal", provider("confirmation_required", true),
     "confirmation_required", false},
    {"ProviderAccountBusyIsRetryable", provider("account_busy", false), "account_busy", true},
    {"SourceOperationProvider",
     ServiceError::SourceOperation{"op-1", provider_error("provider_specific", true)},
     "provider_specific", true},
    {"SourceOperationCoded",
     ServiceError::SourceOperation{"op-1", SLE::coded("provider_specific", "x")},
     "provider_specific", false},
    // Discovery.
    {"DiscoveryInactive", discovery(DiscoveryError::agent_extensions_inactive({"codex"})),
     "agent_extension_inactive", false},
    {"DiscoveryConfirmation", discovery(DiscoveryError::confirmation_required()),
     "confirmation_required", false},
    {"DiscoveryPreviewStale", discovery(DiscoveryError::preview_stale()), "preview_stale", false},
    {"DiscoveryCoded", discovery(DiscoveryError::item_failed("item-1", "cancelled", "x")),
     "cancelled", false},
    {"DiscoveryNameConflict", discovery(DiscoveryError::name_conflict({})), "skill_name_conflict",
     false},
    {"DiscoveryOperationFailed", discovery(DiscoveryError::batch_failed({}, "x")),
     "operation_failed", false},
    {"DiscoveryShortOfSpace", discovery(DiscoveryError::batch_short_of_space({}, "x", 6)),
     "insufficient_space", false},
    // Skill actions.
    {"ActionInactive", action(SAE::blocked_agents({"codex"})), "agent_extension_inactive", false},
    {"ActionSkillNotFound", action(SAE::skill_not_found("c")), "skill_not_found", false},
    {"ActionAgentNotFound", action(SAE::agent_not_found("a")), "agent_not_found", false},
    {"ActionStateFailed", action(SAE::state_failed("x")), "state_failed", false},
    {"ManagedBusy", managed(MSE::busy()), "busy", true},
    {"ManagedSourceCheckStale", managed(MSE::stale()), "source_check_stale", false},
    {"ManagedRecovery", managed(MSE::recovery_required()), "state_incomplete", false},
    {"ManagedUnsupported", managed(MSE::unsupported_version()), "unsupported_state", false},
    {"ManagedFailed", managed(MSE::failed("x")), "state_failed", false},
    {"ActionUnavailable", action(SAE::unavailable("action_unavailable", "m")), "action_unavailable",
     false},
    {"ActionOperationFailed", action(SAE::failed("target_occupied", "m")), "target_occupied",
     false},
    // Subagents.
    {"SubagentTableCode", ServiceError::Subagent{"subagent_not_found"}, "subagent_not_found",
     false},
    {"SubagentOwnCode", ServiceError::Subagent{"subagent_storage_failed"},
     "subagent_storage_failed", false},
    // Settings.
    {"SettingsRead", ServiceError::Settings{SettingsErrorKind::read_failed}, "settings_read_failed",
     false},
    {"SettingsSave", ServiceError::Settings{SettingsErrorKind::save_failed}, "settings_save_failed",
     false},
    {"SettingsBusy", ServiceError::Settings{SettingsErrorKind::busy}, "settings_busy", true},
    {"SettingsStale", ServiceError::Settings{SettingsErrorKind::stale}, "settings_stale", false},
    {"SettingsSystem", ServiceError::Settings{SettingsErrorKind::system_unavailable},
     "settings_system_unavailable", false},
    {"SettingsReconcile", ServiceError::Settings{SettingsErrorKind::reconcile_required},
     "settings_reconcile_required", false},
    {"SettingsInvalid", ServiceError::Settings{SettingsErrorKind::invalid_value},
     "settings_invalid_value", false},
    // Translation.
    {"TranslationCandidate", ServiceError::Translation{DescriptionJobError::candidate_not_found},
     "translation_candidate_not_found", false},
    {"TranslationDescription",
     ServiceError::Translation{DescriptionJobError::description_unavailable},
     "translation_description_unavailable", false},
    {"TranslationSource", ServiceError::Translation{DescriptionJobError::source_unavailable},
     "translation_source_unavailable", false},
    {"TranslationAgent", ServiceError::Translation{DescriptionJobError::agent_unavailable},
     "translation_agent_unavailable", false},
    {"TranslationBusy", ServiceError::Translation{DescriptionJobError::busy}, "translation_busy",
     false},
    {"TranslationStale", ServiceError::Translation{DescriptionJobError::stale}, "translation_stale",
     false},
    {"TranslationMismatch", ServiceError::Translation{DescriptionJobError::request_mismatch},
     "translation_request_mismatch", false},
    {"TranslationInvalid", ServiceError::Translation{DescriptionJobError::invalid_result},
     "translation_invalid_result", false},
    {"TranslationStorage", ServiceError::Translation{DescriptionJobError::storage_failed},
     "translation_storage_failed", false},
    // Snapshot content.
    {"ContentBusy", content(CK::Busy), "busy", true},
    {"ContentRecovery", content(CK::RecoveryRequired), "state_incomplete", false},
    {"ContentFailed", content(CK::Failed), "state_failed", false},
    {"ContentUnavailable", content(CK::ContentUnavailable), "snapshot_content_unavailable", false},
    {"ContentNotSaved", content(CK::ContentNotSaved), "snapshot_content_not_saved", false},
    {"ContentSourceConfiguration", content(CK::SourceConfigurationUnavailable),
     "snapshot_source_configuration_unavailable", false},
    {"ContentInvalid", content(CK::Invalid), "snapshot_invalid", false},
    // Backups.
    {"BackupFolderInvalid", backup(Step(Step::Kind::BackupFolderInvalid)),
     "snapshot_backup_folder_invalid", false},
    {"BackupConfirmation", backup(Step(Step::Kind::ConfirmationRequired)), "confirmation_required",
     false},
    {"BackupContent", backup(Step::capture(capture_error(CK::ContentNotSaved))),
     "snapshot_content_not_saved", false},
    {"BackupDestinationManaged",
     backup(Step::export_failure(Step::ExportFailure::DestinationManaged)),
     "snapshot_export_destination_managed", false},
    {"BackupDestinationExists",
     backup(Step::export_failure(Step::ExportFailure::DestinationExists)),
     "snapshot_export_destination_exists", false},
    {"BackupStorage", backup(Step::export_failure(Step::ExportFailure::StorageUnavailable)),
     "snapshot_backup_storage_unavailable", false},
    {"BackupUnreadable", backup(Step::export_failure(Step::ExportFailure::BackupUnreadable)),
     "snapshot_backup_invalid", false},
    {"BackupNotSnapshot", backup(Step::export_failure(Step::ExportFailure::BackupNotSnapshot)),
     "snapshot_backup_invalid", false},
    {"BackupSourceMapping", backup(Step(Step::Kind::SourceMappingInvalid)),
     "snapshot_source_mapping_invalid", false},
    // Imports.
    {"ImportAgentOriginal", import(IK::AgentOriginalRestoreRequired),
     "agent_original_restore_required", false},
    {"ImportBaselineInvalid", import(AccountImportError::baseline(SnapshotBaselineError::Invalid)),
     "snapshot_baseline_invalid", false},
    {"ImportBaselineStale", import(AccountImportError::baseline(SnapshotBaselineError::Stale)),
     "snapshot_baseline_stale", false},
    {"ImportBaselineBusy", import(AccountImportError::baseline(SnapshotBaselineError::SyncBusy)),
     "snapshot_sync_busy", true},
    {"ImportBaselineStorage",
     import(AccountImportError::baseline(SnapshotBaselineError::StorageUnavailable)),
     "snapshot_baseline_storage_unavailable", false},
    {"ImportInactive", import(AccountImportError::agent_extensions_inactive({"codex"})),
     "agent_extension_inactive", false},
    {"ImportDeviceConflict", import(IK::DeviceConflict), "snapshot_import_device_conflict", false},
    {"ImportSourceOperations", import(IK::SourceOperationsUnavailable),
     "snapshot_import_source_operations_unavailable", false},
    {"ImportStale", import(IK::Stale), "snapshot_import_stale", false},
    {"ImportSourceMapping", import(IK::SourceMappingConflict),
     "snapshot_import_source_mapping_conflict", false},
    {"ImportStateFailed", import(IK::StateFailed), "state_failed", false},
    {"ImportStateIncomplete", import(IK::StateIncomplete), "state_incomplete", false},
    {"ImportContent", import(AccountImportError::capture(capture_error(CK::Busy))), "busy", true},
    {"ProtectedImport",
     backup(Step::import(AccountImportError(IK::DeviceConflict), local_backup_receipt())),
     "snapshot_import_device_conflict", false},
    // The runtime's own codes.
    {"Internal", ServiceError::internal(), "internal", false},
    {"RuntimeClosing", ServiceError::runtime_closing(), "runtime_closing", false},
    {"SourceRuntimeBusy", ServiceError::SourceRuntime{"source_busy:op-7"}, "source_busy", true},
    {"SourceRuntimeBareBusy", ServiceError::SourceRuntime{"source_busy"}, "state_failed", false},
    {"SourceRuntimeOther", ServiceError::SourceRuntime{"disk full"}, "state_failed", false},
    {"CodedOwnCode", ServiceError::coded("snapshot_sync_status_unavailable", "x"),
     "snapshot_sync_status_unavailable", false},
    {"CodedCaseSensitive", ServiceError::coded("Busy", "x"), "Busy", false},
};

// Runs the mapping test once for every row, so one wrong row fails alone and under its own name.
INSTANTIATE_TEST_SUITE_P(AllKinds, ServiceErrorMapping, ::testing::ValuesIn(k_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A code and the retry decision fixed for it.
struct RetryCase {
  const char* code;
  bool retryable;
};

// Looks at every listed code in three ways: the decision itself, a coded error, and a provider
// failure whose own flag says the opposite.
TEST(AccountSyncRetryDecision, FixedDecisionsBeatTheVariantRule) {
  // The ending of a code does not settle the matter: account_service_unavailable may be retried,
  // while snapshot_history_version_unavailable may not. That is why the codes are listed one by
  // one.
  const RetryCase cases[] = {
      {"account_busy", true},
      {"snapshot_git_busy", true},
      {"snapshot_sync_busy", true},
      {"snapshot_remote_busy", true},
      {"snapshot_git_transfer_busy", true},
      {"snapshot_sync_upload_deferred", true},
      {"account_service_unavailable", true},
      {"snapshot_remote_unavailable", true},
      {"snapshot_git_transfer_unavailable", true},
      {"invalid_sync_decisions", false},
      {"account_login_required", false},
      {"membership_device_limit", false},
      {"active_membership_required", false},
      {"account_exchange_interrupted", false},
      {"snapshot_sync_review_required", false},
      {"snapshot_resolution_duplicate", false},
      {"snapshot_sync_capacity_exceeded", false},
      {"snapshot_history_invalid_request", false},
      {"snapshot_sync_merge_base_required", false},
      {"snapshot_remote_generation_changed", false},
      {"snapshot_resolution_invalid_choice", false},
      {"snapshot_history_version_unavailable", false},
      {"snapshot_resolution_unknown_conflict", false},
      {"snapshot_resolution_unresolved_markers", false},
      {"snapshot_sync_operation_identity_changed", false},
      {"snapshot_resolution_incompatible_choices", false},
      {"snapshot_sync_saved_protection_unavailable", false},
  };
  for (const auto& c : cases) {
    // The result is optional, and comparing it with a bool also fails when no decision exists for
    // the code.
    EXPECT_EQ(account_sync_retry_decision(c.code), c.retryable) << c.code;
    EXPECT_EQ(ServiceError::coded(c.code, "m").is_retryable(), c.retryable) << c.code;
    // A source's own flag loses against the fixed decision.
    EXPECT_EQ(provider(c.code, !c.retryable).is_retryable(), c.retryable) << c.code;
  }
  // No value means that this table has no opinion, not that a retry is refused: a busy store is
  // still retryable by another rule.
  EXPECT_EQ(account_sync_retry_decision("busy"), std::nullopt);
  // Codes are matched byte for byte, so a capital letter makes this an unknown code.
  EXPECT_EQ(account_sync_retry_decision("Account_busy"), std::nullopt);
}

// This code has no sentence of its own, so the form falls back to the general one.
TEST(PublicError, RuntimeClosingGetsTheDefaultMessage) {
  auto form = public_error(ServiceError::runtime_closing());
  EXPECT_EQ(form.code, "runtime_closing");
  EXPECT_EQ(form.message, "The operation could not be completed.");
  EXPECT_FALSE(form.retryable);
  // Comparing whole forms also shows that the fields not named here, such as `field`,
  // `operation_id` and `progress`, keep their defaults.
  EXPECT_EQ(form, (PublicError{.code = "runtime_closing",
                               .message = "The operation could not be completed."}));
}

// The sentence is spelled out here, because the mapping table only compares it with a lookup and
// would not notice changed wording.
TEST(PublicError, StoreBusyIsRetryableWithTheBusyText) {
  auto form = public_error(store(SE::busy()));
  EXPECT_EQ(form.message, "Managed state is busy. Retry the operation.");
  EXPECT_TRUE(form.retryable);
}

TEST(PublicError, SourceRuntimeBusyNamesTheHoldingOperation) {
  // The inner text is split at the colon: "source_busy" becomes the code and "0192-abc" the id of
  // the operation that holds the source.
  auto form = public_error(ServiceError::SourceRuntime{"source_busy:0192-abc"});
  EXPECT_EQ(form.code, "source_busy");
  EXPECT_EQ(form.operation_id, std::optional<std::string>("0192-abc"));
  EXPECT_TRUE(form.retryable);
  // The code is passed on although no sentence belongs to it, so the page has to tell the case by
  // its code.
  EXPECT_EQ(form.message, "The operation could not be completed.");

  // Without the colon and an id the text is not taken for a busy source. It becomes a general
  // state failure, which is final and names no operation.
  auto bare = public_error(ServiceError::SourceRuntime{"source_busy"});
  EXPECT_EQ(bare.code, "state_failed");
  EXPECT_EQ(bare.operation_id, std::nullopt);
  EXPECT_FALSE(bare.retryable);
}

TEST(PublicError, ProviderFieldReachesTheFrontEndButItsMessageDoesNot) {
  // The last argument names the input at fault; it is passed on as it is, unlike the provider's
  // message.
  auto form = public_error(provider("network", true, "repository"));
  EXPECT_EQ(form.code, "network");
  EXPECT_EQ(form.message, "The source could not be reached.");
  EXPECT_EQ(form.field, std::optional<std::string>("repository"));
  EXPECT_TRUE(form.retryable);
  // A source error that carries no field leaves it empty, and the id given to source_not_found is
  // not put there instead.
  EXPECT_EQ(public_error(source(SLE::source_not_found("x"))).field, std::nullopt);
}

TEST(PublicError, SourceOperationCarriesItsOperationId) {
  // The id comes from the wrapper, while code, sentence and retry flag come from the source error
  // inside it.
  auto form = public_error(
      ServiceError::SourceOperation{"op-3", provider_error("provider_specific", true)});
  EXPECT_EQ(form.operation_id, std::optional<std::string>("op-3"));
  EXPECT_EQ(form.code, "provider_specific");
  EXPECT_EQ(form.message, "The operation could not be completed.");
  EXPECT_TRUE(form.retryable);
  // The operation id is optional: without one the error still maps as usual, and the form simply
  // names no operation.
  auto without =
      public_error(ServiceError::SourceOperation{std::nullopt, SLE::source_not_found("x")});
  EXPECT_EQ(without.operation_id, std::nullopt);
}

// Goes through the details that a discovery failure can add to the form: batch progress, the name
// conflict and the blocked agents.
TEST(PublicError, DiscoveryDetails) {
  // The failed batch has three parts, and all three must arrive unchanged: the items before, "b"
  // as the one that failed, and the items after.
  auto progress =
      public_error(discovery(DiscoveryError::batch_failed({{"a"}, "b", {"c", "d"}}, "x")));
  ASSERT_TRUE(progress.progress);
  EXPECT_EQ(*progress.progress, (BatchProgress{{"a"}, "b", {"c", "d"}}));
  // A batch failure fills in only its progress; the conflict and field stay empty, so the page can
  // choose its view by what is present.
  EXPECT_FALSE(progress.conflict);
  EXPECT_FALSE(progress.field);

  // An intake refused for want of space: its own sentence, the releases before it and the
  // bytes it needs, but never the store's text with the data folder's path. No candidate is the
  // one that failed: `failed` is null.
  auto space = public_error(discovery(DiscoveryError::batch_short_of_space(
      {{"a"}, std::nullopt, {"b"}}, "library I/O failed: not enough free space in /secret",
      6291456)));
  EXPECT_EQ(space.code, "insufficient_space");
  // The bytes needed are passed as decimal text, because `field` is a string also when it holds a
  // number.
  EXPECT_EQ(space.field, "6291456");
  EXPECT_EQ(*space.progress, (BatchProgress{{"a"}, std::nullopt, {"b"}}));
  // The store's text with the path was handed in above, so finding it here would mean that inner
  // text leaks to the page.
  EXPECT_EQ(space.message.find("/secret"), std::string::npos);
  EXPECT_TRUE(space.message.starts_with("There is not enough free space")) << space.message;

  // The skill that already holds the name, in the store's own type; the form must turn it into the
  // public CenterSnapshot.
  persistence::CenterSnapshot existing{"center-1", persistence::ContentKind::skill, "writer",
                                       "v2-abc", "item-9"};
  auto named = public_error(discovery(DiscoveryError::name_conflict(
      {"item-1", "writer", "v2-def", existing, discovery::ConflictRelation::same})));
  ASSERT_TRUE(named.conflict);
  // Enum values become text on the way: ContentKind::skill is shown as "skill" and
  // ConflictRelation::same as "same". The ids and revisions are copied as they are.
  EXPECT_EQ(*named.conflict,
            (DiscoveryConflict{"item-1", "writer", "v2-def",
                               CenterSnapshot{"center-1", "skill", "writer", "v2-abc", "item-9"},
                               "same"}));
  EXPECT_FALSE(named.progress);
  // Without a relation none is shown.
  auto bare = public_error(
      discovery(DiscoveryError::name_conflict({"item-1", "writer", "v2-def", existing, {}})));
  // The conflict is still reported when its relation is unknown; only that one part is left empty.
  ASSERT_TRUE(bare.conflict);
  EXPECT_FALSE(bare.conflict->relation.has_value());

  auto blocked =
      public_error(discovery(DiscoveryError::agent_extensions_inactive({"codex", "claude-code"})));
  // The ids keep the order in which they were given and are not sorted: "codex" stays in front of
  // "claude-code".
  EXPECT_EQ(blocked.blocked_agent_ids, (std::vector<std::string>{"codex", "claude-code"}));
  EXPECT_FALSE(blocked.progress);
  EXPECT_FALSE(blocked.conflict);
}

// A candidate refused on its own names itself, so the page can say which skill the reason is
// about; a refusal of the whole batch names none.
TEST(PublicError, ACandidatesRefusalNamesTheCandidate) {
  // The third argument is the inner reason. It is dropped from the form, while the item's id is
  // kept as the field.
  auto refused = public_error(discovery(
      DiscoveryError::item_failed("item-7", "skill_too_large", "Skill is nested too deeply")));
  EXPECT_EQ(refused.code, "skill_too_large");
  EXPECT_EQ(refused.field, "item-7");
  EXPECT_EQ(refused.message, "The operation could not be completed.");
  // The fixed target stands for the batch as a whole, so it must not be shown as if it were the id
  // of a candidate.
  auto whole = public_error(discovery(
      DiscoveryError::item_failed(std::string(discovery::k_discovery_target), "busy", "held")));
  EXPECT_FALSE(whole.field.has_value());
}

// A skill over the library's bounds is told in the code's own sentence wherever the refusal comes
// from (a take-in, a content change, a source's reading): the inner text, which names the bound
// and may name paths, never reaches the page.
TEST(PublicError, ASkillTooLargeIsToldInTheCodesOwnSentence) {
  // The text naming the bound is used as the inner message of all three refusals, so any path that
  // passed it on would fail the comparison below.
  const std::string deep(content_contracts::k_skill_too_deep);
  // The same refusal as it comes from discovery, from a skill action and from a source provider.
  // The order matters, since the discovery one is read again by index after the loop.
  const ServiceError refusals[] = {
      discovery(DiscoveryError::item_failed("item-7", "skill_too_large", deep)),
      action(SkillsActionError::failed(
          "skill_too_large", lifecycle::content::skill_too_large_message("deep-drop", deep))),
      source(SLE::provider(SourceProviderError::make("skill_too_large", deep, false))),
  };
  for (const ServiceError& refusal : refusals) {
    const PublicError shown = public_error(refusal);
    EXPECT_EQ(shown.code, "skill_too_large");
    EXPECT_EQ(shown.message, public_message("skill_too_large"));
  }
  // Of these, the discovery refusal knows its candidate, and replacing the sentence must not cost
  // it the id.
  EXPECT_EQ(public_error(refusals[0]).field, std::optional<std::string>("item-7"));
  // An issue is made public by a function of its own and not by public_error, so the replacement
  // has to be checked there too.
  EXPECT_EQ(publicize_issue(SourceProviderError::make("skill_too_large", deep, false)).message,
            public_message("skill_too_large"));
}

// A capture refused for content paths a snapshot cannot carry lists every such skill in `field`,
// a line each: name, path and reason split by tabs, with no control character left inside a
// column. A content refusal of one skill still names it alone.
TEST(PublicError, ACaptureRefusedForContentPathsListsEverySkill) {
  // Three skills with different troubles: a .git folder, a name that some systems cannot keep, and
  // a name and path that hold a tab and a newline. `skill_name` is set as well, but the full list
  // takes its place in `field`.
  SnapshotCaptureError invalid{.kind = SnapshotCaptureError::Kind::Invalid,
                               .skill_name = "with-git",
                               .invalid_code = "unsafe_path",
                               .unsafe_skills = {{"with-git", ".git", true},
                                                 {"odd-names", "notes/time 10:30.txt", false},
                                                 {"odd\tname", "a\nb|c", false}}};
  // EF BF BD is the UTF-8 form of U+FFFD, which replaces a control character; the "|" is harmless
  // and stays. The literal is split after the escape because a following "b" would be read as
  // another hex digit.
  const std::string listed =
      "with-git\t.git\tgit\nodd-names\tnotes/time 10:30.txt\tname\n"
      "odd\xEF\xBF\xBD"
      "name\ta\xEF\xBF\xBD"
      "b|c\tname";
  // Unreplaced, the tab in the third skill's name would shift its columns and the newline in its
  // path would start a false line.
  const PublicError shown = public_error(ServiceError::SnapshotContent{invalid});
  EXPECT_EQ(shown.code, "snapshot_invalid");
  EXPECT_EQ(shown.field, std::optional<std::string>(listed));
  EXPECT_EQ(shown.message, public_message("snapshot_invalid"));
  // The same through a backup's step.
  EXPECT_EQ(public_error(backup(SnapshotSyncStepError::capture(invalid))).field,
            std::optional<std::string>(listed));

  // Past ten skills the rest are counted by kind; long names and paths are cut with an ellipsis.
  SnapshotCaptureError many{.kind = SnapshotCaptureError::Kind::Invalid,
                            .invalid_code = "unsafe_path"};
  // Fourteen skills are four more than are listed. Indexes divisible by three (0, 3, 6, 9 and 12)
  // hold a .git folder, and only the first has an overlong name.
  for (int index = 0; index < 14; ++index) {
    many.unsafe_skills.push_back(
        {"skill-" + std::to_string(index) + (index == 0 ? std::string(50, 'x') : std::string()),
         index % 3 == 0 ? "lib/.git" : "a?b", index % 3 == 0});
  }
  const std::string many_listed =
      public_error(ServiceError::SnapshotContent{many}).field.value_or("");
  std::vector<std::string> lines;
  // Splits by hand and keeps empty lines. When no newline is left, min() turns npos into the
  // length, so the last piece is taken and `at` then moves past the end, which stops the loop.
  for (std::size_t at = 0; at <= many_listed.size();) {
    const std::size_t end = std::min(many_listed.find('\n', at), many_listed.size());
    lines.push_back(many_listed.substr(at, end - at));
    at = end + 1;
  }
  // Ten skills and one line of counts. If the limit changes, the indexes used below change with
  // it.
  ASSERT_EQ(lines.size(), 11u);
  // "skill-0" and 50 times "x" make 57 characters. The first 40 are kept, 7 and 33, and the bytes
  // E2 80 A6 are the ellipsis after them.
  EXPECT_EQ(lines[0], "skill-0" + std::string(33, 'x') + "\xE2\x80\xA6\tlib/.git\tgit");
  EXPECT_EQ(lines[9], "skill-9\tlib/.git\tgit");
  // Of skills 10 to 13, 12 holds a .git folder and three have names a backup cannot carry.
  EXPECT_EQ(lines[10], "\t1\t3\t0");

  // A skill whose own name is too long for a backup: its name, no path, "long".
  SnapshotCaptureError long_names{.kind = SnapshotCaptureError::Kind::Invalid,
                                  .invalid_code = "name_segment_too_long"};
  // Twelve skills leave two beyond the limit, long-10 and long-11, both of the same kind.
  for (int index = 0; index < 12; ++index) {
    long_names.unsafe_skills.push_back(
        {.skill_name = "long-" + std::to_string(index), .long_name = true});
  }
  const std::string long_listed =
      public_error(ServiceError::SnapshotContent{long_names}).field.value_or("");
  // The path column is empty but its tab is kept, so the reason is always the third column of a
  // skill's line.
  EXPECT_TRUE(long_listed.starts_with("long-0\t\tlong\nlong-1\t\tlong\n")) << long_listed;
  // The two left over are counted in the third place, which belongs to overlong names, and the
  // first two places stay 0.
  EXPECT_TRUE(long_listed.ends_with("\nlong-9\t\tlong\n\t0\t0\t2")) << long_listed;

  // Skills whose own names other systems cannot keep, and subagents whose names a backup cannot
  // carry: their names, no path, "own" and "subagent"; their numbers past ten after the others.
  SnapshotCaptureError own_names{.kind = SnapshotCaptureError::Kind::Invalid,
                                 .invalid_code = "unsafe_path"};
  // A name of this kind is refused for itself and not for a path inside the skill, so no path is
  // given with it.
  own_names.unsafe_skills.push_back({.skill_name = "con", .unportable_name = true});
  // Subagents share the list with the skills and are told apart by the flag, which becomes the
  // reason "subagent".
  own_names.unsafe_skills.push_back({.skill_name = "Review: PR", .subagent = true});
  // Two entries are within the limit, so no line of counts follows.
  EXPECT_EQ(public_error(ServiceError::SnapshotContent{own_names}).field,
            std::optional<std::string>("con\t\town\nReview: PR\t\tsubagent"));
  // Ten more make twelve. The two above and odd-0 to odd-7 fill the list, which leaves odd-8, a
  // subagent, and odd-9, a plain bad name.
  for (int index = 0; index < 10; ++index) {
    own_names.unsafe_skills.push_back(
        {.skill_name = "odd-" + std::to_string(index), .subagent = index % 2 == 0});
  }
  const std::string own_listed =
      public_error(ServiceError::SnapshotContent{own_names}).field.value_or("");
  // The places are .git, name, overlong, own and subagent: odd-9 gives the 1 in the second and
  // odd-8 the 1 in the fifth. The last two places were absent from the earlier count lines, where
  // no such entry was left over.
  EXPECT_TRUE(own_listed.ends_with("\n\t0\t1\t0\t0\t1")) << own_listed;

  // Content missing for a single skill uses the simple form of the field: the name alone, without
  // tabs or a reason.
  SnapshotCaptureError missing{.kind = SnapshotCaptureError::Kind::ContentUnavailable,
                               .skill_name = "writer"};
  EXPECT_EQ(public_error(ServiceError::SnapshotContent{missing}).field,
            std::optional<std::string>("writer"));
  // With neither a name nor a list there is nothing to tell, so the field is absent and not an
  // empty string.
  EXPECT_EQ(public_error(content(SnapshotCaptureError::Kind::Invalid)).field, std::nullopt);
}

// An import refused for entries in the way of the agents' folders names them in `field`, a line
// each: agent and whole path split by a tab. A long path keeps its end (the entry's own name),
// a path that is not UTF-8 or holds a control character stays one readable column, and past
// eight entries the rest are counted. Wrapped in the protection a restore made first, the list
// stays.
TEST(PublicError, AnImportRefusedForEntriesInTheWayNamesThem) {
  // The path is 153 bytes long: 8 before the run of "d", 120 in it and 25 after it. That is over
  // the limit, and the part that matters to the reader is at the end.
  const std::string deep = "/home/u/" + std::string(120, 'd') + "/.claude/skills/changelog";
  // The entries are an ordinary path, one that is too long, and one with a newline and a byte that
  // is not valid UTF-8.
  const PublicError shown = public_error(import(
      AccountImportError::device_conflict({{"claude", "/home/u/.claude/skills/daily-plan"},
                                           {"codex", deep},
                                           {"codex", "/home/u/.codex/skills/odd\nname\xff"}})));
  EXPECT_EQ(shown.code, "snapshot_import_device_conflict");
  EXPECT_EQ(shown.message, public_message("snapshot_import_device_conflict"));
  // The last 96 bytes are 71 times "d" and the 25 bytes of "/.claude/skills/changelog", so the
  // entry's own name survives the cut.
  const std::string kept_end = deep.substr(deep.size() - 96);
  // Paths are cut at the front, so the ellipsis comes first, unlike the skill names above, which
  // are cut at the back. Both the newline and the invalid byte become U+FFFD.
  EXPECT_EQ(shown.field,
            std::optional<std::string>(
                "claude\t/home/u/.claude/skills/daily-plan\n"
                "codex\t\xE2\x80\xA6" +
                kept_end + "\ncodex\t/home/u/.codex/skills/odd\xEF\xBF\xBDname\xEF\xBF\xBD"));

  std::vector<sync_contracts::EntryInTheWay> many;
  // Eleven entries, three over the limit of eight.
  for (int index = 0; index < 11; ++index) {
    many.push_back({"claude", "/home/u/.claude/skills/s" + std::to_string(index)});
  }
  // The same conflict inside a step that also carries a receipt: the wrapping must not hide the
  // entries.
  const PublicError counted = public_error(
      backup(Step::import(AccountImportError::device_conflict(many), cloud_receipt())));
  const std::string field = counted.field.value_or("");
  EXPECT_TRUE(field.starts_with("claude\t/home/u/.claude/skills/s0\n")) << field;
  // Entries s0 to s7 are listed and the remaining three are counted on a last line whose agent
  // column is empty.
  EXPECT_TRUE(field.ends_with("\nclaude\t/home/u/.claude/skills/s7\n\t3")) << field;

  // Without entries (a conflict the import could not place) nothing is listed.
  EXPECT_EQ(
      public_error(import(AccountImportError(AccountImportError::Kind::DeviceConflict))).field,
      std::nullopt);
}

// A candidate refused for one file or folder of its content names it after the candidate's id
// and a tab; a long path keeps its end, where the file's name is.
TEST(PublicError, ARefusedCandidateNamesItsRefusedEntryAfterItsId) {
  // The code and inner text are the same in every call, so the target and the entry alone decide
  // what the field holds.
  const auto refused = [](std::string target, std::optional<std::string> entry) {
    return public_error(discovery(DiscoveryError::item_failed(
        std::move(target), "unsafe_content", "unsupported entry", std::move(entry))));
  };
  EXPECT_EQ(refused("item-7", "docs/link.md").field,
            std::optional<std::string>("item-7\tdocs/link.md"));
  // Without an entry the id stands alone, with no tab after it, so splitting at the tab works for
  // both forms.
  EXPECT_EQ(refused("item-7", std::nullopt).field, std::optional<std::string>("item-7"));
  // 100 times "d" and the nine characters of "/link", the newline and ".md" make 109, which is
  // over the limit for an entry.
  const std::string deep = std::string(100, 'd') + "/link\n.md";
  // The last 80 characters are kept: 71 times "d" and the nine of the file's name, in which the
  // newline is replaced by one U+FFFD.
  EXPECT_EQ(refused("item-7", deep).field,
            std::optional<std::string>("item-7\t\xE2\x80\xA6" + std::string(71, 'd') +
                                       "/link\xEF\xBF\xBD.md"));
}

TEST(PublicError, BlockedAgentsComeFromEveryInactiveKind) {
  // Given with the "agent." prefix here and without it in the discovery test: the form passes the
  // ids on as it gets them and does not convert them.
  const std::vector<std::string> ids = {"agent.codex", "agent.claude-code"};
  EXPECT_EQ(public_error(library(LE::agent_extensions_inactive(ids))).blocked_agent_ids, ids);
  EXPECT_EQ(public_error(action(SAE::blocked_agents(ids))).blocked_agent_ids, ids);
  EXPECT_EQ(
      public_error(import(AccountImportError::agent_extensions_inactive(ids))).blocked_agent_ids,
      ids);
  // The list must also be found inside an import step that carries a receipt, where it lies one
  // layer deeper.
  EXPECT_EQ(public_error(backup(Step::import(AccountImportError::agent_extensions_inactive(ids),
                                             cloud_receipt())))
                .blocked_agent_ids,
            ids);
  // Errors of other kinds leave the list empty, so a page can take a non-empty list as the sign of
  // inactive extensions.
  EXPECT_TRUE(public_error(store(SE::busy())).blocked_agent_ids.empty());
}

TEST(PublicError, ProtectedImportCarriesItsReceipt) {
  // The step carries the receipt of the backup made before the import, so the user can still be
  // told where it is although the import failed.
  auto form =
      public_error(backup(Step::import(AccountImportError(IK::Stale), local_backup_receipt())));
  EXPECT_EQ(form.protection, local_backup_receipt());
  // The same failure without a receipt shows none, so the field does not claim a protection that
  // was never made.
  EXPECT_EQ(public_error(import(IK::Stale)).protection, std::nullopt);
}

TEST(PublicError, ProtectedTakesTheWrappersReceiptOverTheInnerOne) {
  // The inner error has a local backup receipt and the wrapper a cloud one, so the receipt in the
  // result shows which of them won.
  auto inner = backup(Step::import(AccountImportError(IK::Stale), local_backup_receipt()));
  auto form = public_error(ServiceError::protected_by(cloud_receipt(), inner));
  // The wrapper changes the protection only: code and sentence are still those of the failed
  // import.
  EXPECT_EQ(form.code, "snapshot_import_stale");
  EXPECT_EQ(form.message, "The preview or local state has changed. Preview the import again.");
  EXPECT_EQ(form.protection, cloud_receipt());

  // The receipts have changed places, with the local one outside. The outer one wins again, so the
  // position decides and not the sort of receipt.
  auto twice = ServiceError::protected_by(
      local_backup_receipt(),
      ServiceError::protected_by(cloud_receipt(), ServiceError::Settings{SettingsErrorKind::busy}));
  // The code is found through both wrappers, down to the settings error.
  EXPECT_EQ(twice.code(), "settings_busy");
  EXPECT_EQ(public_error(twice).protection, local_backup_receipt());
  // Seen directly the wrapper is not retryable; its public form carries the inner flag.
  EXPECT_FALSE(twice.is_retryable());
  // A caller that decides about a retry from a wrapped error therefore has to read the public form
  // for codes like settings_busy.
  EXPECT_TRUE(public_error(twice).retryable);
  // A code with a fixed rule keeps it through the wrapper.
  EXPECT_TRUE(ServiceError::protected_by(cloud_receipt(), store(SE::busy())).is_retryable());
}

TEST(PublicError, HistoryRestoreCarriesProgressAndItsProtection) {
  // A restore that got as far as an accepted version and holds a cloud receipt. It is compared
  // whole below, so no part of it may be lost.
  SnapshotHistoryRestoreProgress progress{
      .candidate = std::string(40, 'e'),
      .accepted = SnapshotAcceptance{std::string(40, 'f'), std::string(64, '0')},
      .protection = cloud_receipt()};
  // The progress sits beside the failure: the form takes its code and retry flag from the inner
  // error and the rest from the progress.
  auto form = public_error(
      ServiceError::history_restore(progress, ServiceError::coded("snapshot_remote_busy", "m")));
  EXPECT_EQ(form.code, "snapshot_remote_busy");
  EXPECT_TRUE(form.retryable);
  EXPECT_EQ(form.history_restore, progress);
  // The receipt inside the progress is also lifted to the form's own field, where the other
  // protected failures show theirs.
  EXPECT_EQ(form.protection, cloud_receipt());

  // Without protection in the progress, the inner form's receipt is dropped too.
  SnapshotHistoryRestoreProgress bare{.candidate = std::string(40, 'e')};
  // The inner error has a receipt of its own, which would be shown if it were wrapped in nothing
  // else.
  auto inner = ServiceError::protected_by(local_backup_receipt(), import(IK::Stale));
  auto dropped = public_error(ServiceError::history_restore(bare, inner));
  // The progress decides alone about the protection: having none clears the field and does not
  // fall back to the inner receipt.
  EXPECT_EQ(dropped.protection, std::nullopt);
  EXPECT_EQ(dropped.history_restore, bare);
  EXPECT_EQ(dropped.code, "snapshot_import_stale");

  // An inner restore's progress is replaced by the outer one.
  auto nested = ServiceError::history_restore(
      progress, ServiceError::history_restore(bare, store(SE::busy())));
  EXPECT_EQ(public_error(nested).history_restore, progress);
  // Nesting does not hide the cause: the store's code comes through both layers.
  EXPECT_EQ(nested.code(), "busy");
}

TEST(PublicError, InternalMessagesNeverReachTheFrontEnd) {
  // The sentence is chosen by the code "busy" alone, so the text with the path is dropped although
  // the error was built with it.
  auto form = public_error(ServiceError::coded("busy", "SQLITE_BUSY at /home/u/.local/x"));
  EXPECT_EQ(form.message, "Managed state is busy. Retry the operation.");
  // The same holds for a code without a sentence of its own: the general sentence is shown and not
  // the inner text.
  auto removal = public_error(library(LE::removal_failed("removal_blocked", "secret path")));
  EXPECT_EQ(removal.message, "The operation could not be completed.");
}

}  // namespace service_error_test
}  // namespace corvane::bootstrap
