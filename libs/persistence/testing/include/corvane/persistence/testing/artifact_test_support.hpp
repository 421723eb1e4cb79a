// Fixtures for the artifact tests: a private temporary folder and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::persistence::testing {

// Owns one folder for its lifetime and removes it with all its content at the end, so paths taken
// from it must not be used after that.
class TempDir {
 public:
  TempDir() {
    auto made = platform::make_private_temp_directory(std::filesystem::temp_directory_path(),
                                                      "corvane-artifacts-");
    // A constructor cannot use ASSERT_TRUE, which returns a value-less result, so a failure is
    // recorded and path_ stays empty.
    EXPECT_TRUE(made.has_value());
    path_ = made.value_or(std::filesystem::path{});
  }
  ~TempDir() {
    // An empty path means no folder was made, so there is nothing to remove. A failed removal does
    // not fail the test.
    if (!path_.empty()) (void)platform::remove_tree(path_);
  }
  // Two copies would both remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string, so check existence separately where that
// matters.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Creates missing parent folders and replaces earlier content.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A three-file skill with one executable script and a nested folder.
inline ContentBundle sample_bundle() {
  ContentBundle bundle;
  bundle.origin = "test";
  bundle.name = "sample";
  bundle.directories = {"scripts", "docs", "docs/deep"};
  bundle.files = {
      {"SKILL.md", "---\nname: sample\n---\nbody\n", false},
      {"scripts/run.sh", "#!/bin/sh\necho hi\n", true},
      {"docs/deep/notes.txt", "notes", false},
  };
  return bundle;
}

}  // namespace corvane::persistence::testing
