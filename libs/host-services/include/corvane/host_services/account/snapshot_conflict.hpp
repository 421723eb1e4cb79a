// One conflict of the three-way snapshot merge: the snapshot file, a JSON Pointer into it (the
// empty pointer for the whole file) and the conflict's kind. Written {"path","pointer","kind"};
// read in object or array form with every key required and no other key, the kind by name
// (also as a one-key object whose value is null or an empty object). Path and pointer are
// carried as they are, neither checked nor decoded. Plain values; the functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::host_services {

enum class SnapshotConflictKind : std::uint8_t {
  field,
  file,
  object_deleted_and_edited,
  invalid_references,
};

std::string_view conflict_kind_name(SnapshotConflictKind kind);

struct SnapshotConflict {
  std::string path;
  std::string pointer;
  SnapshotConflictKind kind = SnapshotConflictKind::field;

  friend bool operator==(const SnapshotConflict&, const SnapshotConflict&) = default;
};

json::Status write_json(std::string& out, const SnapshotConflict& conflict);
json::Status read_json(json::Reader& reader, SnapshotConflict& out);

}  // namespace corvane::host_services
