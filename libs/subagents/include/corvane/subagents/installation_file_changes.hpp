// The native configuration entries that a list of installation changes touches: one entry per
// file (a whole text file) or per JSON key path inside a shared file, with what the entry held
// before and holds after the change.
//
// Pure function; any thread.
#pragma once

#include <span>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/lifecycle/native_config/native_config_planning.hpp"
#include "corvane/subagents/subagent_codes.hpp"

namespace corvane::subagents {

using lifecycle::NativeFileChange;

// Entries in order of their file path (component by component) and then their key path.
// "subagent_state_invalid" when one entry would belong to two homes or one side of an entry
// would be written twice (two installations writing the same file or the same key path);
// different key paths of one file are separate entries. `observed` is left absent.
base::MessageResult<std::vector<NativeFileChange>> collect_installation_file_changes(
    std::span<const content_contracts::SubagentInstallationChange> changes);

}  // namespace corvane::subagents
