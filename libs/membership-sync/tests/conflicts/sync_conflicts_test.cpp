// Conflicts between two real devices of one account: both edit the same field after agreeing
// on one cloud state; the one that publishes second is left with a conflict, which it previews
// answers to and applies.
#include "corvane/membership_sync/conflicts/sync_conflicts.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "../history/sync_world.hpp"
#include "corvane/membership_sync/history/history_restore.hpp"

namespace corvane::membership_sync::testing {
namespace sync_conflicts_test {

using sync_contracts::SnapshotConflictChoice;
using sync_contracts::SnapshotConflictKind;
using sync_contracts::SnapshotImportProtectionReceipt;

class SyncConflictsTest : public SyncWorldTest {
 protected:
  // `first` publishes its library; `second` takes it over in place of its own (restoring the
  // cloud's only version), describes the reviewer its way and publishes that; meanwhile `first`
  // describes it otherwise. Gives the conflicts `first` is then left with; `open_` keeps them as
  // prepared with no answer.
  std::vector<SnapshotConflict> edit_concurrently(SyncDevice& first, SyncDevice& second) {
    const std::string head = publish_library(first, 1'700'000'000).accepted.revision;
    const SnapshotHistoryRemote* history = second.cloud.services.history_remote.get();
    // Prepared once for both the token and the apply; preparing again, as the command does, is
    // the history restore tests' concern.
    auto prepared = prepare_history_restore(second.services(), binding_, second.cloud.credential,
                                            history, head, {}, 1'700'000'100);
    EXPECT_TRUE(prepared) << code_of(prepared);
    if (!prepared) return {};
    auto shown = build_history_restore(*prepared);
    EXPECT_TRUE(shown) << code_of(shown);
    if (!shown) return {};
    auto taken = apply_history_restore(
        second.services(), *prepared, second.cloud.credential, history, head,
        {shown->confirmation, {}, {SnapshotSyncProtectionChoice::DirectOverwrite{}}},
        1'700'000'100);
    EXPECT_TRUE(taken) << code_of(taken);
    keep_cloud_head(second, 1'700'000'100);

    describe_reviewer(*second.agents, "Reviews as the second device says");
    publish_library(second, 1'700'000'200);
    describe_reviewer(*first.agents, "Reviews as the first device says");

    // The cloud's conflicts as the first device sees them: all answered, they leave none.
    auto open = prepare(first, {});
    EXPECT_TRUE(open) << code_of(open);
    std::vector<SnapshotConflict> conflicts;
    if (open) {
      for (const auto& preview : open->preview.open) conflicts.push_back(preview.conflict);
      open_ = std::move(*open);
    }
    return conflicts;
  }

  ReviewResult<PreparedConflictResolution> prepare(
      SyncDevice& device, const std::vector<SnapshotConflictResolution>& resolutions,
      std::int64_t now = 1'700'000'500) {
    return prepare_conflict_resolution(device.services(), binding_, device.cloud.credential,
                                       resolutions, {}, now);
  }

  ReviewResult<SnapshotSyncConflictsPreview> preview(
      SyncDevice& device, const std::vector<SnapshotConflictResolution>& resolutions) {
    auto prepared = prepare(device, resolutions);
    if (!prepared) return std::unexpected(prepared.error());
    return build_conflict_resolution(*prepared);
  }

  // The apply as the command runs it: prepared again with the request's answers.
  ReviewResult<SnapshotApplyOutcome> apply(SyncDevice& device,
                                           const SnapshotSyncConflictRequest& request) {
    auto prepared = prepare(device, request.resolutions, 1'700'000'600);
    if (!prepared) return std::unexpected(prepared.error());
    return apply_conflict_resolution(device.services(), *prepared, device.cloud.credential, request,
                                     1'700'000'600);
  }

  static std::vector<SnapshotConflictResolution> answer(
      const std::vector<SnapshotConflict>& conflicts, SnapshotConflictChoice choice) {
    std::vector<SnapshotConflictResolution> out;
    for (const auto& conflict : conflicts) out.push_back({conflict, choice});
    return out;
  }

  static bool has_description_conflict(const std::vector<SnapshotConflict>& conflicts) {
    for (const auto& conflict : conflicts) {
      if (conflict.kind == SnapshotConflictKind::field && conflict.pointer == "/description") {
        return true;
      }
    }
    return false;
  }

  // The device left with the conflict sees it open, and only the token of its answers applies
  // those answers: every other apply is refused and leaves the cloud and the library as they were.
  void refuse_on(SyncDevice& first, SyncDevice& second) {
    const auto conflicts = edit_concurrently(first, second);
    ASSERT_TRUE(has_description_conflict(conflicts));
    ASSERT_TRUE(open_.has_value());

    // Nothing answered: the conflicts are shown open with their three sides, without a token.
    auto open = build_conflict_resolution(*open_);
    ASSERT_TRUE(open) << code_of(open);
    EXPECT_EQ(open->confirmation, std::nullopt);
    EXPECT_EQ(open->impact, std::nullopt);
    EXPECT_TRUE(open->decisions.empty());
    ASSERT_EQ(open->conflicts.size(), conflicts.size());
    for (const auto& shown : open->conflicts) {
      if (shown.conflict.pointer != "/description") continue;
      EXPECT_EQ(shown.local,
                (sync_contracts::SnapshotConflictValue{sync_contracts::SnapshotConflictValue::Json{
                    json::Value("Reviews as the first device says")}}));
      EXPECT_EQ(shown.remote,
                (sync_contracts::SnapshotConflictValue{sync_contracts::SnapshotConflictValue::Json{
                    json::Value("Reviews as the second device says")}}));
    }
    EXPECT_EQ(open->remote.revision, cloud_main());
    EXPECT_EQ(code_of(apply(first, {"", {}, {}})), "confirmation_required");

    // Taking the cloud's side: the resolved snapshot's impact is shown under a token.
    const auto remote = answer(conflicts, {SnapshotConflictChoice::Remote{}});
    auto resolved = preview(first, remote);
    ASSERT_TRUE(resolved) << code_of(resolved);
    ASSERT_TRUE(resolved->confirmation.has_value());
    ASSERT_TRUE(resolved->impact.has_value());
    EXPECT_TRUE(resolved->conflicts.empty());
    EXPECT_EQ(resolved->decisions.size(), conflicts.size());
    bool subagent_replaced = false;
    for (const auto& change : resolved->impact->preview.changes) {
      subagent_replaced |= change.kind == SnapshotImportKind::subagent &&
                           change.action == SnapshotImportAction::replace;
    }
    EXPECT_TRUE(subagent_replaced);
    auto same = preview(first, remote);
    ASSERT_TRUE(same) << code_of(same);
    EXPECT_EQ(same->confirmation, resolved->confirmation);

    // The token of those answers applies no other answers, and no other token applies them.
    const std::string cloud_before = cloud_main();
    EXPECT_EQ(code_of(apply(first, {*resolved->confirmation,
                                    answer(conflicts, {SnapshotConflictChoice::Local{}}),
                                    {}})),
              "confirmation_required");
    EXPECT_EQ(code_of(apply(first, {std::string(64, '0'), remote, {}})), "confirmation_required");
    EXPECT_EQ(cloud_main(), cloud_before);
    EXPECT_EQ(reviewer_description(*first.agents), "Reviews as the first device says");
    EXPECT_EQ(first.cloud.repository->read_pending_sync().value(), std::nullopt);
  }

  // The device left with the conflict answers it with the cloud's side and applies that.
  void resolve_on(SyncDevice& first, SyncDevice& second) {
    const auto conflicts = edit_concurrently(first, second);
    ASSERT_TRUE(has_description_conflict(conflicts));

    const auto remote = answer(conflicts, {SnapshotConflictChoice::Remote{}});
    auto resolved = preview(first, remote);
    ASSERT_TRUE(resolved) << code_of(resolved);
    ASSERT_TRUE(resolved->confirmation.has_value());
    const std::string cloud_before = cloud_main();
    EXPECT_EQ(reviewer_description(*first.agents), "Reviews as the first device says");

    auto applied = apply(first, {*resolved->confirmation, remote, {}});
    ASSERT_TRUE(applied) << code_of(applied);
    EXPECT_EQ(reviewer_description(*first.agents), "Reviews as the second device says");
    const auto* receipt =
        std::get_if<SnapshotImportProtectionReceipt::CloudVersion>(&applied->protection.protection);
    ASSERT_NE(receipt, nullptr);
    EXPECT_EQ(receipt->accepted, applied->accepted);
    EXPECT_EQ(applied->accepted.revision, cloud_main());
    // The resolution commit keeps the local state and the cloud head as its parents.
    EXPECT_EQ(parents_of(first.cloud, cloud_main()),
              (std::vector<std::string>{receipt->protected_revision, cloud_before}));
    EXPECT_EQ(first.cloud.repository->read_pending_sync().value(), std::nullopt);
    EXPECT_EQ(first.cloud.repository->read_account_head().value(), cloud_main());
    EXPECT_EQ(first.cloud.baselines->load_binding_baseline(binding_).value()->accepted,
              applied->accepted);

    // Nothing is left to resolve.
    keep_cloud_head(first, 1'700'000'700);
    auto after = preview(first, {});
    ASSERT_TRUE(after) << code_of(after);
    EXPECT_TRUE(after->conflicts.empty());
  }

  std::optional<PreparedConflictResolution> open_;
};

TEST_F(SyncConflictsTest, TheDeviceLeftWithTheConflictResolvesIt) { resolve_on(a_, b_); }

TEST_F(SyncConflictsTest, EitherDeviceCanBeTheOneThatResolves) { resolve_on(b_, a_); }

TEST_F(SyncConflictsTest, OnlyTheTokenOfTheAnswersAppliesThem) { refuse_on(a_, b_); }

TEST_F(SyncConflictsTest, OnEitherDeviceOnlyTheTokenOfTheAnswersAppliesThem) { refuse_on(b_, a_); }

TEST_F(SyncConflictsTest, ALocalEditAfterThePreviewIsNotApplied) {
  const auto conflicts = edit_concurrently(a_, b_);
  ASSERT_TRUE(has_description_conflict(conflicts));
  const auto remote = answer(conflicts, {SnapshotConflictChoice::Remote{}});
  auto prepared = prepare(a_, remote);
  ASSERT_TRUE(prepared) << code_of(prepared);
  auto shown = build_conflict_resolution(*prepared);
  ASSERT_TRUE(shown) << code_of(shown);
  ASSERT_TRUE(shown->confirmation.has_value());
  const std::string cloud_before = cloud_main();

  describe_reviewer(*a_.agents, "Edited after the preview");
  // Prepared again, as the command does, the answers no longer have the preview's token.
  EXPECT_EQ(code_of(apply(a_, {*shown->confirmation, remote, {}})), "confirmation_required");
  // Applied with what was prepared before the edit, the local state is found changed.
  EXPECT_EQ(code_of(apply_conflict_resolution(a_.services(), *prepared, a_.cloud.credential,
                                              {*shown->confirmation, remote, {}}, 1'700'000'600)),
            "snapshot_baseline_stale");
  EXPECT_EQ(cloud_main(), cloud_before);
  EXPECT_EQ(reviewer_description(*a_.agents), "Edited after the preview");
  EXPECT_EQ(a_.cloud.repository->read_pending_sync().value(), std::nullopt);
}

TEST_F(SyncConflictsTest, AnswersThatDoNotFitTheConflictsAreRefused) {
  const auto conflicts = edit_concurrently(a_, b_);
  ASSERT_FALSE(conflicts.empty());
  SnapshotConflict unknown = conflicts.front();
  unknown.pointer = "/unknown";
  EXPECT_EQ(code_of(preview(a_, answer({unknown}, {SnapshotConflictChoice::Local{}}))),
            "snapshot_resolution_unknown_conflict");
  auto twice = answer(conflicts, {SnapshotConflictChoice::Local{}});
  twice.push_back(twice.front());
  EXPECT_EQ(code_of(preview(a_, twice)), "snapshot_resolution_duplicate");
  EXPECT_EQ(code_of(preview(a_, answer(conflicts, {SnapshotConflictChoice::Text{"x", false}}))),
            "snapshot_resolution_invalid_choice");
}

}  // namespace sync_conflicts_test
}  // namespace corvane::membership_sync::testing
