// A folder made unwritable as its owner would find it: by its mode for a user, by the immutable
// flag for root, whom modes do not stop. False where neither can be set (the test then skips).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace corvane::test_support {

inline bool make_unwritable(const std::filesystem::path& folder, bool unwritable) {
  if (::geteuid() != 0) return ::chmod(folder.c_str(), unwritable ? 0555 : 0755) == 0;
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  int flags = 0;
  bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = unwritable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(descriptor);
  return done;
}

}  // namespace corvane::test_support
