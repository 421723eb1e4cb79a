// A folder below the system's temporary folder (or another given one), removed with everything
// in it; and the small file helpers the runtime tests share.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace corvane::bootstrap::testing {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() : TempFolder(fs::temp_directory_path()) {}
  explicit TempFolder(const fs::path& parent) {
    std::string pattern = (parent / "corvane-runtime-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical, as the agent adapters answer with canonical paths.
    path_ = fs::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace corvane::bootstrap::testing
