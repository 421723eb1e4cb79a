// How the process's memory allocator is set up, once, at the start of the process.
#pragma once

namespace corvane::platform {

// The allocator's number of heaps ("arenas") for the process's threads: two. The allocator
// otherwise gives threads that allocate at the same time heaps of their own, up to eight per
// core, and each keeps what it once held; the application's worker threads each take their
// turn at the heavy work (a decision batch, a skills list), so every heap would grow to the
// largest job it ever ran. Call before the process starts any thread.
void limit_allocator_heaps();

}  // namespace corvane::platform
