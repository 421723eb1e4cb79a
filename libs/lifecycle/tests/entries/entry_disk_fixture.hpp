// A temporary agent skill folder and content store for the entry steps, with a snapshot of the
// whole tree (kinds, identities, link targets, file bytes) to show that a refused step changed
// nothing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/fs/entry_link.hpp"

namespace corvane::lifecycle::test_support {

inline constexpr const char* k_operation_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

class EntryDiskTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    persistence::test_support::TempRootTest::SetUp();
    skills_ = root_ / "agent" / "skills";
    content_ = root_ / "store" / "content" / "sha256" / "aaaa";
    other_content_ = root_ / "store" / "content" / "sha256" / "bbbb";
    write(content_ / "SKILL.md", "library skill\n");
    write(other_content_ / "SKILL.md", "other skill\n");
    std::filesystem::create_directories(skills_);
    entry_ = skills_ / "review";
  }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static void link(const std::filesystem::path& target, const std::filesystem::path& at) {
    ASSERT_TRUE(platform::create_directory_link(target, at).has_value());
  }
  // The user's own skill folder.
  void user_folder(const std::filesystem::path& at) const { write(at / "SKILL.md", "mine\n"); }

  // Every object under the temporary root with what a step could change about it.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      std::string facts = std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode);
      if (S_ISLNK(st.st_mode)) {
        facts += "->" + std::filesystem::read_symlink(it->path()).string();
      } else if (S_ISREG(st.st_mode)) {
        std::ifstream in(it->path(), std::ios::binary);
        facts += "=" + std::string(std::istreambuf_iterator<char>(in), {});
      }
      out[it->path().string()] = facts;
    }
    return out;
  }

  // Puts a new folder of the user's at the path, made while the old object still exists so that
  // it cannot reuse the old object's inode number.
  void replace_with_new_folder(const std::filesystem::path& at) const {
    const std::filesystem::path fresh = root_ / "fresh-folder";
    user_folder(fresh);
    std::filesystem::remove_all(at);
    std::filesystem::rename(fresh, at);
  }

  static bool present(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  static bool is_link_to(const std::filesystem::path& path, const std::filesystem::path& target) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)) &&
           std::filesystem::read_symlink(path, ec) == target;
  }

  std::filesystem::path skills_;
  std::filesystem::path content_;
  std::filesystem::path other_content_;
  std::filesystem::path entry_;
};

}  // namespace corvane::lifecycle::test_support
