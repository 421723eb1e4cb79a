// A snapshot as the snapshot Git repositories pass it: the snapshot format's file tree, an
// ordered map from a "/"-separated relative path to the file's bytes and executable flag,
// ordered by the bytes of the path. Plain values.
#pragma once

#include "corvane/snapshot_format/snapshot_files.hpp"

namespace corvane::host_services {

using SnapshotFile = snapshot_format::SnapshotFile;
using SnapshotFileMap = snapshot_format::SnapshotFiles;

}  // namespace corvane::host_services
