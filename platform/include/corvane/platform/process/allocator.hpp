// How the process's memory is set up and given back: the allocator's heaps, set once at the
// start of the process, and the executable's read-only data once it has been read.
#pragma once

#include <cstddef>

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

// Lets the system take back the resident pages that lie wholly inside [data, data + size), when
// that range is read-only data mapped from a file (such as what the executable carries): they
// read the same afterwards, brought in again from the file only when read. Anything else (a
// range that could be written, or that is not all of one such mapping) is left as it is.
// Answers how many bytes of pages were let go. Any thread.
std::size_t release_read_only_pages(const void* data, std::size_t size);

}  // namespace corvane::platform
