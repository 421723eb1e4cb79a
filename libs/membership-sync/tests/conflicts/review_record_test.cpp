#include <gtest/gtest.h>

#include <string>

#include "corvane/json/document.hpp"
#include "corvane/membership_sync/conflicts/sync_conflicts.hpp"
#include "corvane/membership_sync/preview/import_preview.hpp"

namespace corvane::membership_sync {
namespace review_record_test {

// The review record of a conflict resolution or a history restore is the sync review's: an
// import whose confirmation document is too large to be written fails as a snapshot that
// cannot be written, as the review's own record does, not as an unreadable backup.
TEST(ReviewRecord, AnImportTooLargeToConfirmIsTheSnapshotFormatErrorOfTheReview) {
  SyncReviewBasis basis;
  basis.local_revision = std::string(40, 'a');
  basis.local_digest = std::string(64, 'b');
  basis.cloud.binding = SnapshotSyncBinding{std::string(64, 'c'), "https://sync.example.com",
                                            "https://sync.example.com/m/library.git", 1};
  basis.cloud.accepted = SnapshotAcceptance{std::string(40, 'd'), std::string(64, 'e')};
  basis.cloud.local_projection_digest = std::string(64, 'e');
  const SyncCredential identity{basis.cloud.binding.account_id, std::string(32, 'f'),
                                platform::SecretText()};

  PreparedSnapshotImport prepared;
  prepared.preview.local_digest = basis.local_digest;
  prepared.preview.target_digest = basis.cloud.accepted.snapshot_digest;
  prepared.preview.changes.push_back({SnapshotImportKind::skill,
                                      std::string(json::k_document_limit, 'k'),
                                      SnapshotImportAction::add, std::nullopt, std::nullopt});
  ASSERT_FALSE(import_confirmation_digest(prepared.preview, prepared.resolutions));

  auto record = review_record_of(basis, identity, {}, prepared);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().code(), "invalid_snapshot: metadata_too_large");
  EXPECT_NE(std::get_if<SnapshotSyncError>(&record.error().value()), nullptr);
}

}  // namespace review_record_test
}  // namespace corvane::membership_sync
