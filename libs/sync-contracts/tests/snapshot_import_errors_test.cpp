/*
 * Pins the text codes of snapshot capture and account import errors. One test walks a table of
 * capture kinds; the other builds import errors around lower-level errors and expects the inner
 * code to come through unchanged.
 */
#include "corvane/sync_contracts/snapshot_import_errors.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace corvane::sync_contracts {
namespace snapshot_import_errors_test {

TEST(SnapshotImportErrors, EveryCaptureKindHasItsCode) {
  using K = SnapshotCaptureError::Kind;
  // The text doesn't follow from the kind's name: RecoveryRequired gives "state_incomplete" and
  // Failed "state_failed", so a renamed enumerator must keep its string here.
  const std::pair<K, const char*> table[] = {
      {K::Busy, "busy"},
      {K::RecoveryRequired, "state_incomplete"},
      {K::Failed, "state_failed"},
      {K::ContentUnavailable, "snapshot_content_unavailable"},
      {K::ContentNotSaved, "snapshot_content_not_saved"},
      {K::SourceConfigurationUnavailable, "snapshot_source_configuration_unavailable"},
      {K::Invalid, "snapshot_invalid"},
  };
  for (const auto& [kind, expected] : table) {
    EXPECT_EQ(SnapshotCaptureError{.kind = kind}.code(), expected);
  }
}

TEST(SnapshotImportErrors, ImportCodesTakeTheWrappedErrorsCode) {
  EXPECT_EQ(AccountImportError::capture(
                SnapshotCaptureError{.kind = SnapshotCaptureError::Kind::ContentNotSaved})
                .code(),
            "snapshot_content_not_saved");
  EXPECT_EQ(AccountImportError::baseline(SnapshotBaselineError::Stale).code(),
            "snapshot_baseline_stale");
  // The detail "x" stays out of the code, which remains a fixed string.
  EXPECT_EQ(AccountImportError::format(SnapshotFormatError::invalid("x")).code(),
            "snapshot_invalid");
  // This error also carries data: the agent ids come back as given, beside a code that doesn't
  // contain them.
  const auto inactive = AccountImportError::agent_extensions_inactive({"codex"});
  EXPECT_EQ(inactive.code(), "agent_extension_inactive");
  EXPECT_EQ(inactive.agent_ids(), std::vector<std::string>{"codex"});
  EXPECT_EQ(AccountImportError(AccountImportError::Kind::DeviceConflict).code(),
            "snapshot_import_device_conflict");
}

}  // namespace snapshot_import_errors_test
}  // namespace corvane::sync_contracts
