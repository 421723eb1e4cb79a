#include "corvane/platform/process/allocator.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace corvane::platform {

void limit_allocator_heaps() {
  (void)::mallopt(M_ARENA_MAX, 2);
  // Setting the threshold also keeps the allocator from raising it on its own each time such a
  // block is freed, after which blocks of that size would stay in the heaps.
  (void)::mallopt(M_MMAP_THRESHOLD, k_large_block_bytes);
}

void release_free_heap_pages() { (void)::malloc_trim(0); }

namespace {

// Whether [begin, end) lies inside one private, read-only mapping of a file.
bool is_read_only_file_range(std::uintptr_t begin, std::uintptr_t end) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // "start-end perms offset dev inode path"
    std::size_t used = 0;
    const std::uintptr_t start = std::stoull(line, &used, 16);
    if (used >= line.size() || line[used] != '-') return false;
    std::size_t more = 0;
    const std::uintptr_t stop = std::stoull(line.substr(used + 1), &more, 16);
    if (begin < start || begin >= stop) continue;
    const std::size_t perms = used + 1 + more + 1;
    if (line.compare(perms, 4, "r--p") != 0) return false;
    // A file mapping names its file (the last field, which starts with "/").
    if (line.find(" /", perms) == std::string::npos) return false;
    return end <= stop;
  }
  return false;
}

}  // namespace

std::size_t release_read_only_pages(const void* data, std::size_t size) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (data == nullptr || page_size <= 0) return 0;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto from = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (from + page - 1) / page * page;
  const std::uintptr_t end = (from + size) / page * page;
  if (end <= begin) return 0;
  try {
    if (!is_read_only_file_range(begin, end)) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  // Pages of a private file mapping never written are the file's own: dropping them loses
  // nothing.
  if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0) return 0;
  return end - begin;
}

}  // namespace corvane::platform
