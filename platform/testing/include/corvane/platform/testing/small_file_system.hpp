// A real, tiny file system for the full-disk cases of tests: a size-limited tmpfs mounted on a
// fresh temporary folder, unmounted and removed again when the owner goes away. Mounting needs
// the right to mount (root here); where it is missing, mounted() is false and the test skips.
//
// Not thread-safe; one owner.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::test_support {

class SmallFileSystem {
 public:
  // `files`, when not 0, also bounds how many files and folders it can hold (a disk out of
  // inodes, or a quota on their number).
  explicit SmallFileSystem(std::uint64_t bytes, std::uint64_t files = 0) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-small-fs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options(bytes, files).c_str()) == 0;
  }
  // Gives it new bounds, as freeing space would; what it holds stays.
  bool resize(std::uint64_t bytes, std::uint64_t files = 0) {
    return mounted_ && ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                               options(bytes, files).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  static std::string options(std::uint64_t bytes, std::uint64_t files) {
    std::string text = "size=" + std::to_string(bytes) + ",mode=0700";
    if (files != 0) text += ",nr_inodes=" + std::to_string(files);
    return text;
  }

  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace corvane::test_support
