// A temporary home folder for the host and adapter tests, removed with the object, and the
// fixture components built beside the engine's.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvane::extension_runtime::testing {

// Each object owns one directory of its own. Copying is deleted because the copy's destructor
// would remove the tree while the other object still used it.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-home-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
    // then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The canonical form, so expectations compare with what the host answers.
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempHome() {
    // The overload with an error_code keeps a failed removal from throwing out of the destructor.
    // Symbolic links are removed themselves, not followed to their targets.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string text() const { return path_.string(); }
  // Builds a path and creates nothing, unlike dir, file and link.
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

  std::filesystem::path dir(const std::string& relative) const {
    std::filesystem::create_directories(path_ / relative);
    return path_ / relative;
  }
  std::filesystem::path file(const std::string& relative, const std::string& contents = "x") const {
    auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    // The temporary stream closes at the end of this statement, so the contents are written out
    // before the path is returned.
    std::ofstream(target, std::ios::binary) << contents;
    return target;
  }
  std::filesystem::path link(const std::string& relative,
                             const std::filesystem::path& target) const {
    auto at = path_ / relative;
    std::filesystem::create_directories(at.parent_path());
    // The target need not exist, and a relative one resolves from the link's own folder.
    std::filesystem::create_symlink(target, at);
    return at;
  }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(CORVANE_WASM_FIXTURE_DIR) / name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace corvane::extension_runtime::testing
