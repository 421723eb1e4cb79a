// The check of a snapshot repository's own `config` file before Git is run against it over the
// network: only a short fixed list of sections, keys and values passes, so no setting in the
// file can run a program, redirect the repository or reach another remote.
//
// Reads one file and changes nothing; any thread.
#pragma once

#include <filesystem>

#include "corvane/host_services/snapshot_git/git_revision.hpp"

namespace corvane::host_services {

// Success, or RepositoryInvalid for anything else: a missing, linked, oversized (above 16,384
// bytes) or non-UTF-8 file, a section or key line outside the list.
SnapshotGitResult<void> check_repository_config(const std::filesystem::path& repository_directory);

}  // namespace corvane::host_services
