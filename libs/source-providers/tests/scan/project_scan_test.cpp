/*
 * Scans project folders one at a time and several at once, and checks both ways in which results
 * leave: the returned outcomes and the batches sent to the progress sink. The fixture builds the
 * folders, and context_with joins a fresh cancellation flag to a sink and a number of workers. The
 * tests then vary what the sink does: record, refuse a batch or cancel the operation. The context
 * holds a plain pointer to the sink, so the sink has to live until the scan has returned.
 */
#include "corvane/source_providers/scan/project_scan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../test_support.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/json/write.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"

namespace corvane::source_providers {
namespace project_scan_test {

using content_contracts::CancellationFlag;
using content_contracts::SourceObservationError;
using testing::RecordingSink;
using testing::TempDir;

json::Value metadata(std::string_view tag) {
  json::Object object;
  object.push_back("version", json::Value(1u));
  object.push_back("tag", json::Value(tag));
  return json::Value(std::move(object));
}

SourceOperationContext context_with(ProgressSink& sink, std::uint32_t concurrency) {
  return SourceOperationContext{CancellationFlag(), &sink, concurrency};
}

class ProjectScanTest : public ::testing::Test {
 protected:
  // Folder i holds i * 3 skills, so later folders take longer to walk.
  std::vector<ProjectScanItem> make_items(int count) {
    std::vector<ProjectScanItem> items;
    for (int i = 0; i < count; ++i) {
      const std::string folder = "project" + std::to_string(i);
      // The tests that loop over a concurrency call this again in the same temporary folder. The
      // same names are written each time, so the counts stay at i * 3 and do not add up.
      dir_.mkdir(folder);
      for (int s = 0; s < i * 3; ++s) dir_.skill(folder + "/skills/s" + std::to_string(s));
      items.push_back(ProjectScanItem{dir_.path() / folder, "key" + std::to_string(i),
                                      "name" + std::to_string(i), metadata(folder)});
    }
    return items;
  }

  TempDir dir_;
};

// Progress is optional: with a null pointer the scan has nobody to report to and must still return
// its record.
TEST_F(ProjectScanTest, ContextWithoutASinkStillScans) {
  dir_.skill("p/s");
  SourceOperationContext context{CancellationFlag(), nullptr, 2};
  auto record = observe_project({dir_.path() / "p", "k", "n", versioned_object()}, context);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->candidates.size(), 1u);
}

TEST_F(ProjectScanTest, EmptyListAnswersNothing) {
  RecordingSink sink;
  auto context = context_with(sink, 5);
  EXPECT_TRUE(observe_projects({}, context).empty());
  EXPECT_TRUE(sink.batches().empty());
}

TEST_F(ProjectScanTest, OutcomesComeBackInInputOrder) {
  // One worker runs the folders in turn, three are fewer than the six folders and five nearly as
  // many. The small folders come first and tend to finish first, so the order of finishing must
  // not show in the result.
  for (std::uint32_t concurrency : {1u, 3u, 5u}) {
    RecordingSink sink;
    auto context = context_with(sink, concurrency);
    const auto items = make_items(6);
    const auto outcomes = observe_projects(items, context);
    ASSERT_EQ(outcomes.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(outcomes[i].item, items[i]);
      ASSERT_TRUE(outcomes[i].result.has_value());
      const ProviderSourceRecord& record = *outcomes[i].result;
      EXPECT_EQ(record.provider_key, items[i].key);
      EXPECT_EQ(record.name, items[i].name);
      EXPECT_EQ(record.metadata, items[i].metadata);
      EXPECT_EQ(record.candidates.size(), i * 3);
      // Recomputed from the returned candidates, so a record that mixed the candidates of one
      // folder with the revision of another would fail.
      EXPECT_EQ(record.revision, candidate_set_revision(record.candidates));
    }
    // Every folder's finds reached the sink, and each folder ended with one completed batch.
    std::map<std::string, std::size_t> items_seen;
    std::map<std::string, std::size_t> completed;
    // Batches from different folders may arrive interleaved, so they are added up by key and not
    // by position. Folder 0 has no skills and still owes one completed batch.
    for (const ProgressBatch& batch : sink.batches()) {
      EXPECT_LE(batch.items.size(), k_progress_batch_max_items);
      items_seen[batch.provider_key] += batch.items.size();
      if (batch.state == ProgressState::completed) ++completed[batch.provider_key];
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items_seen[items[i].key], i * 3);
      EXPECT_EQ(completed[items[i].key], 1u);
    }
  }
}

// A folder that cannot be read fails in its own outcome and leaves its neighbour alone. A folder
// without skills is a success with no candidates.
TEST_F(ProjectScanTest, FolderWithoutSkillsAndMissingFolder) {
  RecordingSink sink;
  auto context = context_with(sink, 5);
  dir_.mkdir("empty");
  std::vector<ProjectScanItem> items = {
      {dir_.path() / "missing", "missing", "Missing", versioned_object()},
      {dir_.path() / "empty", "empty", "Empty", versioned_object()},
  };
  const auto outcomes = observe_projects(items, context);
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_FALSE(outcomes[0].result.has_value());
  // The outcome keeps the typed error, so a caller can ask whether the folder was missing; the
  // batch below carries the same failure mapped to a code.
  const auto* io = outcomes[0].result.error().get_if<SourceObservationError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_TRUE(io->error.is_not_found());
  ASSERT_TRUE(outcomes[1].result.has_value());
  EXPECT_TRUE(outcomes[1].result->candidates.empty());
  EXPECT_EQ(outcomes[1].result->revision, base::sha256_hex(""));
  EXPECT_EQ(json::to_compact_string(outcomes[1].result->provider_state), "{\"version\":1}");
  // The failed folder's last batch says so.
  bool failed_batch = false;
  for (const ProgressBatch& batch : sink.batches()) {
    if (batch.provider_key == "missing" && batch.state == ProgressState::failed) {
      failed_batch = true;
      ASSERT_EQ(batch.errors.size(), 1u);
      EXPECT_EQ(batch.errors[0].code, "source_io");
    }
  }
  EXPECT_TRUE(failed_batch);
}

