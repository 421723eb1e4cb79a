// The module's folders are ordered entries, then the flows, then recovery, then ports, and no
// header or source includes a folder above its own: the flows and the recovery composed from them
// never reach the ports, and the entries reach no flow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace corvane::lifecycle {
namespace {

namespace fs = std::filesystem;

// 0 entries, 1 a flow, 2 recovery, 3 ports.
int layer_of(const std::string& folder) {
  if (folder == "entries") return 0;
  if (folder == "recovery") return 2;
  if (folder == "ports") return 3;
  return 1;
}

TEST(LifecycleLayers, NoFolderIncludesAFolderAboveIt) {
  const fs::path module = CORVANE_TEST_SOURCE_DIR;
  static const std::regex include(R"(#include\s+"corvane/lifecycle/(\w+)/)");
  std::vector<std::string> upward;
  std::size_t files = 0;
  for (const fs::path& top : {module / "include" / "corvane" / "lifecycle", module / "src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), top);
      if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end()) {
        continue;
      }
      const std::string folder = relative.begin()->string();
      std::ifstream in(entry.path());
      ++files;
      for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        const std::string target = match[1].str();
        if (layer_of(target) > layer_of(folder)) {
          upward.push_back(fs::relative(entry.path(), module).string() + " -> " + target);
        }
      }
    }
  }
  EXPECT_GT(files, 100u);
  EXPECT_EQ(upward, std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::lifecycle
