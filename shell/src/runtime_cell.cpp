/*
 * Builds the runtime at most once, on first use, and keeps the outcome, good or bad, for every
 * later caller. ensure_runtime may block on the build, while gate only reports what is finished.
 * Closing refuses new calls, and polling then waits for active ones to leave and the runtime to go
 * quiet.
 */
#include "corvane/shell/runtime_cell.hpp"

#include <exception>

namespace corvane::shell {

RuntimeCell::RuntimeCell(std::unique_ptr<RuntimeFactory> factory) : factory_(std::move(factory)) {}

RuntimeOutcome RuntimeCell::ensure_runtime() {
  {
    std::lock_guard lock(operations_mutex_);
    if (operations_.closing) {
      return std::unexpected(ApiError::make(k_runtime_closing, "Runtime is shutting down"));
    }
    // Counted before the build, so a shutdown poll cannot report completion while one is running.
    ++operations_.active;
  }
  // Callers arriving during the build wait here, so outcome_ is set when they go on.
  std::call_once(build_once_, [this] { build_runtime_from_factory(); });
  RuntimeOutcome result = *outcome_;
  {
    std::lock_guard lock(operations_mutex_);
    --operations_.active;
  }
  return result;
}

void RuntimeCell::build_runtime_from_factory() {
  std::unique_ptr<RuntimeFactory> factory;
  {
    std::lock_guard lock(factory_mutex_);
    factory = std::move(factory_);
  }
  RuntimeOutcome outcome =
      std::unexpected(ApiError::make("internal", "Runtime factory is missing"));
  if (factory) {
    try {
      outcome = factory->build();
    } catch (const std::exception&) {
      // A build that throws is stored like any failed build, so it is never retried.
      outcome = std::unexpected(ApiError::make("internal", "Runtime build failed"));
    }
    // A null runtime counts as a failure, so a successful outcome can be dereferenced.
    if (outcome && !*outcome) {
      outcome = std::unexpected(ApiError::make("internal", "Runtime build failed"));
    }
    // The factory's paths and sinks are released whatever the outcome.
    factory.reset();
  }
  // Written before complete_ is released, because gate reads it without a lock.
  outcome_ = std::move(outcome);
  complete_.store(true, std::memory_order_release);
}

RuntimeOutcome RuntimeCell::gate() const {
  if (!complete_.load(std::memory_order_acquire)) {
    return std::unexpected(ApiError::make(k_runtime_initializing, "Runtime is not ready"));
  }
  return *outcome_;
}

void RuntimeCell::begin_runtime_close() {
  {
    std::lock_guard lock(operations_mutex_);
    operations_.closing = true;
  }
  if (complete_.load(std::memory_order_acquire) && *outcome_) (**outcome_)->begin_shutdown();
}

bool RuntimeCell::poll_runtime_shutdown() {
  {
    std::lock_guard lock(operations_mutex_);
    if (!operations_.closing || operations_.active != 0) return false;
  }
  if (!complete_.load(std::memory_order_acquire) || !*outcome_) return true;
  auto& runtime = **outcome_;
  // Repeated because a build may have finished after begin_runtime_close looked.
  runtime->begin_shutdown();
  return runtime->is_quiescent();
}

OperationState RuntimeCell::operations() const {
  std::lock_guard lock(operations_mutex_);
  return operations_;
}

}  // namespace corvane::shell
