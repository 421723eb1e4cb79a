// A second process that holds a lock file (mutation.lock, a provider's access guard) with flock
// until it is killed, to show that an operation waits for a holder in another process and goes
// on once the holder is gone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::discovery::testing {

class LockHolder {
 public:
  // Starts the holder and waits until it holds the lock.
  explicit LockHolder(const std::filesystem::path& lock_file);
  ~LockHolder();

  bool holding() const { return pid_ > 0; }
  // SIGKILL, then waits for the end: the system releases the lock with the process.
  void kill();

 private:
  std::unique_ptr<corvane::test_support::HelperChild> child_;
  pid_t pid_ = -1;
};

}  // namespace corvane::discovery::testing
