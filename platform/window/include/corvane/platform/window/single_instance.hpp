// One running instance per user: a lock file held for the life of the first instance, and a
// Unix socket beside it through which a later launch asks that instance to show its window.
// An instance that has begun to quit stops listening at once; a launch meanwhile waits for it
// to end and then starts as the first.
//
// Only a peer of the same user is listened to. Later launches are read on a thread of the
// listener's own, each for at most a short time and many at once, so a client that connects
// and says nothing neither holds up the window nor keeps a real launch out; the callback runs
// on the default main loop. Make and end the instance on that loop's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "corvane/base/error.hpp"

namespace corvane::platform::window {

class SingleInstance {
 public:
  // Takes the lock `<folder>/<name>.lock`; when another process holds it, the result is a
  // secondary instance.
  static base::Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& folder,
                                                               const std::string& name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool is_primary() const { return lock_fd_ >= 0; }

  enum class Launch { handed_over, first };

  // Secondary: asks the first instance to show its window and waits (bounded) for its
  // acknowledgement: `handed_over`. When the first instance no longer listens (it is quitting)
  // this one waits up to `ending_limit` for its lock and takes it: `first`, and it is the
  // primary from then on. A quitting instance waits for the work still running, whose longest
  // step (a network transfer) is bounded at five minutes.
  base::Result<Launch> notify_primary(
      std::chrono::milliseconds ending_limit = std::chrono::minutes(6));

  // Primary: answers later launches; `on_second_instance` runs on the default main loop.
  base::Result<void> listen(std::function<void()> on_second_instance);

  // Primary, as it begins to quit: later launches are no longer answered (they wait for the
  // lock, held until the instance ends) and a request already posted is dropped.
  void stop_listening();

  struct Listener;

 private:
  SingleInstance(std::filesystem::path socket_path, std::filesystem::path lock_path, int lock_fd);
  std::filesystem::path socket_path_;
  std::filesystem::path lock_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::unique_ptr<Listener> listener_;
};

}  // namespace corvane::platform::window
