// The live preview of an operation: which progress batches are accepted, and how accepted
// batches merge into the preview and become events.
#include "../../src/operations/preview_registry.hpp"

#include <gtest/gtest.h>

#include "../support/discovery_fixture.hpp"
#include "corvane/content_contracts/identifiers.hpp"

namespace corvane::discovery::detail {
namespace preview_registry_test {

using source_providers::ProgressBatch;
using source_providers::ProgressItem;
using source_providers::ProgressState;

// Builds a batch that convert_progress_batch accepts as long as its items are usable: the key
// "repo" gives the name "name of repo" and the locator "/repo", so neither is blank. Tests then
// change single parts of it.
ProgressBatch batch(const std::string& key, std::vector<ProgressItem> items,
                    ProgressState state = ProgressState::scanning) {
  ProgressBatch batch;
  batch.provider_key = key;
  batch.name = "name of " + key;
  batch.locator = "/" + key;
  batch.items = std::move(items);
  // Counted from the batch's own list, because the parameter has already been moved from.
  batch.processed = batch.items.size();
  batch.state = state;
  return batch;
}

// Items share the name "skill" unless told otherwise, so the path is what tells them apart.
// Leaving out the description gives an absent one, which is accepted; a blank one is refused.
ProgressItem item(const std::string& path, std::optional<std::string> description = std::nullopt,
                  const std::string& name = "skill") {
  return ProgressItem{name, path, std::move(description)};
}

struct BatchCheckCase {
  const char* name;
  // Applied to an accepted batch with one item, so a refusal comes from the part it changed, and
  // items[0] exists for it to write to.
  std::function<void(ProgressBatch&)> change;
  bool accepted;
};

class BatchCheckTest : public ::testing::TestWithParam<BatchCheckCase> {};

TEST_P(BatchCheckTest, ABatchIsAcceptedOnlyWhenEveryPartOfItIsUsable) {
  ProgressBatch checked = batch("repo", {item("a")});
  GetParam().change(checked);
  auto converted = convert_progress_batch("provider", checked);
  EXPECT_EQ(converted.has_value(), GetParam().accepted);
  // The error is read only after a refusal, since error() on an expected that holds a value is
  // undefined behaviour.
  if (!converted && GetParam().accepted == false) {
    EXPECT_EQ(converted.error().code, "invalid_provider_result");
    EXPECT_FALSE(converted.error().retryable);
  }
}

// The paths run from skill-0 to skill-(count - 1) and all differ, so a list refused for its length
// holds no duplicate path that could be the cause instead.
std::vector<ProgressItem> items(std::size_t count) {
  std::vector<ProgressItem> all;
  for (std::size_t i = 0; i < count; ++i) all.push_back(item("skill-" + std::to_string(i)));
  return all;
}

// The limits are tested on both sides: 50 items pass and 51 do not, a description of 65536
// characters passes and one of 65537 does not. A batch without items is accepted, which a
// cancelled batch relies on. The names become part of the test names, so they must be unique and
// hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchCheckTest,
    ::testing::Values(
        BatchCheckCase{"FiftyItems", [](ProgressBatch& b) { b.items = items(50); }, true},
        BatchCheckCase{"FiftyOneItems", [](ProgressBatch& b) { b.items = items(51); }, false},
        BatchCheckCase{"LongestDescription",
                       [](ProgressBatch& b) { b.items[0].description = std::string(65536, 'd'); },
                       true},
        BatchCheckCase{"TooLongDescription",
                       [](ProgressBatch& b) { b.items[0].description = std::string(65537, 'd'); },
                       false},
        BatchCheckCase{"BlankDescription", [](ProgressBatch& b) { b.items[0].description = "  "; },
                       false},
        BatchCheckCase{"BlankItemName", [](ProgressBatch& b) { b.items[0].name = " \t"; }, false},
        BatchCheckCase{"EmptyKey", [](ProgressBatch& b) { b.provider_key.clear(); }, false},
        BatchCheckCase{"BlankName", [](ProgressBatch& b) { b.name = "   "; }, false},
        BatchCheckCase{"EmptyLocator", [](ProgressBatch& b) { b.locator.clear(); }, false},
        BatchCheckCase{"UnsafePath", [](ProgressBatch& b) { b.items[0].relative_path = "../x"; },
                       false},
        BatchCheckCase{"NoItems", [](ProgressBatch& b) { b.items.clear(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertProgressBatchTest, ItemsGetTheirCandidateIdsAndNormalisedPaths) {
  // The doubled slash and the "." segment drop out, so "a//b/./c" becomes "a/b/c". The id is
  // derived from that normalised form, not from the provider's spelling.
  auto converted = convert_progress_batch("provider", batch("repo", {item("a//b/./c", "d")}));
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->source_id, content_contracts::source_id("provider", "repo"));
  ASSERT_EQ(converted->items.size(), 1u);
  EXPECT_EQ(converted->items[0].relative_path, "a/b/c");
  EXPECT_EQ(converted->items[0].id,
            *content_contracts::candidate_id(converted->source_id, "a/b/c"));
  EXPECT_EQ(converted->items[0].kind, "skill");
  // A path that climbs out of the source is refused rather than normalised, and the message quotes
  // it as the provider wrote it.
  auto unsafe = convert_progress_batch("provider", batch("repo", {item("../x")}));
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().message, "unsafe source relative path: ../x");
}

class PreviewMergeTest : public ::testing::Test {
 protected:
  // The registry merges only into a preview that has begun, so each test starts with "op" active.
  PreviewMergeTest() { registry_.begin("op", "provider"); }
  std::expected<PreviewEvent, SourceProviderError> merge(const ProgressBatch& progress) {
    auto converted = convert_progress_batch("provider", progress);
    // EXPECT rather than ASSERT, because this function returns a value. Callers must pass a batch
    // that converts, since the next line dereferences the result.
    EXPECT_TRUE(converted.has_value());
    return registry_.merge("op", *converted);
  }
  // An ended preview would look like an empty one here, so the test of ending asks the registry
  // directly.
  OperationPreview preview() { return registry_.copy("op").value_or(OperationPreview{}); }

  PreviewRegistry registry_;
};

TEST_F(PreviewMergeTest, BatchesOfOneSourceMergeByPathAndEventsCarryOneBatchAlone) {
  auto first = merge(batch("repo", {item("b", "one"), item("a")}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->sequence, 1u);
  // Overlaps the first batch at "b" with a new name and description, adds "c" and leaves out "a".
  auto second = merge(batch("repo", {item("b", "two", "renamed"), item("c")}));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->sequence, 2u);
  // The event carries the two items of its own batch, while the merged preview below holds three.
  ASSERT_EQ(second->source.items.size(), 2u);
  EXPECT_EQ(second->source.items[0].relative_path, "b");

  const OperationPreview merged = preview();
  ASSERT_EQ(merged.sources.size(), 1u);
  std::vector<std::string> paths;
  for (const auto& item : merged.sources[0].items) paths.push_back(item.relative_path);
  // "a" stays although the second batch left it out, and "b" is replaced in place, not doubled.
  // The order is by path, although "b" was reported before "a".
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(merged.sources[0].items[1].name, "renamed");
  EXPECT_EQ(merged.sources[0].items[1].description, "two");
  EXPECT_EQ(merged.sequence, 2u);
}

TEST_F(PreviewMergeTest, SourcesAreKeptInKeyOrderAndACancelledBatchEmptiesItsSource) {
  // Merged in reverse key order, so arrival order would fail the check on sources[0] below.
  ASSERT_TRUE(merge(batch("zeta", {item("z")})).has_value());
  ASSERT_TRUE(merge(batch("alpha", {item("a")})).has_value());
  // An ordinary batch leaves earlier items in place; the cancelled state is what drops "z" here.
  // The name and the errors still come from this last batch.
  auto cancelled = batch("zeta", {}, ProgressState::cancelled);
  cancelled.name = "zeta renamed";
  cancelled.errors = {content_contracts::cancelled_provider_error()};
  ASSERT_TRUE(merge(cancelled).has_value());
  const OperationPreview merged = preview();
  ASSERT_EQ(merged.sources.size(), 2u);
  EXPECT_EQ(merged.sources[0].provider_key, "alpha");
  EXPECT_EQ(merged.sources[1].provider_key, "zeta");
  EXPECT_TRUE(merged.sources[1].items.empty());
  EXPECT_EQ(merged.sources[1].name, "zeta renamed");
  EXPECT_EQ(merged.sources[1].phase, PreviewPhase::cancelled);
  EXPECT_EQ(merged.sources[1].diagnostics, cancelled.errors);
}

TEST_F(PreviewMergeTest, ABatchAfterThePreviewEndedStopsTheProvider) {
  registry_.end("op");
  // The batch itself still converts, so the refusal below comes from the registry. The code
  // "cancelled" is how the provider learns to stop.
  auto late = merge(batch("repo", {item("a")}));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), SourceProviderError::make(
                              "cancelled", "source operation preview is no longer active", true));
  EXPECT_FALSE(registry_.copy("op").has_value());
}

TEST(OperationProgressContextTest, ARefusedBatchPublishesNothingAndDoesNotAdvanceTheSequence) {
  auto registry = std::make_shared<PreviewRegistry>();
  auto events = std::make_shared<testing::RecordingEventSink>();
  registry->begin("op", "provider");
  OperationProgressContext context("op", "provider", registry, events);
  // One item over the limit of 50, so conversion fails before the registry or the event sink sees
  // the batch.
  EXPECT_FALSE(context.report(batch("repo", items(51))).has_value());
  EXPECT_TRUE(events->previews().empty());
  ASSERT_TRUE(context.report(batch("repo", items(2))).has_value());
  ASSERT_EQ(events->previews().size(), 1u);
  // The first accepted batch gets sequence 1, not 2, so the refused one left no gap in the
  // numbering.
  EXPECT_EQ(events->previews()[0].sequence, 1u);
  EXPECT_EQ(events->previews()[0].operation_id, "op");
}

}  // namespace preview_registry_test
}  // namespace corvane::discovery::detail
