// A thread that stands in for the window thread of a FakePlatform: it runs the posted steps as
// they come, until it is stopped. Blocking code under test can then wait for the window thread
// the way it does in the application.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_platform.hpp"

namespace corvane::shell::testing {

class WindowThread {
 public:
  explicit WindowThread(FakePlatform& platform)
      : thread_([this, &platform] {
          while (!stop_.load()) {
            platform.wait_for_post(std::chrono::milliseconds(5));
            platform.run_posted();
          }
        }) {}
  ~WindowThread() {
    stop_ = true;
    thread_.join();
  }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace corvane::shell::testing
