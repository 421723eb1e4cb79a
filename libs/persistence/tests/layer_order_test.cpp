// The store's folders are ordered: the stored records (each type with its JSON codec) first,
// then the database, then the artifact files, then the repositories, the journal and the rest,
// and no header or source includes a folder above its own. So a record never reaches the files
// it describes, and the artifact files never reach the database-backed parts built on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace corvane::persistence {
namespace {

namespace fs = std::filesystem;

// 0 records, 1 db, 2 artifacts, 3 everything built on them.
int layer_of(const std::string& folder) {
  if (folder == "records") return 0;
  if (folder == "db") return 1;
  if (folder == "artifacts") return 2;
  return 3;
}

TEST(PersistenceLayers, NoFolderIncludesAFolderAboveIt) {
  const fs::path module = CORVANE_TEST_SOURCE_DIR;
  static const std::regex include(R"(#include\s+"corvane/persistence/(\w+)/)");
  std::vector<std::string> upward;
  std::size_t files = 0;
  for (const fs::path& top : {module / "include" / "corvane" / "persistence", module / "src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), top);
      if (std::next(relative.begin()) == relative.end()) continue;
      const std::string folder = relative.begin()->string();
      std::ifstream in(entry.path());
      ++files;
      for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        if (layer_of(match[1].str()) > layer_of(folder)) {
          upward.push_back(fs::relative(entry.path(), module).string() + " -> " + match[1].str());
        }
      }
    }
  }
  EXPECT_GT(files, 100u);
  EXPECT_EQ(upward, std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::persistence
