// Waiting for what another thread or process brings about: polls a condition until it holds or
// a generous limit passes, so that a slow machine only makes a test slower.
#pragma once

#include <chrono>
#include <thread>

namespace corvane::bootstrap::testing {

template <typename F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace corvane::bootstrap::testing
