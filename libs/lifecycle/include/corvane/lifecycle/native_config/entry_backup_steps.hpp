// The entry steps the native configuration and the agent originals share with the managed
// entries: backups beside the entry, existence and identity without following links.
#pragma once

#include <string_view>

#include "corvane/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"

namespace corvane::lifecycle::native_config {

inline constexpr std::string_view k_entry_has_no_parent = "Agent entry has no parent";

using lifecycle::entry_exists;
using lifecycle::k_application_recovery_required;
using lifecycle::k_invalid_application_request;
using lifecycle::move_entry_to_backup;
using lifecycle::new_entry_backup;
using lifecycle::plan_entry_backup;
using lifecycle::read_entry_identity;
using lifecycle::remove_entry_backup;
using lifecycle::restore_entry_from_backup;

}  // namespace corvane::lifecycle::native_config
