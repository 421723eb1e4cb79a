/*
 * Tests the small collection steps that turn folders, path texts and extension records into lists.
 * The file system tests run inside a temporary root that the fixture creates before and deletes
 * after each one. The listing test works on in-memory maps and compares what is loaded with what
 * is registered.
 */
#include "corvane/extension_runtime/contracts/collection_steps.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

namespace corvane::extension_runtime {
namespace collection_steps_test {

namespace fs = std::filesystem;

class CollectionStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-steps-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The root is resolved so that paths built from it don't depend on a symlinked temporary
    // directory.
    root_ = fs::canonical(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(CollectionStepsTest, GrantRootsAndRootLists) {
  fs::create_directories(root_ / ".claude");
  auto roots = collect_skill_sources({".claude", ".codex/not-yet"}, root_);
  // The second root doesn't exist on disk and is still returned, so existence is no condition
  // here.
  EXPECT_EQ(roots, (std::vector<fs::path>{root_ / ".claude", root_ / ".codex" / "not-yet"}));
  EXPECT_TRUE(collect_skill_sources({}, root_).empty());
  EXPECT_EQ(paths_from_texts({"a", "/abs"}, root_), (std::vector<fs::path>{root_ / "a", "/abs"}));
}

TEST_F(CollectionStepsTest, DirectoryNamesKeepTheLimitAndHandleNonUtf8Names) {
  { std::ofstream(root_ / std::string("bad\xff")) << ""; }
  { std::ofstream(root_ / "good") << ""; }
  fs::create_directory(root_ / "dir");
  auto agent = collect_directory_names(root_);
  // Directory iteration has no guaranteed order, so the names are sorted before comparison.
  std::sort(agent.begin(), agent.end());
  // The byte 0xFF is not valid UTF-8. This variant replaces it with U+FFFD, while the source
  // variant below leaves the whole name out.
  EXPECT_EQ(agent, (std::vector<std::string>{"bad\xEF\xBF\xBD", "dir", "good"}));
  auto source = collect_directory_names_source(root_);
  std::sort(source.begin(), source.end());
  EXPECT_EQ(source, (std::vector<std::string>{"dir", "good"}));
  EXPECT_EQ(collect_directory_names(root_, 2).size(), 2u);
  EXPECT_EQ(collect_directory_names_source(root_ / "missing").size(), 0u);
}

TEST(ListingStepsTest, PendingIdsFollowReloadRelevantFields) {
  ExtensionRecord base;
  base.id = "a";
  base.version = "1.0.0";
  base.enabled = true;
  // The copies all carry the id "a", so the expected "b", "c" and "e" can only come from the map
  // keys.
  std::map<std::string, ExtensionRecord> loaded{{"a", base}, {"b", base}, {"c", base}, {"d", base}};
  std::map<std::string, ExtensionRecord> registry = loaded;
  registry.erase("b");                                         // removed from the registry
  registry["c"].permissions.insert(Permission::cli_probe);     // changed grant
  registry["d"].description = "only the description changed";  // not pending
  registry["e"] = base;                                        // installed, not loaded
  // A change in requested permissions alone doesn't make "a" pending, whereas the change to the
  // granted permissions of "c" does.
  registry["a"].requested_permissions.insert(Permission::cli_invoke);
  EXPECT_EQ(collect_listing_entries(loaded, registry), (std::vector<std::string>{"b", "c", "e"}));
  EXPECT_EQ(collect_listing_ids({"z", "a"}), (std::vector<std::string>{"a", "z"}));
  auto records = collect_registry_entries(registry);
  // Four records remain: "b" was erased and "e" was added.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(collect_listing_entries({}, {}).empty());
}

}  // namespace collection_steps_test
}  // namespace corvane::extension_runtime
