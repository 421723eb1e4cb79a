// The digest of a snapshot file tree: SHA-256 over "account-snapshot-v1", a zero byte, and for
// each file in path order its path length (u64, big-endian), path, executable byte (0 or 1),
// content length (u64, big-endian) and content; written as 64 lower-case hex digits.
// Every path, flag and byte counts; the tree is hashed in place. Pure function; any thread.
#pragma once

#include <string>

#include "corvane/snapshot_format/snapshot_files.hpp"

namespace corvane::snapshot_format {

std::string snapshot_digest(const SnapshotFiles& files);

}  // namespace corvane::snapshot_format
