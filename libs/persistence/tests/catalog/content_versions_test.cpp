#include "corvane/persistence/catalog/content_versions.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::persistence {
namespace content_versions_test {

TEST(StateStoreArtifacts, AContentChangesNewContentIsRecordedOnTheCentersRef) {
  testing::TempDir dir;
  auto store = StateStore::open(dir.path(), platform::create_process_host());
  ASSERT_TRUE(store) << store.error().text();
  auto staged = stage_artifact(store->content_root(), "op1", testing::sample_bundle());
  ASSERT_TRUE(staged) << staged.error().message();
  ASSERT_TRUE(publish_staged_artifact(store->content_root(), *staged));

  ContentMutation mutation;
  mutation.center.id = "c1";
  mutation.center.artifact_hash = "v2-" + std::string(64, '0');
  mutation.new_artifact_hash = staged->artifact_hash;
  mutation.reason = "center_changes";
  auto recorded = record_mutation_content_version(*store, "/usr/bin/git", mutation);
  ASSERT_TRUE(recorded) << recorded.error();
  ASSERT_TRUE(recorded->version);
  EXPECT_EQ(recorded->version->center_id, "c1");
  EXPECT_EQ(recorded->version->artifact_hash, staged->artifact_hash);
  EXPECT_EQ(recorded->version->reason, "center_changes");
  EXPECT_FALSE(recorded->previous_version_ref);
}

}  // namespace content_versions_test
}  // namespace corvane::persistence
