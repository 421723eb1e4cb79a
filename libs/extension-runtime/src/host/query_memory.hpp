// The memory and time budget of one history query, held by SQLite's allocator. SQLite keeps no
// memory cap per connection (its heap limits hold for the whole process) and looks at no
// interrupt while it rewrites a statement during preparation, where a few kilobytes of nested
// views can take gigabytes and minutes. Every step of that work allocates, so the allocator is
// where it is bounded: while a budget is held on a thread, that thread's SQLite allocations are
// counted, and once they pass the cap or the deadline has passed every further one is refused,
// which ends the statement with SQLite's out-of-memory error. Allocations of other threads, and
// of this thread outside a budget (the application's own database), pass straight through.
//
// The allocator is put in place when the program starts, before SQLite initializes.
//
// Thread-safety: a budget belongs to the thread that holds it; one at a time per thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvane::extension_runtime::host {

class QueryMemoryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // `deadline` must outlive the budget; it is read as allocations are made.
  QueryMemoryBudget(std::uint64_t max_bytes, const Clock::time_point* deadline);
  ~QueryMemoryBudget();
  QueryMemoryBudget(const QueryMemoryBudget&) = delete;
  QueryMemoryBudget& operator=(const QueryMemoryBudget&) = delete;

  // Whether an allocation has been refused: the statement did not fit its budget.
  bool exhausted() const { return exhausted_; }

  // Used by the allocator.
  bool admits(std::int64_t more);
  void account(std::int64_t change) { used_ += change; }

 private:
  std::int64_t max_bytes_;
  std::int64_t used_ = 0;
  const Clock::time_point* deadline_;
  bool exhausted_ = false;
  QueryMemoryBudget* outer_;
};

}  // namespace corvane::extension_runtime::host
