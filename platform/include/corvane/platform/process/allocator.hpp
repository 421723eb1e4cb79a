// How the process's memory is set up and given back: the allocator's heaps, set once at the
// start of the process, and the executable's read-only data once it has been read.
#pragma once

#include <cstddef>
#include <utility>

namespace corvane::platform {

// The allocator's number of heaps ("arenas") for the process's threads: two. The allocator
// otherwise gives threads that allocate at the same time heaps of their own, up to eight per
// core, and each keeps what it once held; the application's worker threads each take their
// turn at the heavy work (a decision batch, a skills list), so every heap would grow to the
// largest job it ever ran. Blocks of `k_large_block_bytes` or more (a component instance's
// memory, a list's answer) are mapped on their own and go back to the system the moment they
// are freed, instead of staying in a heap among smaller blocks that keep its pages. Call before
// the process starts any thread.
inline constexpr int k_large_block_bytes = 128 * 1024;
void limit_allocator_heaps();

// Gives the system back the whole pages of the heaps' free blocks. A large operation (the
// snapshots of a whole library held side by side, an import of it) frees far more than the heaps
// keep in use afterwards, but among blocks still in use, so the allocator keeps those pages
// resident for the life of the process. Cheap next to such an operation; any thread.
void release_free_heap_pages();

// Releases the heaps' free pages when it goes: the first member of what a large operation
// holds, so that it runs once everything after it has been freed. A moved-from one releases
// nothing; the operation's own copy does, once.
class FreeHeapPagesRelease {
 public:
  FreeHeapPagesRelease() = default;
  ~FreeHeapPagesRelease() {
    if (armed_) release_free_heap_pages();
  }
  FreeHeapPagesRelease(FreeHeapPagesRelease&& other) noexcept
      : armed_(std::exchange(other.armed_, false)) {}
  FreeHeapPagesRelease& operator=(FreeHeapPagesRelease&& other) noexcept {
    armed_ = std::exchange(other.armed_, false) || armed_;
    return *this;
  }

 private:
  bool armed_ = true;
};

// Lets the system take back the resident pages that lie wholly inside [data, data + size), when
// that range is read-only data mapped from a file (such as what the executable carries): they
// read the same afterwards, brought in again from the file only when read. Anything else (a
// range that could be written, or that is not all of one such mapping) is left as it is.
// Answers how many bytes of pages were let go. Any thread.
std::size_t release_read_only_pages(const void* data, std::size_t size);

}  // namespace corvane::platform
