// The consistency gate of a decoded snapshot, and the checks of one source object and one
// locator that other parts of the system apply to the sources they accept.
//
// The rules run in a fixed order over maps and sets walked in key order, and the first broken
// rule ends the run with its one code, so a snapshot with several faults always reports the
// same code: preferences, then sources with their candidates, skills (key, origins count,
// manifest, content paths, translation, origins), subagents, agents. Pure functions of
// read-only input; any thread, several at once.
#pragma once

#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"
#include "corvane/snapshot_format/source_documents.hpp"

namespace corvane::snapshot_format {

FormatResult<void> validate_snapshot(const PortableSnapshot& snapshot);

// Provider id ("invalid_source_provider"), locator, blank name ("empty_source_name"),
// configuration version 0 ("invalid_source_key"), and that the object can be written as a
// snapshot document ("invalid_json", "metadata_too_large").
FormatResult<void> validate_source_object(const SourceObject& source);

// "invalid_source_path" (home-relative), "invalid_original_path", "invalid_remote_locator",
// "invalid_provider_resource". A remote address must also be a Git remote the application
// accepts (git_remote.hpp): it is handed to Git on restore.
FormatResult<void> validate_portable_locator(const PortableLocator& locator);

}  // namespace corvane::snapshot_format
