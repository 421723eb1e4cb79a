// A snapshot as a file tree in memory: paths relative to the snapshot root ("/" between
// segments, no leading "/"), in the byte order of their UTF-8 text, each with its bytes and its
// executable flag. This is the form in which snapshots are digested, stored in Git, exported
// and compared. Plain values and pure functions; any thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::snapshot_format {

struct SnapshotFile {
  // The content, carried verbatim.
  std::string bytes;
  bool executable = false;

  friend bool operator==(const SnapshotFile&, const SnapshotFile&) = default;
};

using SnapshotFiles = std::map<std::string, SnapshotFile>;

// Copies of every path that begins with `prefix`, in byte order.
std::vector<std::string> snapshot_paths_under(const SnapshotFiles& files, std::string_view prefix);

// The names of the directories directly below `prefix`: for each path that begins with it, the
// text before the next "/" of the rest (an empty name when the rest begins with "/"); a path with
// no further "/" gives no name.
std::set<std::string> snapshot_child_names(const SnapshotFiles& files, std::string_view prefix);

}  // namespace corvane::snapshot_format
