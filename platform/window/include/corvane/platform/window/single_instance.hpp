// One running instance per user: a lock file held for the life of the first instance, and a
// Unix socket beside it through which a later launch asks that instance to show its window.
//
// Only a peer of the same user is listened to. Later launches are read on a thread of the
// listener's own, each for at most a short time and many at once, so a client that connects
// and says nothing neither holds up the window nor keeps a real launch out; the callback runs
// on the default main loop. Make and end the instance on that loop's thread.
#pragma once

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

  // Secondary: asks the first instance to show its window and waits (bounded) for its
  // acknowledgement.
  base::Result<void> notify_primary();

  // Primary: answers later launches; `on_second_instance` runs on the default main loop.
  base::Result<void> listen(std::function<void()> on_second_instance);

  struct Listener;

 private:
  SingleInstance(std::filesystem::path socket_path, int lock_fd);
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::unique_ptr<Listener> listener_;
};

}  // namespace corvane::platform::window
