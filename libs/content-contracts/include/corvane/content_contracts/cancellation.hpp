// The cancellation flag of one long operation (a source operation, a folder read, a sign-in).
//
// Copies share one flag: a cancel through any copy is seen by every holder. Thread-safe; cancel
// and is_cancelled never block.
#pragma once

#include <atomic>
#include <memory>

namespace corvane::content_contracts {

class CancellationFlag {
 public:
  CancellationFlag() : state_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { state_->store(true, std::memory_order_relaxed); }
  bool is_cancelled() const { return state_->load(std::memory_order_relaxed); }

  // Only the source operation runtime calls this, when it starts an operation with the flag.
  void reset() const { state_->store(false, std::memory_order_relaxed); }

  // True when both handles refer to the same flag.
  bool shares_state_with(const CancellationFlag& other) const { return state_ == other.state_; }

  // The shared atomic itself, for the process runner, which watches the same flag while a
  // child runs.
  const std::shared_ptr<std::atomic<bool>>& shared_state() const { return state_; }

 private:
  std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace corvane::content_contracts
