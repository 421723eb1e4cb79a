// A snapshot as the snapshot Git repositories pass it: the file tree of a snapshot, an ordered
// map from a "/"-separated relative path to the file's bytes and executable flag, ordered by
// the bytes of the path. Plain values.
#pragma once

#include <map>
#include <string>

namespace corvane::host_services {

struct SnapshotFile {
  std::string bytes;
  bool executable = false;

  friend bool operator==(const SnapshotFile&, const SnapshotFile&) = default;
};

// std::string orders by unsigned bytes, which is the order of the paths.
using SnapshotFileMap = std::map<std::string, SnapshotFile>;

}  // namespace corvane::host_services
