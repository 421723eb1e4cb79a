// The module's folders are ordered entries, then the flows, then recovery, then ports, and no
// header or source includes a folder above its own: the flows and the recovery composed from them
// never reach the ports, and the entries reach no flow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/platform/testing/folder_layers.hpp"

namespace corvane::lifecycle {
namespace layer_order_test {

// 0 entries, 1 a flow, 2 recovery, 3 ports.
int layer_of(const std::string& folder) {
  if (folder == "entries") return 0;
  if (folder == "recovery") return 2;
  if (folder == "ports") return 3;
  return 1;
}

TEST(LifecycleLayers, NoFolderIncludesAFolderAboveIt) {
  const auto scan =
      corvane::test_support::scan_folder_layers(CORVANE_TEST_SOURCE_DIR, "lifecycle", layer_of);
  EXPECT_GT(scan.files, 100u);
  EXPECT_EQ(scan.upward, std::vector<std::string>{});
}

}  // namespace layer_order_test
}  // namespace corvane::lifecycle
