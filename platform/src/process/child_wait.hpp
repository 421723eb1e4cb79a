// Internal: lets the runner sleep on the child's pidfd instead of a plain timer.
#pragma once

#include "corvane/platform/process/owned_child.hpp"

namespace corvane::platform {

// A descriptor that becomes readable when the direct child exits, or -1.
int owned_child_wait_fd(const OwnedChild& child);

}  // namespace corvane::platform
