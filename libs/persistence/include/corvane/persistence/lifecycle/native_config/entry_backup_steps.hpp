// The entry steps the native configuration and the agent originals share with the managed
// entries: backups beside the entry, existence and identity without following links.
#pragma once

#include <string_view>

#include "corvane/persistence/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/persistence/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/persistence/lifecycle/entry_primitives.hpp"

namespace corvane::persistence::native_config {

inline constexpr std::string_view k_entry_has_no_parent = "Agent entry has no parent";

using persistence::entry_exists;
using persistence::k_application_recovery_required;
using persistence::k_invalid_application_request;
using persistence::move_entry_to_backup;
using persistence::new_entry_backup;
using persistence::plan_entry_backup;
using persistence::read_entry_identity;
using persistence::remove_entry_backup;
using persistence::restore_entry_from_backup;

}  // namespace corvane::persistence::native_config
