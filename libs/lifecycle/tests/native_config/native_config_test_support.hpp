// A temporary agent home for the native configuration tests, with helpers that write and read
// files byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::lifecycle::native_config::test_support {

class AgentHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-native-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    home_ = base_ / "home";
    std::filesystem::create_directory(home_);
  }
  void TearDown() override {
    // Read-only files are removed by their folder's permissions, which stay writable.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static bool present(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
  }

  std::filesystem::path base_;
  std::filesystem::path home_;
};

}  // namespace corvane::lifecycle::native_config::test_support
