/*
 * Holds a file lock in a helper process: a process started with the variable set takes the lock
 * while its static objects are initialised and leaves through _exit without reaching main, while
 * LockHolder in the parent reads back its pid and later kills it.
 */
#include "lock_holder.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::discovery::testing {
namespace {

constexpr const char* hold_variable = "CORVANE_DISCOVERY_TEST_HOLD_LOCK";

[[maybe_unused]] const bool holder_ran = [] {
  const char* path = std::getenv(hold_variable);
  if (path == nullptr) return false;
  auto lock = platform::acquire_file_lock(path, std::chrono::seconds(30));
  corvane::test_support::say_ready(lock ? std::to_string(::getpid()).c_str() : "failed");
  corvane::test_support::wait_for_release(std::chrono::seconds(60));
  ::_exit(0);
}();

}  // namespace

LockHolder::LockHolder(const std::filesystem::path& lock_file)
    : child_(
          std::make_unique<corvane::test_support::HelperChild>(hold_variable, lock_file.string())) {
  if (!child_->started()) return;
  // Longer than the 30 seconds the holder gives the lock, so a lock it cannot get is reported as
  // "failed" before this wait ends.
  const std::string ready = child_->wait_ready(std::chrono::seconds(60));
  if (ready.empty() || ready == "failed") return;
  pid_ = static_cast<pid_t>(std::stol(ready));
}

LockHolder::~LockHolder() { kill(); }

void LockHolder::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  child_->wait_exit(std::chrono::seconds(10));
  pid_ = -1;
}

}  // namespace corvane::discovery::testing
