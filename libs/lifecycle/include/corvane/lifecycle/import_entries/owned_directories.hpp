// Folders an account import creates above agents' skill folders (a missing home or skill root),
// recorded with their identity so that a roll-back removes exactly the folders the import made
// and nothing that took their place. No locks: callers hold mutation.lock and journal the record
// after each creation.
#pragma once

#include <filesystem>
#include <set>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"

namespace corvane::lifecycle::import_entries {

// Creates the folder, without parents, and records its identity. Something already at the path
// is "Agent root changed before publication".
base::MessageResult<void> create_owned_directory(persistence::OwnedDirectory& directory);

// Removes the folder while it still has its recorded identity and is empty. A folder that is
// gone, that someone filled meanwhile, or another object under its name (not the folder the
// import made) is left as it is, and the call succeeds: a roll-back must never stop for good at
// what is not the import's. A folder with no recorded identity was made just before an
// interruption, under a name planning found free: it is removed only while it is empty.
base::MessageResult<void> remove_owned_directory(const persistence::OwnedDirectory& directory);

// validate_agent_root of the home and root, then every folder from the home down to the root
// that does not exist yet is added to `missing`. A root outside the home is "unsafe Agent root".
base::MessageResult<void> validate_import_agent_root(const std::filesystem::path& home,
                                                     const std::filesystem::path& root,
                                                     std::set<std::filesystem::path>& missing);

}  // namespace corvane::lifecycle::import_entries
