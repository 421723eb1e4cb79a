// A fresh data folder and home for a runtime that the application's own factory assembles,
// removed again with the value.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "corvane/shell/desktop_folders.hpp"

namespace corvane::shell::testing {

class RuntimeFolder {
 public:
  RuntimeFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-runtime-XXXXXX").string();
    // mkdtemp writes the final name into the string's own buffer, so `pattern` is the real path
    // only after this succeeds.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Only the home is created; the data folder does not exist yet when the factory receives its
    // path.
    std::filesystem::create_directories(home());
  }
  ~RuntimeFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would remove the same folder while the other value still uses it.
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::unique_ptr<RuntimeFactory> factory() const {
    return make_production_runtime_factory({data(), home()});
  }

 private:
  std::filesystem::path root_;
};

}  // namespace corvane::shell::testing
