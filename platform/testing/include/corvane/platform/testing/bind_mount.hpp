// A folder mounted again somewhere else for the tests of what must never reach through a mount
// point: a bind mount of `from` on `at`, undone when the owner goes away, wherever the folder
// holding it was moved meanwhile. Mounting needs the right to mount (root here); where it is
// missing, mounted() is false and the test skips.
//
// Not thread-safe; one owner. Declare it after the temporary folder that holds `at`, so the
// mount is undone before that folder is removed.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace corvane::test_support {

class BindMount {
 public:
  BindMount(const std::filesystem::path& from, const std::filesystem::path& at) : at_(at) {
    mounted_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    // The mount goes with its folder when a parent is renamed: the descriptor finds it again.
    if (mounted_) root_ = ::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~BindMount() {
    if (!mounted_) return;
    std::filesystem::path now = at_;
    if (root_ >= 0) {
      std::error_code ignored;
      const auto found =
          std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(root_), ignored);
      if (!found.empty()) now = found;
      ::close(root_);
    }
    ::umount2(now.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  int root_ = -1;
  bool mounted_ = false;
};

}  // namespace corvane::test_support
