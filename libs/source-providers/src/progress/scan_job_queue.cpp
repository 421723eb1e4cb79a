#include "corvane/source_providers/progress/scan_job_queue.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace corvane::source_providers {

std::size_t available_parallelism() {
  // The affinity mask, like the container or taskset limits, is what this process may use.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

std::size_t scan_worker_count_for(std::size_t parallelism, std::uint32_t concurrency,
                                  std::size_t jobs) {
  const std::size_t requested = concurrency == 0 ? 1 : concurrency;
  return std::min({parallelism == 0 ? std::size_t{1} : parallelism, requested, jobs});
}

}  // namespace corvane::source_providers
