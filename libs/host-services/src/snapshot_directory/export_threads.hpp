// The threads over which an export's writing and the reading of an export folder share their
// files: the calling thread and up to three more. The parts are disjoint, and every answer is the
// one a single thread going through them in order would give. Used only by this folder's writer
// and reader.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "corvane/base/shared_work.hpp"
#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"

namespace corvane::host_services {

// Below this many files, starting threads costs more than they save.
inline constexpr std::size_t k_export_parallel_files = 512;
inline constexpr std::size_t k_export_max_threads = 4;

inline std::size_t export_thread_count(std::size_t files) {
  if (files < k_export_parallel_files) return 1;
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::min({k_export_max_threads, cores, files / (k_export_parallel_files / 2)});
}

// The failure that comes first in a fixed order of the work, whichever thread meets it first.
// Work placed after the first failure so far cannot change the answer and may stop.
template <typename Error>
class FirstFailure {
 public:
  bool matters(std::uint64_t place) const {
    return place < lowest_.load(std::memory_order_relaxed);
  }
  void offer(std::uint64_t place, Error error) {
    std::lock_guard lock(mutex_);
    if (place >= lowest_.load(std::memory_order_relaxed)) return;
    lowest_.store(place, std::memory_order_relaxed);
    error_.emplace(std::move(error));
  }
  // Once every thread has ended.
  std::optional<Error>& error() { return error_; }

 private:
  std::mutex mutex_;
  std::atomic<std::uint64_t> lowest_ = std::numeric_limits<std::uint64_t>::max();
  std::optional<Error> error_;
};

// Files done on any thread, told to the progress callback on the calling thread only, one count
// at a time and in order, as a single thread would tell them.
class ProgressRelay {
 public:
  ProgressRelay(const ExportProgress* progress, ExportPhase phase, std::uint64_t total)
      : progress_(progress != nullptr && *progress ? progress : nullptr),
        phase_(phase),
        total_(total) {}

  void advance() { done_.fetch_add(1, std::memory_order_release); }
  // On the calling thread.
  void tell() {
    if (progress_ == nullptr) return;
    const std::uint64_t done = done_.load(std::memory_order_acquire);
    while (told_ < done) (*progress_)(phase_, ++told_, total_);
  }

 private:
  const ExportProgress* progress_;
  ExportPhase phase_;
  std::uint64_t total_;
  std::atomic<std::uint64_t> done_ = 0;
  std::uint64_t told_ = 0;
};

using base::run_on_threads;

}  // namespace corvane::host_services
