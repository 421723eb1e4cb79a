// How the lifecycle's store operations report the failures of their frame and their statements:
// plain texts. A poisoned connection lock reads "library repository failed: database lock is
// poisoned"; a failed BEGIN or COMMIT "busy" or "state database failed: " and the database
// error; a failed statement inside a body the database error's own text.
#pragma once

#include "corvane/persistence/db/state_database.hpp"

namespace corvane::lifecycle {

using LifecycleFamily = persistence::LibraryTextFamily;

}  // namespace corvane::lifecycle
