#include "corvane/platform/process/allocator.hpp"

#include <malloc.h>

namespace corvane::platform {

void limit_allocator_heaps() { (void)::mallopt(M_ARENA_MAX, 2); }

}  // namespace corvane::platform
