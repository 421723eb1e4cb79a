// The library port has one implementation, so that the discovery service's tests, the benchmarks
// and the application all run the same code: no class outside a tests folder derives from
// LibraryPort but ManagedLibraryPort. A test's decorator that forwards to it is no second
// implementation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <type_traits>

#include "corvane/lifecycle/ports/managed_library_port.hpp"

namespace corvane::lifecycle {
namespace library_port_implementations_test {

namespace fs = std::filesystem;

static_assert(std::is_final_v<ManagedLibraryPort>);
static_assert(std::is_base_of_v<LibraryPort, ManagedLibraryPort>);

bool under_tests_folder(const fs::path& relative) {
  for (const auto& part : relative) {
    if (part == "tests") return true;
  }
  return false;
}

// Every class or struct, outside tests folders, that names LibraryPort among its bases: its
// name and the file it is in.
std::set<std::string> library_port_classes(const fs::path& root) {
  static const std::regex derived(
      R"((?:class|struct)\s+(\w+)(?:\s+final)?\s*:[^{;]*\bLibraryPort\s*\{)");
  std::set<std::string> found;
  for (const char* top : {"libs", "shell", "bench", "platform", "extensions", "fuzz"}) {
    const fs::path folder = root / top;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file()) continue;
      if (path.extension() != ".hpp" && path.extension() != ".cpp") continue;
      const fs::path relative = fs::relative(path, root);
      if (under_tests_folder(relative)) continue;
      std::ifstream in(path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      for (std::sregex_iterator match(text.begin(), text.end(), derived), end; match != end;
           ++match) {
        found.insert((*match)[1].str() + " in " + relative.string());
      }
    }
  }
  return found;
}

TEST(LibraryPortImplementations, ManagedLibraryPortIsTheOnlyOne) {
  const fs::path root = fs::path(CORVANE_TEST_SOURCE_DIR) / ".." / "..";
  ASSERT_TRUE(fs::is_directory(root / "libs" / "lifecycle")) << root;
  EXPECT_EQ(library_port_classes(root),
            (std::set<std::string>{"ManagedLibraryPort in "
                                   "libs/lifecycle/include/corvane/lifecycle/ports/"
                                   "managed_library_port.hpp"}));
}

}  // namespace library_port_implementations_test
}  // namespace corvane::lifecycle
