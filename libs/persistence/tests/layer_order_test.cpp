// The store's folders are ordered: the stored records (each type with its JSON codec) first,
// then the database, then the artifact files, then the repositories, the journal and the rest,
// and no header or source includes a folder above its own. So a record never reaches the files
// it describes, and the artifact files never reach the database-backed parts built on them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/platform/testing/folder_layers.hpp"

namespace corvane::persistence {
namespace layer_order_test {

// 0 records, 1 db, 2 artifacts, 3 everything built on them.
int layer_of(const std::string& folder) {
  if (folder == "records") return 0;
  if (folder == "db") return 1;
  if (folder == "artifacts") return 2;
  return 3;
}

TEST(PersistenceLayers, NoFolderIncludesAFolderAboveIt) {
  const auto scan =
      corvane::test_support::scan_folder_layers(CORVANE_TEST_SOURCE_DIR, "persistence", layer_of);
  EXPECT_GT(scan.files, 100u);
  EXPECT_EQ(scan.upward, std::vector<std::string>{});
}

}  // namespace layer_order_test
}  // namespace corvane::persistence
