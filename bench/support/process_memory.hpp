// This process's memory as the kernel counts it, for benchmarks that report a peak: the size and
// high-water mark from /proc/self/status, a fresh start of the high-water mark, and the largest
// child's peak. Linux only; used on the benchmark's main thread.
#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace corvane::bench {

inline double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// VmHWM or VmRSS of this process, in KiB.
inline long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return 0;
}

// Starts the peak anew at the present size ("5" resets the high-water mark).
inline void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The largest peak of any child waited for so far, in KiB.
inline long largest_child_kib() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

}  // namespace corvane::bench