// A project root may be a symbolic link, unlike the root given to observe_local_directory, and the
// record then holds the path the link leads to.
TEST_F(ProjectScanTest, LocatorIsTheCanonicalRoot) {
  RecordingSink sink;
  auto context = context_with(sink, 5);
  dir_.skill("real/s");
  dir_.symlink(dir_.str() + "/real", "alias");
  auto record = observe_project({dir_.path() / "alias", "k", "n", versioned_object()}, context);
  ASSERT_TRUE(record.has_value()) << record.error().describe();
  EXPECT_EQ(record->locator, dir_.str() + "/real");
  // Progress names the folder as the caller gave it.
  EXPECT_EQ(sink.batches().front().locator, dir_.str() + "/alias");
}

TEST_F(ProjectScanTest, WarningsTravelInTheCompletedBatch) {
  RecordingSink sink;
  auto context = context_with(sink, 5);
  // Lies in the parent of the scanned folder p, so the test also shows that ignore files above the
  // root are read. The broken rule costs a warning and not the scan.
  dir_.write(".gitignore", "[broken\n");
  dir_.skill("p/s");
  auto record = observe_project({dir_.path() / "p", "k", "n", versioned_object()}, context);
  ASSERT_TRUE(record.has_value());
  // A copy, because the reference taken next has to stay valid until the end of the test.
  const auto batches = sink.batches();
  const ProgressBatch& last = batches.back();
  EXPECT_EQ(last.state, ProgressState::completed);
  ASSERT_EQ(last.errors.size(), 1u);
  EXPECT_EQ(last.errors[0].code, "invalid_ignore_rule");
}

// A sink that refuses a progress batch is taken as a failure of the whole operation: the shared
// flag is set, and folders not yet done leave no outcome. The list is then shorter than the input,
// so positions may no longer match and each outcome must be read by its own item.
TEST_F(ProjectScanTest, FailingSinkCancelsTheScan) {
  for (std::uint32_t concurrency : {1u, 4u}) {
    RecordingSink sink(1);
    auto context = context_with(sink, concurrency);
    const auto items = make_items(5);
    const auto outcomes = observe_projects(items, context);
    EXPECT_TRUE(context.cancellation.is_cancelled());
    EXPECT_LT(outcomes.size(), items.size());
    const auto batches = sink.batches();
    ASSERT_GE(batches.size(), 2u);
    // Even with four workers the failed batch follows the refused one directly and names the same
    // folder; no other folder's batch may slip in between.
    EXPECT_EQ(batches[1].state, ProgressState::failed);
    ASSERT_EQ(batches[1].errors.size(), 1u);
    EXPECT_EQ(batches[1].errors[0].code, "invalid_provider_result");
    EXPECT_EQ(batches[1].provider_key, batches[0].provider_key);
  }
}

// The contrast to the test above: the walk is already over when the second batch, the completion,
// is refused. That folder fails with the sink's own message, the flag stays clear, and no failed
// batch follows the refused one.
TEST_F(ProjectScanTest, SinkRefusingTheCompletionFailsOnlyThatFolder) {
  RecordingSink sink(2);
  auto context = context_with(sink, 1);
  dir_.skill("one/s");
  auto record = observe_project({dir_.path() / "one", "k", "n", versioned_object()}, context);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error(), SourceObservationError::unsafe_content("sink refused the batch"));
  EXPECT_FALSE(context.cancellation.is_cancelled());
  const auto batches = sink.batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].state, ProgressState::completed);
}

// Cancels the operation from "outside" once the first batch arrives.
class CancellingSink final : public ProgressSink {
 public:
  explicit CancellingSink(CancellationFlag flag) : flag_(std::move(flag)) {}
  std::expected<void, SourceProviderError> report(ProgressBatch) override {
    flag_.cancel();
    // Reports success, so that the scan stops because of the flag and not because of a refused
    // batch.
    return {};
  }

 private:
  // A copy that must share its state with the flag in the context; otherwise cancelling here would
  // not reach the scan.
  CancellationFlag flag_;
};

TEST_F(ProjectScanTest, CancellationMidScanJoinsEveryWorker) {
  const auto items = make_items(8);
  // Built in two steps because each needs the other: the sink takes the flag from the context, and
  // the context then takes the address of the sink.
  SourceOperationContext context{CancellationFlag(), nullptr, 5};
  CancellingSink sink(context.cancellation);
  context.progress = &sink;
  const auto outcomes = observe_projects(items, context);
  // Eight folders with five workers leave some waiting when the first batch cancels, so at least
  // one outcome must be absent.
  EXPECT_LT(outcomes.size(), items.size());
  for (const auto& outcome : outcomes) {
    // Whatever completed before the cancellation is whole.
    if (outcome.result) {
      EXPECT_EQ(outcome.result->revision, candidate_set_revision(outcome.result->candidates));
    }
  }

  // The flag stays set after the first call, so a later scan with the same context answers
  // Cancelled. A new operation needs a context with a new flag.
  auto single = observe_project(items.back(), context);
  ASSERT_FALSE(single.has_value());
  EXPECT_TRUE(single.error().is<SourceObservationError::Cancelled>());
}

}  // namespace project_scan_test
}  // namespace corvane::source_providers
