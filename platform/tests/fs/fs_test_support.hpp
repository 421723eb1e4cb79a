// A private temporary folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::platform::testing {

class TempDir {
 public:
  TempDir() {
    auto made = make_private_temp_directory(std::filesystem::temp_directory_path(), "corvane-fs-");
    EXPECT_TRUE(made.has_value());
    // If creation failed, path_ stays empty, which the destructor takes to mean that there is
    // nothing to remove.
    path_ = made.value_or(std::filesystem::path{});
  }
  ~TempDir() {
    if (!path_.empty()) (void)remove_tree(path_);
  }
  // A copy would remove the same folder a second time, so each folder keeps a single owner.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::platform::testing
