// The real detector, with a look at mutation.lock whenever the state store asks it to confirm a
// detection: whether some other open of the lock file held it at that moment.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::catalog::testing {

class LockProbingDetector final : public agent_detection::AgentDetector {
 public:
  LockProbingDetector(std::shared_ptr<agent_detection::AgentDetector> real,
                      std::filesystem::path lock_path)
      : real_(std::move(real)), lock_path_(std::move(lock_path)) {}

  agent_detection::AgentDetectionSnapshot detect() override { return real_->detect(); }
  bool is_current(const agent_detection::AgentDetectionSnapshot& snapshot) override {
    auto probe = persistence::acquire_file_lock(lock_path_, std::chrono::nanoseconds(0));
    ++confirmations;
    if (!probe) ++confirmations_under_lock;
    return real_->is_current(snapshot);
  }

  std::atomic<int> confirmations{0};
  std::atomic<int> confirmations_under_lock{0};

 private:
  std::shared_ptr<agent_detection::AgentDetector> real_;
  std::filesystem::path lock_path_;
};

}  // namespace corvane::catalog::testing
